#include "core/ThreadCheck.h"

#include <QDebug>
#include <QObject>
#include <QThread>

bool ThreadCheck::onThreadOf(const QObject *object, const char *function)
{
    if (object->thread() == QThread::currentThread())
        return true;
    qCritical().nospace().noquote() << function << ": called on the wrong thread";
    return false;
}
