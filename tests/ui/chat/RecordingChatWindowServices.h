#pragma once

#include "client/HistoryRequest.h"
#include "services/ImageLinkChecker.h"
#include "ui/chat/ChatWindowServices.h"

#include <QList>
#include <QPointer>
#include <QStringList>

class FakeAudioPlayer;

// ChatWindowServices for window tests and the gallery: nothing leaves the process. Calls are
// recorded as "name(arg,...)"; history requests are kept whole; every window gets a
// FakeAudioPlayer. Installs itself for new windows while it lives.
class RecordingChatWindowServices : public ChatWindowServices
{
public:
    RecordingChatWindowServices();
    ~RecordingChatWindowServices() override;

    QStringList calls;
    QList<HistoryRequest> historyRequests;
    QPointer<FakeAudioPlayer> player; // the last window's
    QPointer<ImageLinkChecker> linkChecker; // the last window's
    bool searching = false;
    bool sendResult = true;
    bool questionAnswer = false;
    bool signedIn = true;
    // Every window made while these services were the instance; those still open end with them.
    QList<QPointer<ChatWindow>> windows;

    void connectWindow(ChatWindow *window) override;
    bool isSignedIn() override { return signedIn; }
    AudioPlayer *createAudioPlayer(QObject *parent) override;
    // On the calling thread: nothing moves to a worker.
    ImageLinkChecker *createLinkChecker() override;
    void requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request) override;
    void startSearch(const QSharedPointer<Chat> &chat, const QString &text, qulonglong serverId) override;
    bool isSearching(const QSharedPointer<Chat> &chat) override;
    void stopSearch(const QSharedPointer<Chat> &chat) override;
    bool sendText(const QSharedPointer<Chat> &chat, const QByteArray &text) override;
    void editMessage(const QSharedPointer<Chat> &chat, const QByteArray &text,
                     const QSharedPointer<Message> &message) override;
    void downloadFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) override;
    void openUrl(const QUrl &url) override;
    void openInFolder(const QString &path) override;
    bool question(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void updateMessageImageCache(quint64 localId, const QString &hash) override;
    void withdrawMessage(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) override;
    void sendFile(const QSharedPointer<Chat> &chat, const QString &path) override;
    void sendExistingFile(const QSharedPointer<Chat> &chat, const QString &path, const QByteArray &fileText) override;
    void resendFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void updateLinkImageCache(quint64 localId, const QString &hash, int number) override;
    void startSearchToDate(const QSharedPointer<Chat> &chat, const QDate &date) override;
};
