#pragma once

#include <QDate>
#include <QDialog>

class QCalendarWidget;

// The day picker of the in-chat search; days after the day it was made are not offered.
//
// GUI thread.
class CalendarWidget : public QDialog
{
    Q_OBJECT
public:
    explicit CalendarWidget(QWidget *parent = nullptr);

    QDate selectedDate() const;

private:
    QCalendarWidget *calendar = nullptr;
};
