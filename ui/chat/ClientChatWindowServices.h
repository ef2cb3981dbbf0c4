/*
 * Connects the chat window's service interface to the running client. The class keeps no data of
 * its own: the client and the file transferer are looked up when a call needs them, so each call
 * copes by itself with one that is absent.
 */
#pragma once

#include "ui/chat/ChatWindowServices.h"

// ChatWindowServices over the messaging client, the file services and the desktop.
class ClientChatWindowServices : public ChatWindowServices
{
public:
    // Call once per window; connections are not checked for duplicates.
    void connectWindow(ChatWindow *window) override;
    bool isSignedIn() override;
    AudioPlayer *createAudioPlayer(QObject *parent) override;
    // The checker has no parent and may live on the client's thread, so reach it through queued
    // calls or signals and delete it with deleteLater.
    ImageLinkChecker *createLinkChecker() override;
    void requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request) override;
    void startSearch(const QSharedPointer<Chat> &chat, const QString &text, qulonglong serverId) override;
    bool isSearching(const QSharedPointer<Chat> &chat) override;
    void stopSearch(const QSharedPointer<Chat> &chat) override;
    // False when there is no chat or the chat does not take the text.
    bool sendText(const QSharedPointer<Chat> &chat, const QByteArray &text) override;
    void editMessage(const QSharedPointer<Chat> &chat, const QByteArray &text,
                     const QSharedPointer<Message> &message) override;
    void downloadFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message) override;
    void openUrl(const QUrl &url) override;
    void openInFolder(const QString &path) override;
    // Does not return until the user answers; true only for Yes.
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
