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
    // 258 x 215 holds the calendar where its font is narrow; with a wider one the day names
    // would be cut, so it grows to what they need.
    const QSize size = QSize(258, 215).expandedTo(layout->sizeHint());
    inner->setGeometry(0, 10, size.width(), size.height());
    resize(size.width(), size.height() + 10);
}

QDate CalendarWidget::selectedDate() const
{
    return calendar->selectedDate();
}
