#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class AudioPlayer;
class QDate;
class Chat;
class ChatWindow;
class ImageLinkChecker;
class Message;
class QObject;
class QUrl;
class QWidget;
struct HistoryRequest;

// Everything a chat window asks of the world outside the GUI: the messaging client, the
// file services, the desktop and modal message boxes. Windows take the current instance
// when they are made; tests put in one that records the calls, so a window needs no
// worker thread, store or server.
//
// GUI thread.
class ChatWindowServices
{
public:
    virtual ~ChatWindowServices();

    // The instance windows use: the one a test set, else the one over the messaging client.
    static ChatWindowServices *instance();
    // Tests only: null goes back to the messaging client.
    static void setInstanceForTesting(ChatWindowServices *services);

    // Connects the window's requests to the messaging client and file services, and their
    // reports (disconnection, deleted local history) to the window.
    virtual void connectWindow(ChatWindow *window) = 0;
    // The connection is signed in (a log-in completed with success on it): only then does the
    // input box open.
    virtual bool isSignedIn() = 0;
    // The window's voice player.
    virtual AudioPlayer *createAudioPlayer(QObject *parent) = 0;
    // The window's link image checker, without parent, on the thread where its requests run.
    virtual ImageLinkChecker *createLinkChecker() = 0;

    // Queued to the chat's thread.
    virtual void requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request) = 0;
    virtual void startSearch(const QSharedPointer<Chat> &chat, const QString &text, qulonglong serverId) = 0;
    virtual bool isSearching(const QSharedPointer<Chat> &chat) = 0;
    virtual void stopSearch(const QSharedPointer<Chat> &chat) = 0;
    // True when the message was created.
    virtual bool sendText(const QSharedPointer<Chat> &chat, const QByteArray &text) = 0;
    virtual void editMessage(const QSharedPointer<Chat> &chat, const QByteArray &text,
                             const QSharedPointer<Message> &message) = 0;
    virtual void downloadFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) = 0;

    // Never waits for the desktop.
    virtual void openUrl(const QUrl &url) = 0;
    virtual void openInFolder(const QString &path) = 0;

    // Window-modal boxes over parent. question is true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;

    // Links the message to its stored image preview; queued to the store's thread.
    virtual void updateMessageImageCache(quint64 localId, const QString &hash) = 0;
    // The user deletes an own message the server has not confirmed: its chat's outbox decides
    // what becomes of it, and the message asks to go (Message::deleteMe) once that is done.
    virtual void withdrawMessage(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) = 0;

    // Queued to the chat's thread: a new file message, or the same file and text again.
    virtual void sendFile(const QSharedPointer<Chat> &chat, const QString &path) = 0;
    virtual void sendExistingFile(const QSharedPointer<Chat> &chat, const QString &path, const QByteArray &fileText) = 0;
    // Uploads an own unsent file message again.
    virtual void resendFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) = 0;
    // A window-modal notice with OK only.
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // Links the preview of link number of the message to it; queued to the store's thread.
    virtual void updateLinkImageCache(quint64 localId, const QString &hash, int number) = 0;
    // Runs the chat's date search on its thread and waits for it to return; the answer
    // comes later as dateSearchFinished.
    virtual void startSearchToDate(const QSharedPointer<Chat> &chat, const QDate &date) = 0;
};
