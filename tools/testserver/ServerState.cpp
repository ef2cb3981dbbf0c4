/*
 * Keeps the server's data parts and id sequences, and notes what changed so that a save can look
 * at that alone. Parts collect touched keys and the state collects moved sequence names, both only
 * once trackChanges() has run. Taking either set leaves an empty one behind.
 */
#include "tools/testserver/ServerState.h"

#include "tools/testserver/ServiceAccount.h"

#include <QJsonDocument>

#include <algorithm>
#include <utility>

namespace {

const QString userSequence = QStringLiteral("user");

} // namespace

bool ServerState::Part::record(const QString &, QByteArray *) const
{
    return false;
}

void ServerState::Part::load(const Records &records)
{
    // Keys that restore() touches while this is set are not noted, since they came from the
    // records; rewrite() skips that check.
    m_restoring = true;
    restore(records);
    m_restoring = false;
}

QSet<QString> ServerState::Part::takeTouched()
{
    return std::exchange(m_touched, QSet<QString>());
}

void ServerState::Part::touch(const QString &key)
{
    if (m_tracked && !m_restoring)
        m_touched.insert(key);
}

void ServerState::Part::rewrite(const QString &key)
{
    if (m_tracked)
        m_touched.insert(key);
}

ServerState::ServerState()
{
    m_sequences.insert(userSequence, ServiceAccount::userId);
}

QByteArray ServerState::record(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject ServerState::recordObject(const QByteArray &record)
{
    return QJsonDocument::fromJson(record).object();
}

void ServerState::trackChanges()
{
    m_tracked = true;
    for (auto &part : m_parts)
        part.second->m_tracked = true;
}

quint64 ServerState::nextId(const QString &sequence)
{
    if (m_tracked)
        m_movedSequences.insert(sequence);
    return ++m_sequences[sequence];
}

void ServerState::setSequences(const QHash<QString, quint64> &sequences)
{
    m_sequences = sequences;
    // A missing or zero value is raised to 1, so the next user id is 2 and not the service
    // account's own.
    quint64 &users = m_sequences[userSequence];
    users = std::max<quint64>(users, ServiceAccount::userId);
}

QSet<QString> ServerState::takeMovedSequences()
{
    return std::exchange(m_movedSequences, QSet<QString>());
}

void ServerState::clear()
{
    // Destroys the parts, so references from part<T>() end here; m_tracked stays, and parts made
    // afterwards are tracked as before.
    m_parts.clear();
    m_sequences.clear();
    m_sequences.insert(userSequence, ServiceAccount::userId);
    m_movedSequences.clear();
    m_cleared = true;
}

bool ServerState::takeCleared()
{
    return std::exchange(m_cleared, false);
}
