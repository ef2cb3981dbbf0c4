#pragma once

class QLabel;
class QString;
class QWidget;

// What the login and PIN pages share. GUI thread.

// An answer line: plain text (it can come from the server), green when ok, red otherwise.
QLabel *makeAnswerLabel(const QString &text);
void showAnswer(QLabel *label, const QString &text, bool ok);

// Paints a plain QWidget's background through the style, so that the style sheet's
// background applies to it.
void paintStyledBackground(QWidget *widget);
