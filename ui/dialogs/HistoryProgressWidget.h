#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// Progress of the download of the whole history. Only shows progress and reports
// start and cancellation; the main window wires it to the messaging client.
// Closing only hides it.
//
// GUI thread.
class HistoryProgressWidget : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryProgressWidget(QWidget *parent = nullptr);

signals:
    void started();
    void stopped();

public slots:
    // Totals from the server's message statistics; p past maximum means nothing is left.
    void setProgress(int maximum, int p);
    void addToProgress(int p);
    void setFinished();

private:
    QProgressBar *progressBar;
    QPushButton *okButton;
    QPushButton *cancelButton;
    QLabel *statusLabel;
};
