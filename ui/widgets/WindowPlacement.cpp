#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <limits>

namespace {

QScreen *screenFor(const QRect &frame)
{
    if (QScreen *holding = QGuiApplication::screenAt(frame.center()))
        return holding;
    QScreen *nearest = nullptr;
    int best = std::numeric_limits<int>::max();
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const int dx = qMax(0, qMax(area.left() - frame.center().x(), frame.center().x() - area.right()));
        const int dy = qMax(0, qMax(area.top() - frame.center().y(), frame.center().y() - area.bottom()));
        if (dx + dy < best) {
            best = dx + dy;
            nearest = screen;
        }
    }
    return nearest ? nearest : QGuiApplication::primaryScreen();
}

bool framed(const QWidget *window)
{
    return !(window->windowFlags() & Qt::FramelessWindowHint);
}

// The frame around a window's client area. One not shown yet has none so far: the frame of a
// shown window decorated alike stands in for it (the anchor's or the parent's first).
QSize borderOf(const QWidget *window, const QWidget *anchor)
{
    if (window->isVisible() || !framed(window))
        return window->frameGeometry().size() - window->size();
    QList<const QWidget *> known;
    if (anchor)
        known << anchor->window();
    if (window->parentWidget())
        known << window->parentWidget()->window();
    for (const QWidget *other : QApplication::topLevelWidgets())
        known << other;
    for (const QWidget *other : qAsConst(known)) {
        if (other != window && other->isVisible() && framed(other) && other->isWindow()
            && !(other->windowType() == Qt::Popup || other->windowType() == Qt::ToolTip))
            return other->frameGeometry().size() - other->size();
    }
    return QSize(0, 0);
}

// Looks again once the window is shown: its own frame may differ from the one guessed.
// Found again by name: without its own meta-object, a search by type would take any child.
const char checkWhenShownName[] = "zelvoCheckWhenShown";

class CheckWhenShown : public QObject
{
public:
    explicit CheckWhenShown(QWidget *window)
        : QObject(window)
    {
        setObjectName(QLatin1String(checkWhenShownName));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            const QPointer<QWidget> window(static_cast<QWidget *>(watched));
            // After the window system has framed it.
            QTimer::singleShot(0, window, [window] {
                if (window && window->isVisible())
                    WindowPlacement::keepOnScreen(window);
            });
            deleteLater();
            watched->removeEventFilter(this);
        }
        return false;
    }
};

// Placed before its first showing, a window would still be sized to its contents then: it
// is placed at that size.
void sizeAsShown(QWidget *window)
{
    if (!window->isVisible() && !window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
}

void keepOnScreenFrom(QWidget *window, const QWidget *anchor)
{
    const bool shown = window->isVisible();
    sizeAsShown(window);
    const QSize border = borderOf(window, anchor);
    const QRect frame(window->pos(), window->size() + border);
    const QScreen *screen = screenFor(frame);
    if (!screen)
        return;
    const QRect target = WindowPlacement::fitted(frame, screen->availableGeometry(), window->minimumSize() + border);
    if (target.size() != frame.size())
        window->resize(target.size() - border);
    if (target.topLeft() != frame.topLeft())
        window->move(target.topLeft());
    if (!shown && framed(window) && !window->findChild<QObject *>(QLatin1String(checkWhenShownName), Qt::FindDirectChildrenOnly))
        new CheckWhenShown(window);
}

} // namespace

namespace WindowPlacement {

QRect fitted(const QRect &frame, const QRect &area, const QSize &minimum)
{
    const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimum);
    // Left and top last: what is wider or taller than the area keeps its title bar in it.
    const int x = qMax(qMin(frame.x(), area.x() + area.width() - size.width()), area.x());
    const int y = qMax(qMin(frame.y(), area.y() + area.height() - size.height()), area.y());
    return QRect(QPoint(x, y), size);
}

void keepOnScreen(QWidget *window)
{
    keepOnScreenFrom(window, nullptr);
}

void centreOn(QWidget *window, const QWidget *anchor)
{
    sizeAsShown(window);
    window->move(anchor->x() + (anchor->width() - window->width()) / 2,
                 anchor->y() + (anchor->height() - window->height()) / 2);
    keepOnScreenFrom(window, anchor);
}

void centreOnPoint(QWidget *window, const QPoint &point)
{
    sizeAsShown(window);
    window->move(point.x() - window->width() / 2, point.y() - window->height() / 2);
    keepOnScreen(window);
}

void moveTo(QWidget *window, const QPoint &point)
{
    window->move(point);
    keepOnScreen(window);
}

} // namespace WindowPlacement
