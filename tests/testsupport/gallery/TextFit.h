#pragma once

#include <QStringList>

class QWidget;

// Texts of a rendered window that do not show whole: a label, button, check box, combo box,
// empty field's placeholder, tree or table cell or header section whose text (the full text of
// an eliding label or button) is wider than the room its widget draws it in, or taller than the
// part of the widget that its parents leave visible. One line per text, naming the widget, the
// text and both sizes.
namespace TextFit {

// Looks at every visible widget of window; run after the window has been shown and painted.
// Eliding widgets are left showing their full text.
QStringList clippedTexts(QWidget *window);

} // namespace TextFit
