#pragma once

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QSize>
#include <QString>

#include <functional>

namespace TestSupport {

// How long a test waits to be sure that something does not happen.
constexpr int quietMs = 400;

// A file's bytes, or an empty array when it cannot be read.
QByteArray readFile(const QString &path);

// Writes bytes to a file, creating its folder; false on failure.
bool writeFile(const QString &path, const QByteArray &data);

// The permission bits of what is at path (a link itself, not its target); -1 when nothing is.
int modeOf(const QString &path);

// The text of a gzip stream; a null array when it is not one.
QByteArray gunzip(const QByteArray &data);

// n bytes from a cryptographic generator.
QByteArray randomBytes(int n);

// One-shot AES-256-CBC with PKCS#7 padding (32-byte key, 16-byte IV); an empty input gives
// an empty result, as the attachment format has it. Empty also when decryption fails.
QByteArray aes256Cbc(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypting);

// A PNG image of one colour.
QByteArray pngBytes(const QSize &size, const QColor &colour);

// A log's text with each tag ("#" and 8 hex digits: LogSafe::tag) taken out: what a check
// that a value is gone looks at, since a random tag may spell a part of it ("#570ffe80" holds
// "fe80").
QString withoutTags(const QString &log);
QByteArray withoutTags(const QByteArray &log);

// text repeated up to size UTF-16 units, never ending inside a repetition.
QString repeatedTo(const QString &text, int size);

// The shapes of text the chat page is measured with, by name: "no_spaces", "spaces",
// "url_like_word", "cjk", "combining_marks", "links", "emoji_sequences".
QStringList textShapes();
// A text of that shape, size UTF-16 units or a little less; empty for an unknown shape.
QString textOfShape(const QString &shape, int size);

// Joined emoji that a text's font draws as their parts (a family, a skin-toned profession, the
// rainbow flag, people holding hands, a keycap, a flag), by name, as rows of a test's table
// with the emoji in a column "emoji".
void addJoinedEmojiRows();

// A page script that gives the text the chat page element `element` (a script expression) shows:
// its text, with each emoji image read as the emoji it stands for.
QString shownTextScript(const QString &element);

// The CPU time of the calling thread, in milliseconds: what work costs, whatever else the
// machine runs.
double threadCpuMs();

// The longest stretch for which the GUI thread's event loop was held while work() ran (from
// the loop) and until done() turned true, in milliseconds of the thread's CPU time (a hold
// spent waiting, not working, does not count); -1 when done() never did within timeoutMs (on
// the wall clock, a limit for giving up). GUI thread.
qint64 longestEventLoopHold(const std::function<void()> &work, const std::function<bool()> &done,
                            int timeoutMs = 120000);

// The folder of checked-in test data (tests/data).
QString dataDir();

// The known answers of the account key derivation (tests/data/key_vectors.json).
QJsonObject keyVectors();

} // namespace TestSupport
