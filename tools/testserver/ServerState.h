#pragma once

#include <QHash>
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
    class Part
    {
    public:
        virtual ~Part() = default;
    };

    template <class T>
    T &part()
    {
        std::unique_ptr<Part> &slot = m_parts[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_unique<T>();
        return static_cast<T &>(*slot);
    }

    // 1, 2, 3, ... for each sequence name ("user", "chat", "message", ...).
    quint64 nextId(const QString &sequence);

    // Forgets every part and every sequence.
    void clear();

private:
    std::unordered_map<std::type_index, std::unique_ptr<Part>> m_parts;
    QHash<QString, quint64> m_sequences;
};
