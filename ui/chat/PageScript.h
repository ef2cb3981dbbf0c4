#pragma once

#include <QString>
#include <QStringList>

// Everything that reaches the chat page from outside goes through these two.

// The text made safe to stand between apostrophes in a page script: CR, LF, backslash and
// apostrophe get their backslash forms; the line and paragraph separators and the other
// control characters become \uXXXX, since the engine takes them raw as line ends.
QString escapeJavascriptString(const QString &text);

// A page call: the placeholders %0, %1, ... of the script text are replaced, in one pass,
// by the escaped arguments, so an argument holding "%1" is never substituted again.
// A placeholder without an argument stays as it is.
QString composePageCall(const QString &script, const QStringList &args = QStringList());
