/*
 * Answers a modal dialog or menu from inside the nested event loop that exec() runs. Arming stores
 * a handler and starts a timer; the timer's ticks are delivered while the code under test is
 * blocked, and the first fitting new window stops it and goes to the handler. The static helpers
 * keep no state and serve as the handler's tools for typing, clicking and reading. One driver
 * holds one handler at a time, so arming again replaces a handler still waiting.
 */
#include "tests/testsupport/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

ModalDriver::ModalDriver(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
}

void ModalDriver::answerNextDialog(std::function<void(QDialog *)> handler)
{
    // The cast holds because poll() lets only a QDialog through when no menu is wanted.
    arm(false, [handler](QWidget *w) { handler(static_cast<QDialog *>(w)); });
}

void ModalDriver::answerNextMenu(std::function<void(QMenu *)> handler)
{
    arm(true, [handler](QWidget *w) { handler(static_cast<QMenu *>(w)); });
}

void ModalDriver::arm(bool menu, std::function<void(QWidget *)> handler)
{
    wantMenu = menu;
    pending = std::move(handler);
    handled = false;
    // What is open already is remembered, so that a dialog from which the test opens another is
    // not taken for the new one.
    before = menu ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    timer.start();
}

void ModalDriver::poll()
{
    QWidget *current = wantMenu ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    // Returning leaves the timer running, so the next tick looks again.
    if (!current || current == before || !current->isVisible())
        return;
    if (!wantMenu && !qobject_cast<QDialog *>(current))
        return;
    if (wantMenu && !qobject_cast<QMenu *>(current))
        return;
    // The timer stops and the state is settled before the handler runs: the handler may open a
    // nested event loop or arm the driver for a following dialog, and neither may run this handler
    // twice or lose the new one.
    timer.stop();
    handled = true;
    auto handler = std::move(pending);
    pending = nullptr;
    handler(current);
}

bool ModalDriver::fill(QWidget *root, const QString &objectName, const QString &text)
{
    auto *edit = root->findChild<QLineEdit *>(objectName);
    if (!edit)
        return false;
    edit->setFocus();
    edit->selectAll();
    // Typing nothing would leave the old text, so the selection is deleted instead.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        type(edit, text);
    return true;
}

void ModalDriver::type(QWidget *field, const QString &text)
{
    // keyClicks sends one event per UTF-16 unit; a surrogate pair must arrive as one.
    for (int i = 0; i < text.size(); ++i) {
        // For "a" followed by U+1F600 the loop sends one unit, then two together, and skips the
        // second half. A lone high surrogate at the end goes out by itself.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QString one = text.mid(i, pair ? 2 : 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(field, &release);
        if (pair)
            ++i;
    }
}

bool ModalDriver::press(QWidget *root, QDialogButtonBox::StandardButton button)
{
    const auto boxes = root->findChildren<QDialogButtonBox *>();
    for (QDialogButtonBox *box : boxes) {
        if (QPushButton *b = box->button(button)) {
            b->click();
            return true;
        }
    }
    if (auto *messageBox = qobject_cast<QMessageBox *>(root)) {
        if (QAbstractButton *b = messageBox->button(QMessageBox::StandardButton(int(button)))) {
            b->click();
            return true;
        }
    }
    return false;
}

bool ModalDriver::press(QWidget *root, const QString &buttonText)
{
    const auto buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *b : buttons) {
        // The mnemonic mark is ignored: "&Save" matches "Save".
        if (b->text().remove(QLatin1Char('&')) == buttonText) {
            b->click();
            return true;
        }
    }
    return false;
}

QStringList ModalDriver::enabledActions(QMenu *menu)
{
    QStringList texts;
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (!action->isSeparator() && action->isVisible() && action->isEnabled())
            texts << action->text();
    }
    return texts;
}

bool ModalDriver::trigger(QMenu *menu, const QString &actionText)
{
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        // Unlike press(), this compares the text with any "&" still in it, as enabledActions()
        // returns it.
        if (action->text() == actionText) {
            // QMenu::exec returns the action that closed it only when it was triggered
            // through the menu itself.
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return true;
        }
    }
    return false;
}

QString ModalDriver::message(QWidget *root)
{
    if (auto *box = qobject_cast<QMessageBox *>(root))
        return box->text();
    QStringList texts;
    const auto labels = root->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}
