#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// Users' contact relations and group chats, and the contact object each party reads.
// Server thread only (a ServerState part).
class ContactRegistry : public ServerState::Part
{
public:
    struct Chat {
        quint32 id = 0;
        bool group = false;
        QString name;                   // group title
        QList<quint32> participants;    // current members, the own user included
        QList<quint32> former;
        quint32 requester = 0;          // one-to-one: who asked
        bool accepted = false;          // one-to-one: the other side asked back
        quint32 messagesLifetime = 0;
    };

    // What a viewer set for its own eyes, a record per viewer ("<kind>/<viewer>"): a viewer's
    // entry handed out for a change is touched.
    template <class Value>
    class ByViewer
    {
    public:
        ByViewer(ContactRegistry &owner, const char *kind)
            : m_owner(owner)
            , m_kind(QLatin1String(kind))
        {
        }
        ByViewer(const ByViewer &) = delete;
        ByViewer &operator=(const ByViewer &) = delete;

        Value value(quint32 viewer) const { return m_values.value(viewer); }
        const Value *find(quint32 viewer) const
        {
            const auto found = m_values.constFind(viewer);
            return found == m_values.constEnd() ? nullptr : &found.value();
        }
        Value &operator[](quint32 viewer)
        {
            m_owner.touch(key(viewer));
            return m_values[viewer];
        }
        void insert(quint32 viewer, const Value &value) { (*this)[viewer] = value; }
        QString key(quint32 viewer) const { return m_kind + QLatin1Char('/') + QString::number(viewer); }
        QStringList keys() const
        {
            QStringList keys;
            for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
                keys << key(it.key());
            return keys;
        }

    private:
        ContactRegistry &m_owner;
        const QString m_kind;
        QHash<quint32, Value> m_values;
    };

    // Null when unknown. A chat handed out here, or made or removed, is touched: it may change.
    Chat *find(quint32 chatId);
    // The one-to-one chat of the two users (the chat with oneself when equal); null when none.
    Chat *findDirect(quint32 userA, quint32 userB);
    Chat &create(ServerState &state, bool group);
    void remove(quint32 chatId);
    const QHash<quint32, Chat> &chats() const { return m_chats; }
    // The users who share a chat with the user, the user left out, in the order first met.
    QList<quint32> peersOf(quint32 userId) const;

    // What a user may read of another user: login, nickname, online, allow_images,
    // signing_key, trust_signature (when the viewer made one), public_keys and
    // public_key_signatures.
    QJsonObject participantEntry(ServerState &state, quint32 viewer, quint32 userId) const;
    // The chat as the viewer sees it: "chat_id", "is_group", "chat_name" (groups), "status",
    // "removed" false, "messages_lifetime", "chat_participant_ids" and "chat_participants"
    // (the other members).
    QJsonObject contactObject(ServerState &state, const Chat &chat, quint32 viewer) const;

    // Viewer to user to the viewer's trust signature (base64).
    ByViewer<QHash<quint32, QString>> trustSignatures{*this, "trust"};
    // Viewer to the users whose link images the viewer lets load.
    ByViewer<QList<quint32>> allowedImages{*this, "images"};
    // Viewer to chat to the name the viewer gave it.
    ByViewer<QHash<quint32, QString>> customNames{*this, "names"};
    // Viewer to the chats the viewer muted.
    ByViewer<QSet<quint32>> muted{*this, "muted"};

    // The hash of a user's device keys as the client computes it: lower-case hex SHA-1 over,
    // device by device in numeric order, the id in decimal, the PEM text and the raw
    // signature. Empty for an unknown user.
    static QString deviceKeyHash(ServerState &state, quint32 userId);

    // The chats and each viewer's settings of them.
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

private:
    Chat *touched(Chat *chat);

    QHash<quint32, Chat> m_chats;
};
