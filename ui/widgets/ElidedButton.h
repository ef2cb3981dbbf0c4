#pragma once

#include <QPushButton>
#include <QString>

// A push button that keeps a full text and shows it cut with an ellipsis on the
// right when the button is too narrow. GUI thread.
class ElidedButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ElidedButton(QWidget *parent = nullptr);
    ElidedButton(const QString &text, QWidget *parent = nullptr);

    // Changes the full text; QAbstractButton::setText would be undone at the next paint.
    void setText(const QString &text);
    // The whole text; text() is what the last paint showed of it.
    QString getFullText() const { return fullText; }

    // For texts of the program's own that must be read whole (a page's actions): the button
    // takes the width of its whole text as its minimum, so the window widens where it must.
    // Otherwise (names and other outside texts) a long text never widens the window: it is
    // elided instead.
    void setKeepWhole(bool keep);

    // The size for the whole text, also while a cut copy is shown.
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The minimum width for the mode; again after every restyle (a style sheet sets its own).
    void updateMinimumWidth();

    QString fullText;
    bool keepWhole = false;
};
