#pragma once

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

class Message;
class User;

// One conversation: a one-to-one chat, a group chat or the chat with oneself.
// Lives on the worker thread (a temporary chat of the main window on the GUI
// thread); the chat window reads names and participants from the GUI thread.
class Chat : public QObject
{
    Q_OBJECT
public:
    explicit Chat(QObject *parent = nullptr);
    ~Chat() override;

    uint getId() const { return id; }
    void setId(uint value) { id = value; }

    QString getCustomName() const { return customName; }
    void setCustomName(const QString &value) { customName = value; }

    // --- Participants ---
    void addParticipant(const QSharedPointer<User> &user);
    void addRemovedParticipant(const QSharedPointer<User> &user);
    // The participant with this id, else the former participant, else null.
    QSharedPointer<User> getParticipant(uint userId) const;
    // Display name of a current or former participant, for chat-event sentences.
    QString getUserName(uint userId) const;

    // --- Receiving (worker thread) ---
    // The highest server id the chat has seen.
    quint64 getNewestServerId() const { return newestServerId; }

public slots:
    // Takes in a message its creator already stored: raises the newest server id,
    // then emits messageReceived. Stores nothing and reports nothing to the server.
    void addReceivedMessage(QSharedPointer<Message> m);

signals:
    // Every new message of the chat.
    void messageReceived(QSharedPointer<Message> message);

private:
    std::atomic<quint64> newestServerId{0};

    uint id = 0;
    QString customName;
    QMap<uint, QSharedPointer<User>> participants;
    QMap<uint, QSharedPointer<User>> formerParticipants;
};
