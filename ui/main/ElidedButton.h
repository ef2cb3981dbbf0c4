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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString fullText;
};
