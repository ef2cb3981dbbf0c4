/*
 * Lets a single-shot timeout race the window's first Show event: the loser is cancelled, and only
 * the timeout emits clicked().
 */
#include "ui/platform/DockStandIn.h"

#include "core/Logging.h"

#include <QEvent>
#include <QWidget>

DockStandIn::DockStandIn(QWidget *window, int delayMs, QObject *parent)
    : QObject(parent)
    , window(window)
    , shown(window && window->isVisible())
{
    timer.setSingleShot(true);
    timer.setInterval(delayMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        // The QPointer reads null if the window was destroyed during the delay; clicked() is
        // emitted all the same.
        if (this->window)
            this->window->removeEventFilter(this);
        qCInfo(lcApp) << "No window shown since the start: showing it in place of a dock click";
        emit clicked();
    });
    if (window)
        window->installEventFilter(this);
}

void DockStandIn::start()
{
    // The filter works from construction on, so a window shown before this call also keeps the
    // timer from starting.
    if (!shown)
        timer.start();
}

bool DockStandIn::eventFilter(QObject *watched, QEvent *event)
{
    // Shown once is enough: from then on the user has the window, and hiding it is their choice.
    if (watched == window && event->type() == QEvent::Show) {
        shown = true;
        timer.stop();
        window->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}
