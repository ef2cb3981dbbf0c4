/*
 * Turns a list of peaks of any length into 100 bar heights by linear interpolation and writes them
 * as SVG rectangles.
 */
#include "ui/chat/Waveform.h"

#include <cmath>
#include <cstdio>

namespace {

// A peak that is missing or not a whole number counts as 0.
qint64 peakAt(const QJsonArray &peaks, qint64 index)
{
    if (index < 0 || index >= peaks.size())
        return 0;
    const QJsonValue value = peaks.at(int(index));
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The limit keeps the cast to qint64 in range.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 1e15)
        return 0;
    return qint64(d);
}

QByteArray shortest(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", double(value));
    return QByteArray(buffer);
}

} // namespace

QByteArray generateWaveformSvg(const QJsonArray &peaks)
{
    if (peaks.isEmpty())
        return QByteArray();

    const qint64 n = peaks.size();
    qint64 values[100];
    values[0] = peakAt(peaks, 0);
    for (int a = 1; a < 100; ++a) {
        // For n = 50 and a = 99, p is 49.5 and c is held at 49, so the value lies halfway between
        // peaks 48 and 49. With n = 1, c - 1 is -1, which peakAt reads as 0.
        const double p = double(n) * a / 100.0;
        const qint64 i = qint64(p);
        const qint64 c = qMin(i + 1, n - 1);
        const qint64 last = peakAt(peaks, c);
        const qint64 before = peakAt(peaks, c - 1);
        // The fraction comes from the unclamped i, so the last stretch interpolates again.
        values[a] = qint64(double(last - before) * (p - double(i)) + double(before));
    }

    QByteArray svg;
    svg.reserve(6200);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
    svg += "<svg viewBox=\"0 0 300 50\"\n";
    svg += "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"  version=\"1.2\">\n";
    for (int k = 0; k < 100; ++k) {
        // Peak 0 gives a height of 2 and 255 one of 27; y is then 24 or 11.5, which centres the
        // bar on 25. The last bar starts at x = 298 and ends at 300.
        const float h = float(double(values[k]) * 25 / 255 + 2);
        const float y = h * -0.5f + 25.0f;
        svg += "<rect x=\"" + QByteArray::number(1 + 3 * k) + "\" y=\"" + shortest(y)
               + "\" width=\"2\" height=\"" + shortest(h) + "\" rx=\"2\" ry=\"2\"/>\n";
    }
    svg += "</svg>";
    return svg;
}
