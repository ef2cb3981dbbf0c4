/*
 * Shared helpers for tests: file access, gzip and AES, sample images and texts, log clean-up, and
 * timing of the event loop. Most are independent functions that report failure through an empty
 * array, false or -1 instead of stopping the test. The text shapes are built on repeatedTo(), the
 * key vectors on dataDir() and readFile(), and the event loop measurement on threadCpuMs(), which
 * must be read on the thread being measured.
 */
#include "tests/testsupport/TestSupport.h"

#include "core/Crypto.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <openssl/rand.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

namespace TestSupport {

QByteArray pngBytes(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray gunzip(const QByteArray &data)
{
    z_stream stream = {};
    // Adding 16 to the window bits makes zlib accept a gzip header and trailer only, so raw
    // deflate or zlib data fails in inflate().
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    // Starts as empty but not null, so that a valid stream with no content can be told from the
    // null array of a failure.
    QByteArray text("");
    char buffer[4096];
    int result = Z_OK;
    // Each round gives inflate() a fresh 4096-byte buffer and appends what it filled: 5000 bytes
    // of text come as 4096 and then 904. Input that is cut short ends the loop too, since
    // inflate() returns Z_BUF_ERROR once it can make no progress.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, int(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? text : QByteArray();
}

QByteArray randomBytes(int n)
{
    // A negative n is clamped to 0 and gives an empty array; the generator is not called for it.
    QByteArray bytes(qMax(n, 0), Qt::Uninitialized);
    if (n > 0)
        RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), n);
    return bytes;
}

QByteArray aes256Cbc(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypting)
{
    if (input.isEmpty() || key.size() != 32 || iv.size() != 16)
        return QByteArray();
    const auto *in = reinterpret_cast<const unsigned char *>(input.constData());
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    // PKCS#7 adds 1 to 16 bytes, so one extra block is enough: 16 bytes of input encrypt to 32,
    // and 20 bytes also to 32.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    const int n = encrypting ? encrypt(in, input.size(), k, v, target, true) : decrypt(in, input.size(), k, v, target, true);
    // Cuts the array to the number of bytes reported; a negative result becomes 0 and so an empty
    // array.
    out.truncate(qMax(n, 0));
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // QFile does not create missing folders, so the path is made first; if that fails, the open
    // below fails as well.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permissions together with the setuid, setgid and
    // sticky bits: a plain 0600 file gives 0600.
    return int(st.st_mode & 07777);
}

QString withoutTags(const QString &log)
{
    static const QRegularExpression tag(QStringLiteral("#[0-9a-f]{8}"));
    return QString(log).remove(tag);
}

QByteArray withoutTags(const QByteArray &log)
{
    // Latin-1 keeps every byte as it was, whatever the log holds.
    return withoutTags(QString::fromLatin1(log)).toLatin1();
}

QString repeatedTo(const QString &text, int size)
{
    QString out;
    out.reserve(size);
    // Adds whole copies only: 10 units of text with size 25 give 20, since a third copy would
    // reach 30. An empty text would never grow, so it skips the loop.
    while (!text.isEmpty() && out.size() + text.size() <= size)
        out += text;
    return out;
}

QStringList textShapes()
{
    return {QStringLiteral("no_spaces"), QStringLiteral("spaces"),          QStringLiteral("url_like_word"),
            QStringLiteral("cjk"),       QStringLiteral("combining_marks"), QStringLiteral("links"),
            QStringLiteral("emoji_sequences")};
}

// Needs the string column "emoji" to be added to the test's table beforehand, as newRow() fills
// existing columns.
void addJoinedEmojiRows()
{
    QTest::newRow("family") << QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QTest::newRow("skin-toned profession") << QString::fromUtf8("\U0001F469\U0001F3FD\u200D\U0001F4BB");
    QTest::newRow("rainbow flag") << QString::fromUtf8("\U0001F3F3\uFE0F\u200D\U0001F308");
    QTest::newRow("people holding hands") << QString::fromUtf8("\U0001F9D1\u200D\U0001F91D\u200D\U0001F9D1");
    QTest::newRow("keycap") << QString::fromUtf8("1\uFE0F\u20E3");
    QTest::newRow("flag pair") << QString::fromUtf8("\U0001F1E9\U0001F1EA");
}

