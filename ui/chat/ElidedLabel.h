#pragma once

#include <QLabel>
#include <QString>

// A plain-text label that shows its text cut with an ellipsis on the right when it does not
// fit, and reports clicks. GUI thread.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Keeps the whole text; QLabel::setText would be undone at the next paint.
    void setText(const QString &text);
    QString fullText() const { return wholeText; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString wholeText;
};
