#pragma once

#include <QIcon>
#include <QLineEdit>

class QLabel;
class QToolButton;

// A search line with a magnifier and a placeholder while empty, and a clear button
// while it holds text. GUI thread.
class ClearLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ClearLineEdit(QIcon clearIcon, QWidget *parent = nullptr);

    void setCustomPlaceHolderText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void updateCloseButton(const QString &text);

private:
    QToolButton *clearButton;
    QLabel *searchIconLabel;
    QLabel *placeHolderLabel;
};
