#pragma once

#include <QDialog>

// A fixed-size, button-less dialog showing one line while a long operation runs.
// Its owner ends it (close() or deleteLater()). GUI thread.
class WaitingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitingDialog(const QString &text, QWidget *parent = nullptr);
};
