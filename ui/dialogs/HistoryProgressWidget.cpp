/*
 * Switches one window between a running and a finished state. setProgress enters the running
 * state, or the finished one through setFinished, and addToProgress moves the bar in between.
 */
#include "ui/dialogs/HistoryProgressWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

HistoryProgressWidget::HistoryProgressWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Download all history"));
    statusLabel = new QLabel(tr("History is being synchronized, please wait"), this);
    // The finished text is longer than the window that showed the download.
    statusLabel->setWordWrap(true);
    progressBar = new QProgressBar(this);
    progressBar->setMinimum(0);
    okButton = new QPushButton(tr("OK"), this);
    okButton->hide();
    cancelButton = new QPushButton(tr("Cancle"), this);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);
    buttonRow->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(statusLabel);
    layout->addWidget(progressBar);
    layout->addLayout(buttonRow);
    setMinimumWidth(400);

    connect(okButton, &QPushButton::clicked, this, &QWidget::close);
    // Only this button emits stopped; closing the window in another way does not.
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        emit stopped();
        close();
    });
}

// The maximum is set before the value because QProgressBar ignores a value outside its range. With
// a maximum of 500, p = 500 still counts as running and 501 as finished.
void HistoryProgressWidget::setProgress(int maximum, int p)
{
    if (progressBar->maximum() != maximum)
        progressBar->setMaximum(maximum);
    if (p > maximum) {
        setFinished();
        return;
    }
    progressBar->setValue(p);
    // Emitted on each call that leaves work to do, not just the first.
    emit started();
    statusLabel->setText(tr("History is being synchronized, please wait"));
    okButton->hide();
    progressBar->show();
    cancelButton->show();
}

// Counts on from the value setProgress stored, and neither emits started nor switches to the
// finished state.
void HistoryProgressWidget::addToProgress(int p)
{
    progressBar->setValue(progressBar->value() + p);
}

void HistoryProgressWidget::setFinished()
{
    okButton->show();
    cancelButton->hide();
    progressBar->hide();
    statusLabel->setText(tr("Your local history has been successfully synchronized with the server"));
}
