#pragma once

#include <QDialogButtonBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;
class QMenu;
class QWidget;

// Answers the next modal dialog or pop-up menu from a test, while the code under test
// sits in exec(). Arm it before the call that opens the dialog:
//
//     ModalDriver driver;
//     driver.answerNextDialog([](QDialog *d) { ModalDriver::press(d, QDialogButtonBox::Ok); });
//     widget->doSomethingThatExecsADialog();
//     QVERIFY(driver.answered());
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    explicit ModalDriver(QObject *parent = nullptr);

    // The handler runs once, on the first modal dialog shown that was not open when
    // this was called.
    void answerNextDialog(std::function<void(QDialog *)> handler);
    // The same for the next pop-up menu.
    void answerNextMenu(std::function<void(QMenu *)> handler);
    bool answered() const { return handled; }

    // Sets the text of the line edit with this object name (typed key by key, so
    // that fields with their own key handling see it); false when there is none.
    static bool fill(QWidget *root, const QString &objectName, const QString &text);
    // Types into a field key by key.
    static void type(QWidget *field, const QString &text);
    // Clicks a standard button of the dialog's button box; false when it has none.
    static bool press(QWidget *root, QDialogButtonBox::StandardButton button);
    // Clicks the push button with this text; false when there is none.
    static bool press(QWidget *root, const QString &buttonText);
    // The texts of the menu's enabled, visible actions (separators left out).
    static QStringList enabledActions(QMenu *menu);
    // Triggers the menu's action with this text and closes the menu; false when absent.
    static bool trigger(QMenu *menu, const QString &actionText);
    // The text of a message box, or the concatenated label texts of another dialog.
    static QString message(QWidget *root);

private:
    void arm(bool menu, std::function<void(QWidget *)> handler);
    void poll();

    QTimer timer;
    std::function<void(QWidget *)> pending;
    QPointer<QWidget> before;
    bool wantMenu = false;
    bool handled = false;
};
