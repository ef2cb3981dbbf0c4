#pragma once

#include <QtGlobal>

// A hole in a chat's downloaded history: the server ids startId to endId, both included.
struct MsgGap
{
    qint64 startId = 0;
    qint64 endId = 0;
};

inline bool operator==(const MsgGap &a, const MsgGap &b)
{
    return a.startId == b.startId && a.endId == b.endId;
}
