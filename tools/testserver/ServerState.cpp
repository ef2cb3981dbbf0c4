#include "tools/testserver/ServerState.h"

quint64 ServerState::nextId(const QString &sequence)
{
    return ++m_sequences[sequence];
}

void ServerState::clear()
{
    m_parts.clear();
    m_sequences.clear();
}
