/*
 * Tests the sticker pack dialog, first alone with hand-made packs and then connected to a sticker
 * manager, a network manager and a local test server. The helpers reach the rows through Access,
 * find buttons inside them and flatten the whole list into one string, so a single comparison
 * covers order, id and installed state. In the last test a change travels from the DONE button
 * through the network manager to the server, and the answer comes back through the manager to the
 * rows. That path crosses threads and event loops, so its results are polled, while the tests of
 * the dialog alone compare at once.
 */
#include "services/StickerManager.h"
#include "store/SQLiteManager.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/StickerFixtures.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/StickerSite.h"
#include "ui/dialogs/StickerConfigItemWidget.h"
#include "ui/dialogs/StickerConfigWidget.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

class StickerConfigTestAccess
{
public:
    static QList<StickerConfigItemWidget *> rows(StickerConfigWidget *dialog) { return dialog->rows(); }
};
using Access = StickerConfigTestAccess;

namespace {

// An upper limit for a stuck server, not a delay: the polling checks go on as soon as their
// condition holds.
constexpr int waitMs = 15000;
constexpr quint32 userId = 7;

// Packs with the given number of stickers, titled "Pack" unless told.
QSharedPointer<StickerManager::StickerPack> pack(uint id, int order, bool enabled, int stickers = 1,
                                                 const QString &title = QStringLiteral("Pack"))
{
    // The fixture takes the sticker count before the enabled flag, the reverse of this helper.
    // Swapped arguments would still compile, since bool and int convert to each other.
    return StickerFixtures::pack(id, order, stickers, enabled, title);
}
using StickerFixtures::packs;

// Writes each row as sign, id and order, in display order: "+3:0 -2:0" is installed pack 3 with
// order 0 above pack 2, not installed, also with order 0.
QString rowsText(StickerConfigWidget *dialog)
{
    QStringList out;
    const QList<StickerConfigItemWidget *> rows = Access::rows(dialog);
    for (const StickerConfigItemWidget *row : rows)
        out << QStringLiteral("%1%2:%3").arg(row->getIsInstalled() ? "+" : "-").arg(row->getId()).arg(row->getOrder());
    return out.join(' ');
}

// Returns null for an id without a row. The callers use the result unchecked, so they ask for
// packs they have announced.
StickerConfigItemWidget *row(StickerConfigWidget *dialog, uint id)
{
    const QList<StickerConfigItemWidget *> rows = Access::rows(dialog);
    for (StickerConfigItemWidget *r : rows) {
        if (r->getId() == id)
            return r;
    }
    return nullptr;
}

// Takes the first push button that is not the move handle, so it relies on a row having no other
// push button ahead of the toggle.
QPushButton *toggle(StickerConfigItemWidget *row)
{
    for (QPushButton *button : row->findChildren<QPushButton *>()) {
        if (button->objectName() != QLatin1String("moveStickerButton"))
            return button;
    }
    return nullptr;
}

QPushButton *handle(StickerConfigItemWidget *row)
{
    return row->findChild<QPushButton *>(QStringLiteral("moveStickerButton"));
}

// Finds the button by its visible text. If no button reads "DONE" nothing is clicked, and the
// failure shows up in the caller's next check.
void pressDone(StickerConfigWidget *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("DONE"))
            button->click();
    }
}

} // namespace

class TestStickerConfig : public QObject
{
    Q_OBJECT
private slots:
    void rowsInstalledFirstByOrder();
    void doneSendsTheInstalledIdsInRowOrder();
    void movingARowByItsHandle();
    void savesThroughTheServer();
};

