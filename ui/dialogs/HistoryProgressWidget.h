#pragma once

#include <QWidget>

// Progress of the download of the whole history.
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
    void setProgress(int maximum, int p);
    void addToProgress(int p);
    void setFinished();
};
