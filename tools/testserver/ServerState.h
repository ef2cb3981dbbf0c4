#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <typeindex>
#include <unordered_map>

// The server's in-memory data. Protocol areas keep their data (accounts, devices, contacts,
// chats, messages, files) as parts: a class derived from ServerState::Part, reached with
// part<T>(), made on first use.
// Server thread only: action handlers run there; tests use TestServer::runInServerThread.
class ServerState
{
public:
    // One record of a part that lasts across restarts (StateFile), by its key.
    using Records = QMap<QString, QByteArray>;

    class Part
    {
    public:
        virtual ~Part() = default;
        // A part that lasts across restarts keeps its data as records by key: it takes them back
        // at a start, and gives the one under a key as it is now (false when it holds none
        // there). Each record it hands out for a change, or changes, it touches: a save looks
        // at those alone. The others keep the defaults and live in memory only.
        virtual bool record(const QString &key, QByteArray *value) const;
        // Every key it holds a record under, for checking what a file holds.
        virtual QStringList keys() const { return QStringList(); }
        // Restores the records; what restore() touches meanwhile is no change.
        void load(const Records &records);
        // The keys touched since the last call.
        QSet<QString> takeTouched();

    protected:
        virtual void restore(const Records &) {}
        void touch(const QString &key);
        // From restore(): a record kept in an older form, to be written again (or, when record()
        // no longer knows its key, removed).
        void rewrite(const QString &key);

    private:
        friend class ServerState;
        QSet<QString> m_touched;
        bool m_tracked = false;
        bool m_restoring = false;
    };

    ServerState();

    // A record as compact JSON text, and back (an empty object for anything else).
    static QByteArray record(const QJsonObject &object);
    static QJsonObject recordObject(const QByteArray &record);

    template <class T>
    T &part()
    {
        std::unique_ptr<Part> &slot = m_parts[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_unique<T>();
            slot->m_tracked = m_tracked;
        }
        return static_cast<T &>(*slot);
    }

    // From now on the parts note what they touch: a state kept in a file asks for it, one in
    // memory only does not.
    void trackChanges();

    // 1, 2, 3, ... for each sequence name ("user", "chat", "message", ...). The "user"
    // sequence starts at 2: user 1 is the built-in service account.
    quint64 nextId(const QString &sequence);
    // The last id of every sequence, for StateFile, and the names of those that moved since
    // the last call.
    QHash<QString, quint64> sequences() const { return m_sequences; }
    void setSequences(const QHash<QString, quint64> &sequences);
    QSet<QString> takeMovedSequences();

    // Forgets every part and every sequence.
    void clear();
    // Whether clear() ran since the last call.
    bool takeCleared();

private:
    std::unordered_map<std::type_index, std::unique_ptr<Part>> m_parts;
    QHash<QString, quint64> m_sequences;
    QSet<QString> m_movedSequences;
    bool m_tracked = false;
    bool m_cleared = false;
};
