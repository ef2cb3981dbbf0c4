/*
 * Collects sensitive values as labelled byte strings and searches a log for them. The public add
 * methods break each input into the encodings a log could show and put them all in one list. The
 * search strips the random tags from the log and looks for each listed value, so a value must be
 * added before the log is searched.
 */
#include "tests/testsupport/LogSecrets.h"

#include "tests/testsupport/TestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
// The marker in front of a file message's JSON.
constexpr int fileMarkerSize = 8;
} // namespace

void LogSecrets::add(const QByteArray &value, const QString &label)
{
    // An empty value, such as the one a missing JSON field gives, would match at position 0 of
    // every log.
    if (!value.isEmpty())
        values.append({label, value});
}

void LogSecrets::addBytes(const QByteArray &secret, const QString &label)
{
    add(secret.toBase64(), label + QStringLiteral(" (base64)"));
    add(secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
        label + QStringLiteral(" (base64url)"));
    // Percent-encoding turns "+", "/" and "=" into "%2B", "%2F" and "%3D", so the plain base64
    // form would not match inside a link.
    add(QUrl::toPercentEncoding(QString::fromLatin1(secret.toBase64())), label + QStringLiteral(" (base64, in a link)"));
    add(secret.toHex(), label + QStringLiteral(" (hex)"));
    add(secret.toHex().toUpper(), label + QStringLiteral(" (HEX)"));
}

void LogSecrets::addFileMessage(const QByteArray &fileMessageText, const QString &label)
{
    // Text that does not parse gives an empty object; its id, key and IV then come out empty and
    // add() drops them.
    const QJsonObject description = QJsonDocument::fromJson(fileMessageText.mid(fileMarkerSize)).object();
    add(description.value(QStringLiteral("id")).toString().toUtf8(), label + QStringLiteral(" id"));
    addBytes(QByteArray::fromBase64(description.value(QStringLiteral("key")).toString().toLatin1()),
             label + QStringLiteral(" key"));
    addBytes(QByteArray::fromBase64(description.value(QStringLiteral("iv")).toString().toLatin1()),
             label + QStringLiteral(" IV"));
    add(fileMessageText.mid(fileMarkerSize), label + QStringLiteral(" text"));
    // QJsonObject keeps its keys sorted, so this can differ from the text as received.
    add(QJsonDocument(description).toJson(QJsonDocument::Compact), label + QStringLiteral(" text"));
    add(fileMessageText.toBase64(), label + QStringLiteral(" link"));
    add(QUrl::toPercentEncoding(QString::fromLatin1(fileMessageText.toBase64())), label + QStringLiteral(" link"));
    add(QByteArrayLiteral("filetext="), label + QStringLiteral(" link"));
}

void LogSecrets::addPath(const QString &path, const QString &label)
{
    add(path.toUtf8(), label + QStringLiteral(" path"));
    add(QUrl::fromLocalFile(path).toEncoded(), label + QStringLiteral(" address"));
    add(QFileInfo(path).fileName().toUtf8(), label + QStringLiteral(" name"));
}

void LogSecrets::addText(const QString &text, const QString &label)
{
    add(text.toUtf8(), label);
}

QStringList LogSecrets::foundIn(const QByteArray &taggedLog) const
{
    // A random tag may spell a part of a value.
    const QByteArray log = TestSupport::withoutTags(taggedLog);
    QStringList found;
    for (const auto &value : values) {
        // Only the first occurrence of each value is reported.
        const int at = log.indexOf(value.second);
        if (at < 0)
            continue;
        // Up to 60 bytes of context go on both sides: a 20-byte value at 100 shows bytes 40 to
        // 180, one at 10 shows 0 to 90.
        const int from = qMax(0, at - 60);
        found << value.first + QStringLiteral(": ")
                     + QString::fromUtf8(log.mid(from, at - from + value.second.size() + 60)).simplified();
    }
    return found;
}
