#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

// Where the user describes a problem before the report is sent. Ok asks for the report to
// be sent (sendRequested) and the dialog waits for the answer: it closes once the server
// took the report, and shows why not otherwise, so that it can be sent again. GUI thread.
class ReportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReportDialog(QWidget *parent = nullptr);

    QString getComment() const;
    // Ok was pressed and no answer has come yet.
    bool isSending() const { return sending; }

public slots:
    void accept() override;
    // The answer to the report asked for last; ignored while none is on its way.
    void showResult(bool sent, const QString &failure);

signals:
    void sendRequested();

private:
    void setSending(bool on);

    QPlainTextEdit *commentEdit;
    QLabel *statusLabel;
    QDialogButtonBox *buttons;
    bool sending = false;
};
