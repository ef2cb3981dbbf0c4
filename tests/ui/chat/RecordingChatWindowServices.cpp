/*
 * Stands in for the services behind chat windows by writing down what a window asks for instead of
 * doing it. Most requests become one line of text in calls, with chats and messages reduced to
 * their ids, so a test can compare plain strings. Questions are answered from public flags that
 * the test sets beforehand. The object installs itself on construction, collects the windows that
 * connect to it, and on destruction uninstalls itself and deletes those still open.
 */
#include "RecordingChatWindowServices.h"

#include "FakeAudioPlayer.h"
#include "client/Chat.h"
#include "core/Message.h"
#include "services/ImageLinkChecker.h"
#include "ui/chat/ChatWindow.h"

#include <QCoreApplication>
#include <QDate>
#include <QUrl>

namespace {
// A missing chat is recorded as "null", so it can't be mistaken for a chat with id 0.
QString chatId(const QSharedPointer<Chat> &chat)
{
    return chat ? QString::number(chat->getId()) : QStringLiteral("null");
}
QString messageId(const QSharedPointer<Message> &message)
{
    return message ? QString::number(message->getUniqueId()) : QStringLiteral("null");
}
} // namespace

RecordingChatWindowServices::RecordingChatWindowServices()
{
    ChatWindowServices::setInstanceForTesting(this);
}

RecordingChatWindowServices::~RecordingChatWindowServices()
{
    ChatWindowServices::setInstanceForTesting(nullptr);
    // A window asks its services to the end (a queued header update, its closing): one a main
    // window left open must not outlive them into the next test. Services that end with the
    // program (a static's) leave them: no widget may be touched after the application.
    if (!QCoreApplication::instance())
        return;
    // This runs in the destructor's body, while the members still exist and virtual calls still
    // reach this class, so a closing window can make its last calls. A window that is already gone
    // left a null QPointer, and deleting null does nothing.
    for (const QPointer<ChatWindow> &window : qAsConst(windows))
        delete window.data();
}

void RecordingChatWindowServices::connectWindow(ChatWindow *window)
{
    windows << window;
    calls << QStringLiteral("connectWindow()");
}

AudioPlayer *RecordingChatWindowServices::createAudioPlayer(QObject *parent)
{
    // The parent owns the player; the member only watches it and becomes null when the player is
    // deleted. A second window's player replaces the first one here.
    player = new FakeAudioPlayer(parent);
    return player;
}

ImageLinkChecker *RecordingChatWindowServices::createLinkChecker()
{
    linkChecker = new ImageLinkChecker;
    return linkChecker;
}

void RecordingChatWindowServices::requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request)
{
    calls << QStringLiteral("requestHistory(%1)").arg(chatId(chat));
    // The text line names just the chat; tests that care about direction, amount or start id read
    // the whole request from this list.
    historyRequests << request;
}

void RecordingChatWindowServices::startSearch(const QSharedPointer<Chat> &chat, const QString &text, qulonglong serverId)
{
    // Chat 70, text "hi" and server id 5 are recorded as "startSearch(70,hi,5)". The searching
    // flag stays as it is: a test that needs a running search sets it itself.
    calls << QStringLiteral("startSearch(%1,%2,%3)").arg(chatId(chat), text).arg(serverId);
}

bool RecordingChatWindowServices::isSearching(const QSharedPointer<Chat> &)
{
    return searching;
}

void RecordingChatWindowServices::stopSearch(const QSharedPointer<Chat> &chat)
{
    calls << QStringLiteral("stopSearch(%1)").arg(chatId(chat));
    // From here on isSearching() answers false, as after a search that really ended.
    searching = false;
}

bool RecordingChatWindowServices::sendText(const QSharedPointer<Chat> &chat, const QByteArray &text)
{
    // Both values go in with one arg() call, so a "%1" typed in the message stays as typed.
    calls << QStringLiteral("sendText(%1,%2)").arg(chatId(chat), QString::fromUtf8(text));
    // A test sets sendResult to false to see what the window does with a refused text.
    return sendResult;
}

void RecordingChatWindowServices::editMessage(const QSharedPointer<Chat> &chat, const QByteArray &text,
                                              const QSharedPointer<Message> &message)
{
    calls << QStringLiteral("editMessage(%1,%2,%3)").arg(chatId(chat), QString::fromUtf8(text), messageId(message));
}

void RecordingChatWindowServices::downloadFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message)
{
    calls << QStringLiteral("downloadFile(%1,%2)").arg(chatId(chat), messageId(message));
}

void RecordingChatWindowServices::openUrl(const QUrl &url)
{
    calls << QStringLiteral("openUrl(%1)").arg(url.toString());
}

void RecordingChatWindowServices::openInFolder(const QString &path)
{
    calls << QStringLiteral("openInFolder(%1)").arg(path);
}

bool RecordingChatWindowServices::question(QWidget *, const QString &title, const QString &text)
{
    calls << QStringLiteral("question(%1,%2)").arg(title, text);
    // No dialog opens, so the test doesn't block; the answer is "no" unless the test changed
    // questionAnswer.
    return questionAnswer;
}

void RecordingChatWindowServices::warning(QWidget *, const QString &title, const QString &text)
{
    calls << QStringLiteral("warning(%1,%2)").arg(title, text);
}

void RecordingChatWindowServices::updateMessageImageCache(quint64 localId, const QString &hash)
{
    calls << QStringLiteral("updateMessageImageCache(%1,%2)").arg(localId).arg(hash);
}

void RecordingChatWindowServices::withdrawMessage(const QSharedPointer<Chat> &chat,
                                                  const QSharedPointer<Message> &message)
{
    // The chat is left out of this record, and a missing message appears as 0 here, not as "null".
    Q_UNUSED(chat)
    calls << QStringLiteral("withdrawMessage(%1)").arg(message ? message->getUniqueId() : 0);
}

void RecordingChatWindowServices::sendFile(const QSharedPointer<Chat> &chat, const QString &path)
{
    calls << QStringLiteral("sendFile(%1,%2)").arg(chatId(chat), path);
}

void RecordingChatWindowServices::sendExistingFile(const QSharedPointer<Chat> &chat, const QString &path,
                                                   const QByteArray &fileText)
{
    calls << QStringLiteral("sendExistingFile(%1,%2,%3)").arg(chatId(chat), path, QString::fromUtf8(fileText));
}

void RecordingChatWindowServices::resendFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message)
{
    calls << QStringLiteral("resendFile(%1,%2)").arg(chatId(chat), messageId(message));
}

void RecordingChatWindowServices::information(QWidget *, const QString &title, const QString &text)
{
    calls << QStringLiteral("information(%1,%2)").arg(title, text);
}

void RecordingChatWindowServices::updateLinkImageCache(quint64 localId, const QString &hash, int number)
{
    calls << QStringLiteral("updateLinkImageCache(%1,%2,%3)").arg(localId).arg(hash).arg(number);
}

void RecordingChatWindowServices::startSearchToDate(const QSharedPointer<Chat> &chat, const QDate &date)
{
    // The ISO form doesn't depend on the locale: 10 December 2026 in chat 70 gives
    // "startSearchToDate(70,2026-12-10)".
    calls << QStringLiteral("startSearchToDate(%1,%2)").arg(chatId(chat), date.toString(Qt::ISODate));
}