QString textOfShape(const QString &shape, int size)
{
    if (shape == QLatin1String("no_spaces"))
        return repeatedTo(QStringLiteral("abcdefghij"), size);
    if (shape == QLatin1String("spaces"))
        return repeatedTo(QStringLiteral("abcdefghi "), size);
    // The fixed prefix is 20 units long, so the repeated part gets size - 20: for size 45 that
    // leaves 25, filled with two 10-unit copies, 40 units in all.
    if (shape == QLatin1String("url_like_word"))
        return QStringLiteral("https://example.com/") + repeatedTo(QStringLiteral("a1b2c3d4e/"), size - 20);
    if (shape == QLatin1String("cjk"))
        return repeatedTo(QString::fromUtf8("中文字符测试漢字かな"), size);
    if (shape == QLatin1String("combining_marks"))
        return repeatedTo(QString::fromUtf8("e\u0301a\u0308o\u0302u\u0303i\u0300"), size);
    if (shape == QLatin1String("links"))
        return repeatedTo(QStringLiteral("http://a.io/b "), size);
    // A family (joined), a flag, a skin-toned thumb and a heart in emoji presentation.
    if (shape == QLatin1String("emoji_sequences"))
        return repeatedTo(QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA"
                                            "\U0001F44D\U0001F3FD\u2764\uFE0F"),
                          size);
    return QString();
}

QString shownTextScript(const QString &element)
{
    // The walker visits text nodes and elements in document order. Type 3 is a text node; an
    // element counts only with the class "emoji", whose alt text replaces the image. The root
    // itself is not visited, only what lies under it.
    return QStringLiteral(R"((function (root) {
        var out = "", walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
        while (walker.nextNode()) {
            var node = walker.currentNode;
            if (node.nodeType === 3) out += node.data;
            else if (node.classList.contains("emoji")) out += node.getAttribute("alt");
        }
        return out;
    })(%1))").arg(element);
}

double threadCpuMs()
{
    // This clock stands still while the thread sleeps or waits, so differences between two
    // readings count work only.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

qint64 longestEventLoopHold(const std::function<void()> &work, const std::function<bool()> &done, int timeoutMs)
{
    // A timer due every millisecond fires late by as long as the loop was held; the hold is
    // weighed in this thread's CPU time, so that the time other processes had the processor
    // does not count.
    double longest = 0;
    double lastTick = threadCpuMs();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    // Each tick measures the CPU time since the one before: if a slot computes for 30 ms between
    // two ticks, longest becomes about 30.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        longest = qMax(longest, now - lastTick);
        lastTick = now;
    });
    probe.start();
    bool worked = false;
    // Queued rather than called directly, so that work() runs inside the loop started below, with
    // the probe already ticking around it.
    QTimer::singleShot(0, [&] {
        work();
        worked = true;
    });
    QElapsedTimer waited;
    waited.start();
    // qWait() runs the event loop, which delivers both the probe's ticks and work(). done() is not
    // asked before work() has returned.
    while (!(worked && done()) && waited.elapsed() < timeoutMs)
        QTest::qWait(5);
    // The stretch since the last tick is added to the comparison, as a hold that ends just before
    // the loop is left has had no tick to record it.
    return worked && done() ? qRound64(qMax(longest, threadCpuMs() - lastTick)) : -1;
}

QString dataDir()
{
    return QString::fromLocal8Bit(qgetenv("ZELVO_TEST_DATA"));
}

QJsonObject keyVectors()
{
    // A file that is missing or does not parse gives an empty object, not an error.
    return QJsonDocument::fromJson(readFile(dataDir() + QStringLiteral("/key_vectors.json"))).object();
}

} // namespace TestSupport
