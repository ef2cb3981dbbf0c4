#include "ui/chat/CalendarWidget.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QVBoxLayout>

CalendarWidget::CalendarWidget(QWidget *parent)
    : QDialog(parent)
{
    setSizeGripEnabled(false);
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

    auto *inner = new QWidget(this);
    inner->setGeometry(0, 10, 258, 215);
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    calendar = new QCalendarWidget(inner);
    calendar->setMaximumDate(QDate::currentDate());
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, inner);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(calendar);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(258, 225);
}

QDate CalendarWidget::selectedDate() const
{
    return calendar->selectedDate();
}
