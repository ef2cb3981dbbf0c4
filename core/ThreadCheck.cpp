#include "core/ThreadCheck.h"

#include "core/Logging.h"

#include <QDebug>
#include <QObject>
#include <QThread>

#include <cstring>

namespace {

// The plain name of the function a check is in, out of the compiler's full signature:
// "bool Store::open(const QString&)" and "Store::open()::<lambda()>" both give "open".
QByteArray plainName(const char *function)
{
    QByteArray name(function, int(std::strcspn(function, "(")));
    const int colons = name.lastIndexOf("::");
    if (colons >= 0)
        name.remove(0, colons + 2);
    const int space = name.lastIndexOf(' ');
    if (space >= 0)
        name.remove(0, space + 1);
    return name.isEmpty() ? QByteArray(function) : name;
}

} // namespace

bool ThreadCheck::onThreadOf(const QObject *object, const char *function)
{
    if (object->thread() == QThread::currentThread())
        return true;
    qCCritical(lcApp).nospace().noquote() << plainName(function) << ": called on the wrong thread";
    return false;
}
