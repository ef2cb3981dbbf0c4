#include "ui/main/ReportDialog.h"

#include "ui/widgets/ShellDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ReportDialog::ReportDialog(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    commentEdit = new QPlainTextEdit(this);
    layout->addWidget(new QLabel(tr("Please, describe your problem here:"), this));
    layout->addWidget(commentEdit);
    addOkCancelBox(this, layout);
    setWindowTitle(tr("Report the bug"));
}

QString ReportDialog::getComment() const
{
    return commentEdit->toPlainText();
}
