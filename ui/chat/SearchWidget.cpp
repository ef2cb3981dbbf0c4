/*
 * Turns clicks, typing and keys in a search bar into the signals search, dateSearch and closed.
 * The arrows and Return send the line's text with a direction, and setNotFound() marks the line
 * until an arrow click, an edit or closing takes the mark off. closeSearch() and Escape both click
 * the close button, so closing has a single handler.
 */
#include "ui/chat/SearchWidget.h"

#include "core/Logging.h"
#include "core/Utils.h"
#include "ui/chat/CalendarWidget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {
const QSize iconSize(16, 16);
}

SearchWidget::SearchWidget(QWidget *parent)
    : QWidget(parent)
{
    // A click on the bar gives it the focus, which focusInEvent() hands on to the search line.
    setFocusPolicy(Qt::ClickFocus);

    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    auto *calendarButton = makeButton(QStringLiteral(":/icons/calendar.png"));
    // Drops the pointing hand that makeButton() gives each button.
    calendarButton->unsetCursor();
    backButton = makeButton(QStringLiteral(":/icons/search_back.png"));
    forwardButton = makeButton(QStringLiteral(":/icons/search_forward.png"));
    closeButton = makeButton(QStringLiteral(":/icons/search_close.png"));

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(new QLabel(tr("Search"), this));
    layout->addWidget(searchEdit, 5);
    layout->addWidget(calendarButton);
    layout->addWidget(backButton);
    layout->addWidget(forwardButton);
    layout->addWidget(closeButton);

    connect(calendarButton, &QPushButton::clicked, this, &SearchWidget::showCalender);
    connect(forwardButton, &QPushButton::clicked, this, [this] {
        setNotFound(false);
        emit search(searchEdit->text(), true, 0);
        // Kept for the empty search that is sent when the line is emptied by typing.
        searchForward = true;
    });
    connect(backButton, &QPushButton::clicked, this, [this] {
        setNotFound(false);
        emit search(searchEdit->text(), false, 0);
        searchForward = false;
    });
    connect(closeButton, &QPushButton::clicked, this, [this] {
        // clear() does not emit textEdited, so closing sends closed() without an empty search
        // before it.
        searchEdit->clear();
        setNotFound(false);
        emit closed();
        hide();
    });
    // Typing itself does not search; emptying the line resets the search.
    connect(searchEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
        setNotFound(false);
        if (text.isEmpty())
            emit search(QString(), searchForward, 0);
    });
    // Return in the line is left to the bar (the line edit passes it on).
}

QPushButton *SearchWidget::makeButton(const QString &icon)
{
    auto *button = new QPushButton(this);
    button->setIcon(Utils::getScaledIcon(icon, iconSize));
    button->setIconSize(iconSize);
    button->setProperty("type", "search");
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void SearchWidget::setNotFound(bool notFound)
{
    searchEdit->setProperty("error", notFound);
    // A style sheet rule on a dynamic property is evaluated when the widget is polished; without
    // these two calls the line would keep its old look.
    searchEdit->style()->unpolish(searchEdit);
    searchEdit->style()->polish(searchEdit);
    searchEdit->update();
}

void SearchWidget::closeSearch()
{
    closeButton->click();
}

void SearchWidget::showCalender()
{
    auto *calendar = new CalendarWidget(this);
    calendar->setWindowModality(Qt::WindowModal);
    if (calendar->exec() == QDialog::Accepted)
        emit dateSearch(calendar->selectedDate());
    // A dialog is made for each use; as a child of the bar it would otherwise live as long as the
    // bar does.
    calendar->deleteLater();
}

void SearchWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        qCDebug(lcUi) << "emit serarch" << searchEdit->text().size() << "characters";
        // Return searches forward whichever arrow was used last, and leaves searchForward as it
        // was.
        emit search(searchEdit->text(), true, 0);
        break;
    case Qt::Key_Escape:
        closeButton->click();
        break;
    default:
        break;
    }
    // Keys that reach the bar itself go no further.
    event->accept();
}

void SearchWidget::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    searchEdit->setFocus();
}