// Installed rows first, each group by order; a row shows its title as plain text and its
// sticker count.
void TestStickerConfig::rowsInstalledFirstByOrder()
{
    StickerConfigWidget dialog;
    // Sorting and updating must also work before any pack has been announced, when there are no
    // rows.
    dialog.resort();
    dialog.onStickersUpdated();
    QVERIFY(Access::rows(&dialog).isEmpty());

    dialog.onStickersInit(packs({pack(1, 1, true), pack(2, 0, false, 0, QString()), pack(3, 0, true, 3, "<i>T</i>")}));
    // Installed state outranks order: pack 2 has order 0 but stays below pack 1 with order 1,
    // because it is not installed.
    QCOMPARE(rowsText(&dialog), QString("+3:0 +1:1 -2:0"));
    QStringList labels;
    for (QLabel *label : row(&dialog, 3)->findChildren<QLabel *>())
        labels << label->text();
    QVERIFY(labels.contains("<i>T</i>"));
    QVERIFY(labels.contains("3 stickers"));
    QCOMPARE(row(&dialog, 3)->findChildren<QLabel *>().first()->textFormat(), Qt::PlainText);
    // No stickers: no icon, a count of 0, and no title without an English one.
    labels.clear();
    bool hasIcon = false;
    for (QLabel *label : row(&dialog, 2)->findChildren<QLabel *>()) {
        labels << label->text();
        hasIcon = hasIcon || !label->pixmap(Qt::ReturnByValue).isNull();
    }
    QVERIFY(!hasIcon);
    QCOMPARE(labels.filter("stickers"), QStringList{"0 stickers"});

    // A pack announced later gets its row, in its place; the others keep theirs.
    StickerConfigItemWidget *first = row(&dialog, 3);
    // Packs 3 and 4 share order 0, and the newcomer lands after the existing row. The pointer
    // comparison below proves that row 3 is the same widget and was not rebuilt.
    dialog.onStickersInit(packs({pack(1, 1, true), pack(2, 0, false), pack(3, 0, true), pack(4, 0, true)}));
    QCOMPARE(rowsText(&dialog), QString("+3:0 +4:0 +1:1 -2:0"));
    QCOMPARE(row(&dialog, 3), first);

    // Built from the announcement made before any account's packs were known.
    StickerConfigWidget early;
    early.onStickersInit({});
    QVERIFY(Access::rows(&early).isEmpty());
    early.onStickersInit(packs({pack(5, 1, true), pack(6, 0, false), pack(7, 0, true)}));
    QCOMPARE(rowsText(&early), QString("+7:0 +5:1 -6:0"));
}

void TestStickerConfig::doneSendsTheInstalledIdsInRowOrder()
{
    StickerConfigWidget dialog;
    QSignalSpy accepted(&dialog, &StickerConfigWidget::changesAccepted);
    dialog.onStickersInit(packs({pack(1, 1, true), pack(2, 0, false), pack(3, 0, true)}));
    dialog.show();
    // The rows read 3, 1, 2 before this click. Pack 2 is last and becomes installed, so its id
    // ends the list that is sent.
    toggle(row(&dialog, 2))->click();
    pressDone(&dialog);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(accepted.last().first().value<QList<quint32>>(), (QList<quint32>{3, 1, 2}));
    QVERIFY(!dialog.isVisible());

    // With everything switched off DONE still emits, carrying an empty list; otherwise the last
    // pack could not be removed. The clicks work although the dialog is hidden by now.
    toggle(row(&dialog, 1))->click();
    toggle(row(&dialog, 2))->click();
    toggle(row(&dialog, 3))->click();
    pressDone(&dialog);
    QCOMPARE(accepted.last().first().value<QList<quint32>>(), QList<quint32>());
}

