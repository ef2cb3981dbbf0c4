#include "tools/testserver/ServerState.h"

#include "tools/testserver/ServiceAccount.h"

#include <QJsonDocument>

#include <algorithm>

namespace {

const QString userSequence = QStringLiteral("user");

} // namespace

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

quint64 ServerState::nextId(const QString &sequence)
{
    return ++m_sequences[sequence];
}

void ServerState::setSequences(const QHash<QString, quint64> &sequences)
{
    m_sequences = sequences;
    quint64 &users = m_sequences[userSequence];
    users = std::max<quint64>(users, ServiceAccount::userId);
}

void ServerState::clear()
{
    m_parts.clear();
    m_sequences.clear();
    m_sequences.insert(userSequence, ServiceAccount::userId);
}
