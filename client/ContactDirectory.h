#pragma once

#include "client/NetworkManager.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>

class Chat;
class QTimer;
class User;
class NetworkContext;

// Contacts, group chats, participants and the pushed changes of users. Owned by NetworkManager and
// lives on its thread.
class ContactDirectory
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    explicit ContactDirectory(NetworkContext &ctx);
    ~ContactDirectory();
    ContactDirectory(const ContactDirectory &) = delete;
    ContactDirectory &operator=(const ContactDirectory &) = delete;

    // The JSON text of a chat-event system message: "type", plus "participant_ids" for
    // "created", "participants_joined" and "participants_left", or "messages_lifetime" (null
    // when empty) for "messages_lifetime_updated". Any thread.
    static QString getEventString(const QString &type, const QList<QVariant> &participantIds,
                                  const QVariant &lifetime);
    // Vouches for the user's signing key with the account key ("trust_user"); nothing without
    // the account key, for an unknown user or for a signing key that is not exactly 32 bytes.
    void trustUser(uint userId);
    // "get_contacts" with the stored key hashes; the reply rebuilds the users and chats. Until a
    // usable list has come, it is asked again while signed in: after a refused or malformed one
    // with a growing pause, and when none has come within listTimeLimitMs. The outbox opens
    // only with the list.
    void getContactList();
    void search(QString s);
    void addContact(uint id);
    // id: the chat id.
    void deleteContact(uint id);
    // An empty name is sent as null.
    void sendCustomNickname(qlonglong chatId, QString name);
    // An empty nickname is sent as null.
    void setNickname(QString name);
    void changeMute(uint chatId, bool newMuteState);
    // An empty name is left out of the request.
    void createGroupChat(QList<quint32> ids, QString name);
    void addUsersToGroupChat(QList<quint32> ids, uint chatId);
    void deleteUsersFromChat(QList<qint64> ids, qlonglong chatId);
    // "set_users_allowed_to_display_images_from" with the known users whose link images may load.
    void setUsersForbiddenToDisplayImagesFrom();
    // replyUserList with the known-users table; sends nothing.
    void getUserListAsync();
    // A contact or group chat arrived (the reply to "add_contact" or "create_group_chat", or
    // "contact_added"). users: the participants known to the caller; empty to parse them
    // from the object.
    void onContactAdded(const QJsonObject &contact, const QHash<uint, QSharedPointer<User>> &users);
    // removedByMe: the reply to the own "remove_contact"; false for "contact_removed".
    void onContactDeleted(const QJsonObject &contact, bool removedByMe);
    void onChatParticipantsJoined(const QJsonObject &event, const QHash<uint, QSharedPointer<User>> &users);
    // "group_chat_participants_left".
    void onChatParticipantsLeft(const QJsonObject &event);
    // Session clean-up: the unread total over all chats back to 0.
    void clearUnreadTotal();
    // The live chat of the chats table, else null.
    QSharedPointer<Chat> chatById(uint chatId) const;
    // The participants of a contact or chat object as Users, created and registered in
    // knownUsers when new. Trust is taken only with this account's valid trust signature, a
    // device key only with its owner's valid signature.
    QHash<uint, QSharedPointer<User>> parseParticipants(const QJsonObject &contact);
    // The service-notifications account's signing key, 64 lower-case hex digits (a build
    // setting); empty: no user is trusted as that account automatically.
    static QString builtInServiceSigningKey();
    // Login, nickname, online state and image-autoload flag of a participant entry.
    static void applyProfile(User &user, const QJsonObject &entry);
    // True when the entry's "trust_signature" is this account's valid signature over the raw
    // signing key; the key and the signature are then stored with the user.
    bool acceptTrustSignature(uint userId, const QJsonObject &entry, const QByteArray &signingKey,
                              const QByteArray &myKey);
    // User 1 not trusted yet but holding the service account's key: vouch for it.
    void trustServiceAccount(const User &user);
    // hashedUsers: the users whose key hash the request carried. False when the list was
    // refused or malformed, and not applied.
    bool onContactsGot(const QJsonObject &reply, QList<quint32> hashedUsers);
    // The users of the contact list with their trust and checked device keys, stored in one
    // transaction; every id met is taken out of hashedUsers and the stored users left in it
    // are deleted. The own account is not entered into knownUsers.
    QHash<quint32, QSharedPointer<User>> parseContactParticipants(const QJsonObject &participants,
                                                                   QList<quint32> &hashedUsers);
    // The device-key signatures of the other users in participants, checked together, by
    // signatureCheckKey(); the own account's are left to be checked one by one.
    static QHash<QByteArray, bool> checkDeviceSignatures(const QJsonObject &participants);
    // What a check is looked up by; empty (never looked up) for a signature or key of the
    // wrong length.
    static QByteArray signatureCheckKey(const QByteArray &signature, const QByteArray &message,
                                        const QByteArray &publicKey);
    // Reads one chat entry of the list into the chat.
    void applyContactEntry(const QSharedPointer<Chat> &chat, const QJsonObject &entry,
                           const QHash<quint32, QSharedPointer<User>> &users, bool reused);
    // Delivery marks and unsent messages of every known chat, after a load.
    void contactListFollowUps();
    void onSearch(const QJsonObject &reply);
    // The live known users among ids; the entries of the others are dropped.
    QHash<uint, QSharedPointer<User>> knownParticipants(const QList<quint32> &ids);
    // known, or when some chosen users are gone, known plus the participants of the reply.
    QHash<uint, QSharedPointer<User>> groupReplyParticipants(const QJsonObject &reply,
                                                            const QHash<uint, QSharedPointer<User>> &known,
                                                            int chosen);
    // "device_updated": a device key, taken only with its owner's valid signature over the PEM.
    void onDeviceKeyUpdated(const QJsonObject &event);
    void onNicknameSet(const QJsonObject &event);
    void onUserActivity(const QJsonObject &event, bool online);
    void onSigningKeyUpdated(const QJsonObject &event);
    // Trust only with this account's own valid signature over the user's signing key.
    void onUserTrusted(const QJsonObject &event);
    // "users_allowed_to_display_images_from_set".
    void onImageUsersSet(const QJsonObject &event);

    // Worker thread only.
    // Compared with the signing key of user 1.
    QString serviceSigningKey = builtInServiceSigningKey();
    // How long a list may take to come before it is asked again, and the pauses before asking
    // again after an unusable one: the first, doubled each time up to the last.
    int listTimeLimitMs = 60000;
    int listRetryFirstMs = 2000;
    int listRetryMaxMs = 120000;

private:
    // The reply to the latest "get_contacts" came: applied, or to be asked again.
    void onListAnswered(bool applied);

    NetworkContext &ctx;
    NetworkManager &nm;
    // Asks the list again when it runs out (the time limit or the pause after a failure).
    QTimer *listTimer = nullptr;
    // Counts the "get_contacts" sent; only the latest one's reply moves the timer.
    quint64 listGeneration = 0;
    // The pause before the next try after a failure; 0 after a usable list.
    int listRetryMs = 0;
    // Accounts whose file messages left pending by an ended process were taken up in this
    // run. Later log-ins take up only the uploads a lost connection cut (the chat holds those
    // messages) and send the uploaded ones still pending; one that failed otherwise shows its
    // error and waits for the user's click.
    QSet<quint32> pendingFilesTakenUp;
};
