#pragma once

#include <QByteArray>
#include <QJsonArray>

// The waveform picture of a voice message: an SVG text of 100 bars in a 300 x 50 view box,
// resampled from the recording's peaks (0 the lowest bar, 255 the tallest). Empty for no peaks.
// The page uses it as the mask of the message's progress bar.
QByteArray generateWaveformSvg(const QJsonArray &peaks);
