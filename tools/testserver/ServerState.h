#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>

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
        // A part that lasts across restarts gives its whole data as records and takes them back
        // the same way; the others keep the defaults and live in memory only.
        virtual Records records() const { return Records(); }
        virtual void restore(const Records &) {}
    };

    ServerState();

    // A record as compact JSON text, and back (an empty object for anything else).
    static QByteArray record(const QJsonObject &object);
    static QJsonObject recordObject(const QByteArray &record);

    template <class T>
    T &part()
    {
        std::unique_ptr<Part> &slot = m_parts[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_unique<T>();
        return static_cast<T &>(*slot);
    }

    // 1, 2, 3, ... for each sequence name ("user", "chat", "message", ...). The "user"
    // sequence starts at 2: user 1 is the built-in service account.
    quint64 nextId(const QString &sequence);
    // The last id of every sequence, for StateFile.
    QHash<QString, quint64> sequences() const { return m_sequences; }
    void setSequences(const QHash<QString, quint64> &sequences);

    // Forgets every part and every sequence.
    void clear();

private:
    std::unordered_map<std::type_index, std::unique_ptr<Part>> m_parts;
    QHash<QString, quint64> m_sequences;
};
