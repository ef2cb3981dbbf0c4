#include "AFKMonitor.h"

#include "core/Logging.h"
#include "core/Singleton.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

#include <chrono>

namespace {

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

AFKMonitor *AFKMonitor::instance()
{
    return Singleton<AFKMonitor>::instance([] { return new AFKMonitor; });
}

AFKMonitor::AFKMonitor()
    : now(steadyMs)
    , lastInput(steadyMs())
{
    // Every widget's input passes the application's filters, so one filter sees it all.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    timer.setInterval(5000);
    connect(&timer, &QTimer::timeout, this, &AFKMonitor::checkIdle);
    timer.start();
}

AFKMonitor::~AFKMonitor() = default;

void AFKMonitor::setClock(std::function<qint64()> clock)
{
    now = std::move(clock);
    lastInput = now();
    idleTime = 0;
}

void AFKMonitor::resetIdle()
{
    if (idleTime <= awayAfterMs)
        return;
    qCDebug(lcApp) << "The user is back after being away";
    // Cleared before the signal, so receivers already see the user as present.
    idleTime = 0;
    emit wakedUp();
}

void AFKMonitor::checkIdle()
{
    idleTime = quint64(qMax<qint64>(now() - lastInput, 0));
}

void AFKMonitor::noteInput()
{
    // Measured afresh: the last timer check may be up to 5 seconds old.
    checkIdle();
    lastInput = now();
    resetIdle();
    idleTime = 0;
}

bool AFKMonitor::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        noteInput();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
