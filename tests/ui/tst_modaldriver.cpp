#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include <QMenu>

// The kit later UI tests lean on: a menu answered from the test returns the action
// chosen, as a user's click would.
class TestModalDriver : public QObject
{
    Q_OBJECT

private slots:
    void menu();
};

void TestModalDriver::menu()
{
    QWidget window;
    window.show();
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Open"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Rename"))->setEnabled(false);
    QAction *remove = menu.addAction(QStringLiteral("Delete"));
    menu.addAction(QStringLiteral("Hidden"))->setVisible(false);

    ModalDriver driver;
    QStringList offered;
    driver.answerNextMenu([&](QMenu *m) {
        offered = ModalDriver::enabledActions(m);
        QVERIFY(ModalDriver::trigger(m, QStringLiteral("Delete")));
    });
    QAction *chosen = menu.exec(window.mapToGlobal(QPoint(10, 10)));
    QVERIFY(driver.answered());
    QCOMPARE(offered, QStringList({QStringLiteral("Open"), QStringLiteral("Delete")}));
    QCOMPARE(chosen, remove);
}

ZELVO_WIDGET_TEST_MAIN(TestModalDriver)
#include "tst_modaldriver.moc"
