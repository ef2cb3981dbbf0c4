/*
 * Collects a problem description and stays open while the report is sent. accept() locks the form
 * and emits sendRequested(); the outcome comes back through showResult(), which closes the dialog
 * or unlocks it with the text intact for another try.
 */
#include "ui/main/ReportDialog.h"

#include "ui/widgets/ShellDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ReportDialog::ReportDialog(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);
    // Closing this dialog must not end the application when it is the last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    commentEdit = new QPlainTextEdit(this);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("reportStatus"));
    statusLabel->setWordWrap(true);
    statusLabel->hide();
    layout->addWidget(new QLabel(tr("Please, describe your problem here:"), this));
    layout->addWidget(commentEdit);
    layout->addWidget(statusLabel);
    buttons = addOkCancelBox(this, layout);
    setWindowTitle(tr("Report the bug"));
}

QString ReportDialog::getComment() const
{
    return commentEdit->toPlainText();
}

void ReportDialog::accept()
{
    if (sending)
        return;
    // Set before the emit: a directly connected receiver may call showResult() at once, which
    // ignores answers while sending is false.
    setSending(true);
    statusLabel->setText(tr("Sending the report..."));
    statusLabel->show();
    emit sendRequested();
}

void ReportDialog::showResult(bool sent, const QString &failure)
{
    if (!sending)
        return;
    setSending(false);
    if (sent) {
        QDialog::accept();
        return;
    }
    statusLabel->setText(tr("The report was not sent: %1\nThe log is kept; you can send it again.").arg(failure));
    statusLabel->show();
}

void ReportDialog::setSending(bool on)
{
    sending = on;
    commentEdit->setReadOnly(on);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!on);
}