// Holding the third row's handle over the first row's handle moves the third row to the top
// and swaps its order with the row now third; a title label is no target.
void TestStickerConfig::movingARowByItsHandle()
{
    StickerConfigWidget dialog;
    dialog.onStickersInit(packs({pack(1, 0, true), pack(2, 1, true), pack(3, 2, true)}));
    dialog.resize(400, 400);
    dialog.show();
    // The rows need real geometry before the drag, since the moves are aimed at widget centres.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(rowsText(&dialog), QString("+1:0 +2:1 +3:2"));

    // Sends the move to the dialog itself, in its own coordinates, so the dialog has to work out
    // which widget lies under the point. sendEvent returns after handling, so the rows can be
    // compared right away.
    auto moveOver = [&dialog](QWidget *target) {
        const QPoint at = target->mapTo(&dialog, target->rect().center());
        QMouseEvent move(QEvent::MouseMove, at, dialog.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
    };
    QTest::mousePress(handle(row(&dialog, 3)), Qt::LeftButton);
    moveOver(row(&dialog, 1)->findChildren<QLabel *>().first());
    QCOMPARE(rowsText(&dialog), QString("+1:0 +2:1 +3:2"));
    moveOver(handle(row(&dialog, 1)));
    // Row 3 had order 2 and row 2 had order 1. They trade these values, while row 1 keeps 0
    // although it is now second.
    QCOMPARE(rowsText(&dialog), QString("+3:1 +1:0 +2:2"));
    QTest::mouseRelease(handle(row(&dialog, 3)), Qt::LeftButton);
    // The event still claims a held left button, so this shows that the release ended the drag and
    // not the button state of the move.
    moveOver(handle(row(&dialog, 2)));
    QCOMPARE(rowsText(&dialog), QString("+3:1 +1:0 +2:2"));
}

// The dialog fed by the sticker manager: DONE goes to the stand-in server as
// "configure_stickers", whose answer installs the packs and reaches the rows; Escape puts
// the rows back to the manager's state.
void TestStickerConfig::savesThroughTheServer()
{
    // Removes sticker data left by an earlier run before the store and the manager start, so the
    // packs must come from the server.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/data").removeRecursively();
    StoreFixture fixture;
    QVERIFY(fixture.open());
    fixture.store()->saveAccount(QStringLiteral("alice"), userId, 1);
    StickerManager::resetForTesting();
    auto bed = std::make_unique<ProtocolTestBed>();
    StickerManager::setBaseUrl(QStringLiteral("https://127.0.0.1:%1/sticker").arg(bed->server().port()));
    // Replaces a real log-in: it ties the connection to user 7, for whom the server then looks up
    // the enabled packs.
    bed->server().registerAction("bind", [](RequestContext &context, const QJsonObject &) {
        context.state().part<ConnectionRegistry>().bind(context, userId, 1);
        return QJsonObject{{"bound", true}};
    });
    // The server's state is touched in its own thread. Both packs are published, but only pack 2
    // is enabled for the user, hence the first expected text "+2:0 -1:1".
    bed->server().runInServerThread([&] {
        StickerSite &site = bed->server().state().part<StickerSite>();
        for (quint32 id : {1u, 2u}) {
            StickerSite::Pack p;
            p.id = id;
            p.titles = QJsonObject{{"en", QStringLiteral("Pack %1").arg(id)}};
            p.stickerIds = {10, 11};
            p.icon = StickerFixtures::png(16);
            p.images = {{10, StickerFixtures::png(16)}, {11, StickerFixtures::png(16)}};
            site.publishPack(p);
        }
        site.configure(userId, {2});
    });
    QVERIFY(bed->connectManager());
    QVERIFY(!bed->sendAndWait(QJsonObject{{"action", "bind"}}).isEmpty());

    // Wired as the main window wires it.
    StickerConfigWidget dialog;
    NetworkManager *network = &bed->manager();
    StickerManager *stickers = StickerManager::instance();
    connect(&dialog, &StickerConfigWidget::changesAccepted, network, &NetworkManager::configureStickers,
            Qt::QueuedConnection);
    connect(network, &NetworkManager::stickersConfigured, &dialog, &StickerConfigWidget::onStickersUpdated);
    connect(stickers, &StickerManager::initFinished, &dialog, &StickerConfigWidget::onStickersInit,
            Qt::QueuedConnection);

    // Emitted by hand because the test binds the connection without logging in. The packs arrive
    // asynchronously, so the rows are polled.
    emit network->loginComplete(true);
    QTRY_COMPARE_WITH_TIMEOUT(rowsText(&dialog), QString("+2:0 -1:1"), waitMs);

    dialog.show();
    toggle(row(&dialog, 2))->click();
    // A toggle flips the sign but leaves the row in place.
    QCOMPARE(rowsText(&dialog), QString("-2:0 -1:1"));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(rowsText(&dialog), QString("+2:0 -1:1"));

    dialog.show();
    toggle(row(&dialog, 1))->click();
    pressDone(&dialog);
    // Checked in the order the change travels: the request, the manager's pack, the rows, and last
    // the server's own record. A failure thus points at the step that broke.
    const QJsonObject request = bed->server().log().waitForRequest("configure_stickers", waitMs);
    QCOMPARE(request.value("enabled_pack_ids").toArray(), (QJsonArray{2, 1}));
    // The null check comes first because the lookup is repeated while the answer is still on its
    // way.
    QTRY_VERIFY_WITH_TIMEOUT(stickers->getStickerPack(1) && stickers->getStickerPack(1)->enabled, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowsText(&dialog), QString("+2:0 +1:1"), waitMs);
    bool onServer = false;
    bed->server().runInServerThread([&] {
        onServer = bed->server().state().part<StickerSite>().enabledPacks(userId) == QList<quint32>{2, 1};
    });
    QVERIFY(onServer);

    // Tears down in reverse order of set-up: connection and server, then the sticker manager, then
    // the store. The network pointer leads into the bed and must not be used after this.
    bed.reset();
    StickerManager::resetForTesting();
    fixture.reset();
}

ZELVO_WIDGET_TEST_MAIN(TestStickerConfig)
#include "tst_stickerconfig.moc"
