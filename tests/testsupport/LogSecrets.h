#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The values that no log line may carry (a file's id, key and IV, the file-message text and
// the link the chat page makes of it, local paths of the user's files, message texts), each
// in every form a log line could show it, and a search of a log for them: for a problem
// report that reached the stand-in's "/logs", or any other captured log.
class LogSecrets
{
public:
    // A file message's text (marker and JSON): its id, key and IV, the text itself and the
    // page's link to the file ("?filetext=" and the text in base64).
    void addFileMessage(const QByteArray &fileMessageText, const QString &label);
    // A local file of the user: the path, its "file:" address and its name.
    void addPath(const QString &path, const QString &label);
    // A message text as typed or received.
    void addText(const QString &text, const QString &label);

    // "label (form): ...context..." for every value found in the log; empty when none.
    QStringList foundIn(const QByteArray &log) const;

private:
    void add(const QByteArray &value, const QString &label);
    void addBytes(const QByteArray &secret, const QString &label);

    QList<QPair<QString, QByteArray>> values;
};
