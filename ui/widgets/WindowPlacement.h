#pragma once

class QPoint;
class QRect;
class QSize;
class QWidget;

// Where a window that places itself goes. Each keeps its own rule (centred on its anchor, at
// a point), and is then moved into the available area of its screen: an anchor near an edge,
// or a window larger than its anchor, must not put a window's title or buttons off the screen.
//
// GUI thread.
namespace WindowPlacement {

// x = anchor x + (anchor width - window width) / 2, y likewise; then keepOnScreen.
void centreOn(QWidget *window, const QWidget *anchor);
// The window's centre at point (global coordinates); then keepOnScreen.
void centreOnPoint(QWidget *window, const QPoint &point);
// The window's top-left corner at point (global coordinates); then keepOnScreen.
void moveTo(QWidget *window, const QPoint &point);
// Moves the window's frame into the available area of the screen that holds its centre (the
// nearest screen when none does). A window larger than that area is made as small as the area
// where its minimum size allows, and what still does not fit keeps its top-left corner in it.
// A window not shown yet is placed at the size it will show with, its frame taken from a shown
// window, and looked at again once it shows.
void keepOnScreen(QWidget *window);

// The frame moved, and shrunk to no less than minimum where it is larger, to lie in area.
QRect fitted(const QRect &frame, const QRect &area, const QSize &minimum);

} // namespace WindowPlacement
