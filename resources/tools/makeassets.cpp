// Writes the binary assets of resources/ from their sources, so that what is
// committed can be rebuilt: every icons/src/**.svg rendered to PNG at the
// size its width and height declare (a name with its own extension, such as
// "smile_button.PNG.svg", keeps it), the chat page's html/src/*.svg the same
// way into html/img, the loading spinner as an animated GIF and the
// notification sounds as short WAV files.
//
// Usage: zelvo_makeassets <resources folder>   (cmake --build build --target zelvo_assets)

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Every SVG under sourceFolder into outFolder, keeping its place below the source folder.
bool renderIcons(const QDir &resources, const QString &sourceFolder, const QString &outFolder)
{
    const QDir src(resources.filePath(sourceFolder));
    QDirIterator it(src.path(), {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
    bool ok = true;
    while (it.hasNext()) {
        const QString svgPath = it.next();
        QString target = src.relativeFilePath(svgPath);
        target.chop(4);
        if (!target.section(QLatin1Char('/'), -1).contains(QLatin1Char('.')))
            target += QStringLiteral(".png");
        QSvgRenderer renderer(svgPath);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "invalid SVG: %s\n", qPrintable(svgPath));
            ok = false;
            continue;
        }
        QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString out = resources.filePath(outFolder + QLatin1Char('/') + target);
        QDir().mkpath(QFileInfo(out).path());
        if (!image.save(out, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            ok = false;
        }
    }
    return ok;
}

// GIF with a fixed 16-colour table. The LZW stream sends literal codes only and
// a clear code before the code table would grow, so the code width stays at 5 bits.
class GifWriter
{
public:
    GifWriter(int width, int height, const std::vector<QRgb> &palette)
        : w(width), h(height)
    {
        bytes.append("GIF89a", 6);
        put16(w);
        put16(h);
        bytes.append(char(0xF3)); // global table of 16 entries
        bytes.append(char(0));
        bytes.append(char(0));
        for (int i = 0; i < 16; ++i) {
            const QRgb c = i < int(palette.size()) ? palette[i] : 0;
            bytes.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        }
        // Loop for ever.
        bytes.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }

    // indices: w*h palette indices; index 0 is transparent.
    void addFrame(const std::vector<quint8> &indices, int delayCs)
    {
        bytes.append("\x21\xF9\x04", 3);
        bytes.append(char(0x09)); // restore to background, transparent colour present
        put16(delayCs);
        bytes.append(char(0));
        bytes.append(char(0));
        bytes.append(char(0x2C));
        put16(0);
        put16(0);
        put16(w);
        put16(h);
        bytes.append(char(0));
        const int minCodeSize = 4;
        bytes.append(char(minCodeSize));
        const int clear = 1 << minCodeSize;
        const int perClear = clear - 3;
        QByteArray data;
        quint32 acc = 0;
        int bits = 0;
        auto emitCode = [&](int code) {
            acc |= quint32(code) << bits;
            bits += minCodeSize + 1;
            while (bits >= 8) {
                data.append(char(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        };
        for (size_t i = 0; i < indices.size(); ++i) {
            if (i % perClear == 0)
                emitCode(clear);
            emitCode(indices[i] & 0x0F);
        }
        emitCode(clear + 1);
        if (bits > 0)
            data.append(char(acc & 0xFF));
        for (int pos = 0; pos < data.size(); pos += 255) {
            const QByteArray block = data.mid(pos, 255);
            bytes.append(char(block.size()));
            bytes.append(block);
        }
        bytes.append(char(0));
    }

    QByteArray finish()
    {
        bytes.append(char(0x3B));
        return bytes;
    }

private:
    void put16(int v)
    {
        bytes.append(char(v & 0xFF));
        bytes.append(char((v >> 8) & 0xFF));
    }

    int w;
    int h;
    QByteArray bytes;
};

// Twelve dots on a ring, the brightest one stepping round.
bool writeSpinner(const QDir &resources)
{
    const int size = 32;
    const int dots = 12;
    std::vector<QRgb> palette{qRgb(255, 255, 255)};
    for (int i = 0; i < dots; ++i) {
        const double t = double(i) / (dots - 1); // 0 faint .. 1 full accent
        palette.push_back(qRgb(int(std::lround(225 - t * 225)), int(std::lround(238 - t * 70)), int(std::lround(250 - t * 20))));
    }
    GifWriter gif(size, size, palette);
    for (int frame = 0; frame < dots; ++frame) {
        std::vector<quint8> indices(size * size, 0);
        for (int d = 0; d < dots; ++d) {
            const double angle = 2 * M_PI * d / dots;
            const double cx = size / 2.0 + 11 * std::sin(angle);
            const double cy = size / 2.0 - 11 * std::cos(angle);
            const int shade = 1 + (d - frame + dots) % dots; // the dot at "frame" is the brightest
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= 2.6)
                        indices[y * size + x] = quint8(dots + 1 - shade);
        }
        gif.addFrame(indices, 8);
    }
    QFile file(resources.filePath(QStringLiteral("icons/loading.gif")));
    return file.open(QIODevice::WriteOnly) && file.write(gif.finish()) > 0;
}

struct Note
{
    double frequency;
    double start;    // seconds
    double length;   // seconds
};

// 22,050 Hz, 16-bit mono; each note a sine with a quick attack and an exponential decay.
bool writeSound(const QDir &resources, const char *name, const std::vector<Note> &notes)
{
    const int rate = 22050;
    double end = 0;
    for (const Note &n : notes)
        end = std::max(end, n.start + n.length);
    const int count = int(end * rate);
    std::vector<double> mix(count, 0.0);
    for (const Note &n : notes) {
        const int first = int(n.start * rate);
        const int length = int(n.length * rate);
        for (int i = 0; i < length && first + i < count; ++i) {
            const double t = double(i) / rate;
            const double attack = std::min(1.0, t / 0.005);
            const double decay = std::exp(-t * 6.0 / n.length);
            mix[first + i] += 0.45 * attack * decay * std::sin(2 * M_PI * n.frequency * t);
        }
    }
    QByteArray pcm;
    for (double v : mix) {
        const qint16 sample = qint16(std::lround(std::max(-1.0, std::min(1.0, v)) * 32767));
        const qint16 le = qToLittleEndian(sample);
        pcm.append(reinterpret_cast<const char *>(&le), 2);
    }
    QByteArray wav;
    auto u32 = [&](quint32 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav.append("RIFF", 4);
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data", 4);
    u32(quint32(pcm.size()));
    wav.append(pcm);
    QDir().mkpath(resources.filePath(QStringLiteral("sounds")));
    QFile file(resources.filePath(QStringLiteral("sounds/") + QLatin1String(name)));
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

bool writeSounds(const QDir &resources)
{
    bool ok = true;
    ok &= writeSound(resources, "message_received.wav", {{880, 0, 0.18}, {1318.5, 0.09, 0.22}});
    ok &= writeSound(resources, "message_sent.wav", {{659.3, 0, 0.08}, {987.8, 0.05, 0.1}});
    ok &= writeSound(resources, "file_incoming.wav", {{523.3, 0, 0.15}, {659.3, 0.1, 0.15}, {784, 0.2, 0.2}});
    ok &= writeSound(resources, "file_complete.wav", {{784, 0, 0.15}, {1046.5, 0.12, 0.25}});
    ok &= writeSound(resources, "user_added.wav", {{659.3, 0, 0.3}, {987.8, 0.15, 0.35}});
    ok &= writeSound(resources, "welcome.wav", {{523.3, 0, 0.2}, {659.3, 0.12, 0.2}, {784, 0.24, 0.2}, {1046.5, 0.36, 0.35}});
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const QDir resources(QString::fromLocal8Bit(argv[1]));
    const bool ok = renderIcons(resources, QStringLiteral("icons/src"), QStringLiteral("icons"))
                    && renderIcons(resources, QStringLiteral("html/src"), QStringLiteral("html/img"))
                    && writeSpinner(resources) && writeSounds(resources);
    return ok ? 0 : 1;
}
