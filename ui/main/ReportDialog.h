#pragma once

#include <QDialog>

class QPlainTextEdit;

// Where the user describes a problem before the report is sent. GUI thread.
class ReportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReportDialog(QWidget *parent = nullptr);

    QString getComment() const;

private:
    QPlainTextEdit *commentEdit;
};
