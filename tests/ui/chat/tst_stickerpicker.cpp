#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "core/GlobalSettings.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/StickerManager.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/StickerFixtures.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomIconButton.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/StickerWidget.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>

using namespace ChatViewFixture;
using namespace StickerFixtures;

// The picker's parts, found among its children: one label, one button group, one stack.
class StickerWidgetTestAccess
{
public:
    static QButtonGroup *buttons(StickerWidget *w) { return w->findChild<QButtonGroup *>(); }
    static QStackedWidget *pages(StickerWidget *w) { return w->findChild<QStackedWidget *>(); }
    static QString header(StickerWidget *w) { return w->findChild<QLabel *>()->text(); }
    static QGridLayout *pageGrid(StickerWidget *w, int page)
    {
        return qobject_cast<QGridLayout *>(pages(w)->widget(page)->layout()->itemAt(0)->layout());
    }
    static QByteArray imageData(CustomIconButton *button) { return button->picture(); }
};
using Picker = StickerWidgetTestAccess;

namespace {

QSplitter *splitterOf(ChatWindow &window)
{
    return window.findChild<QSplitter *>(QStringLiteral("historySplitter"));
}

QList<uint> packIds(StickerWidget *w)
{
    QList<uint> ids;
    for (int i = 0; i < Picker::buttons(w)->buttons().size() - 1; ++i)
        ids << Picker::buttons(w)->button(i)->property("pack_id").toUInt();
    return ids;
}

// Column of every item of the grid, in order.
QList<int> columns(QGridLayout *grid)
{
    QList<int> list;
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        list << column;
    }
    return list;
}

QVariant currentPackSetting()
{
    QSettings settings(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("StickerWidget/CurrentPack"));
}

void setCurrentPack(const QVariant &value)
{
    QSettings settings(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    if (value.isValid())
        settings.setValue(QStringLiteral("StickerWidget/CurrentPack"), value);
    else
        settings.remove(QStringLiteral("StickerWidget/CurrentPack"));
}

} // namespace

class TestStickerPicker : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void noPacksLeavesTheSettingsButton();
    void packsByOrderWithoutDisabledOnes();
    void columnsFollowTheWidth();
    void currentPack_data();
    void currentPack();
    void choosingAndClosingInAChatWindow();
    void packsArrivingLaterShow();
    void closingKeepsTheNewestInView();
    void stickerPaths();
    void pictureScaledOnce();
};

void TestStickerPicker::cleanup()
{
    QFile::remove(GlobalSettings::getSettingsPath());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestStickerPicker::noPacksLeavesTheSettingsButton()
{
    StickerWidget picker;
    picker.addStickerPacks({});
    QCOMPARE(Picker::buttons(&picker)->buttons().size(), 1);
    QVERIFY(Picker::buttons(&picker)->button(0));
    QCOMPARE(Picker::pages(&picker)->count(), 0);
    QCOMPARE(Picker::header(&picker), QString());

    // The settings button reports a point and leaves the (absent) page alone.
    QSignalSpy settings(&picker, &StickerWidget::showSettings);
    Picker::buttons(&picker)->button(0)->click();
    QCOMPARE(settings.size(), 1);
}

void TestStickerPicker::packsByOrderWithoutDisabledOnes()
{
    StickerWidget picker;
    // Filled twice: the second build replaces the first.
    picker.addStickerPacks(packs({pack(1, 0, 1)}));
    picker.addStickerPacks(packs({pack(7, 2, 1, true, "Seven"), pack(5, 0, 2, true, "<b>Five</b>"),
                                  pack(6, 1, 3, true), pack(9, 3, 1, false, "Off")}));
    QCOMPARE(packIds(&picker), (QList<uint>{5, 6, 7}));
    QCOMPARE(Picker::pages(&picker)->count(), 3);
    QCOMPARE(Picker::pageGrid(&picker, 1)->count(), 3);
    QVERIFY(Picker::buttons(&picker)->button(0)->isChecked());
    QCOMPARE(Picker::header(&picker), QString("<b>Five</b>"));
    QCOMPARE(picker.findChild<QLabel *>("sticker")->textFormat(), Qt::PlainText);

    // A pack without an English title has an empty header; the settings button empties it
    // and keeps the page.
    Picker::buttons(&picker)->button(1)->click();
    QCOMPARE(Picker::pages(&picker)->currentIndex(), 1);
    QCOMPARE(Picker::header(&picker), QString());
    Picker::buttons(&picker)->button(2)->click();
    QCOMPARE(Picker::header(&picker), QString("Seven"));
    Picker::buttons(&picker)->button(3)->click();
    QVERIFY(Picker::buttons(&picker)->button(3)->isChecked());
    QCOMPARE(Picker::header(&picker), QString());
    QCOMPARE(Picker::pages(&picker)->currentIndex(), 2);
}

// A page is laid out width / 100 to a row when built and (width - 40) / 95 once reflowed;
// only the page shown is reflowed.
void TestStickerPicker::columnsFollowTheWidth()
{
    QWidget host;
    host.resize(500, 600);
    auto *picker = new StickerWidget(&host);
    picker->resize(500, 400);
    picker->addStickerPacks(packs({pack(1, 0, 9), pack(2, 1, 9)}));

    QCOMPARE(columns(Picker::pageGrid(picker, 0)), (QList<int>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
    QCOMPARE(columns(Picker::pageGrid(picker, 1)), (QList<int>{0, 1, 2, 3, 4, 0, 1, 2, 3}));
    QCOMPARE(Picker::pages(picker)->size(), QSize(505, 315));
    // The pages are wider than the panel, yet nothing scrolls sideways.
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(!picker->findChild<QScrollArea *>()->horizontalScrollBar()->isVisible());

    Picker::buttons(picker)->button(1)->click();
    QCOMPARE(columns(Picker::pageGrid(picker, 1)), (QList<int>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
}

void TestStickerPicker::currentPack_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("selected");
    QTest::newRow("pack 3") << QVariant(3u) << 1;
    QTest::newRow("missing") << QVariant() << 2;
    QTest::newRow("not installed") << QVariant(99u) << 2;
}

// Opening selects the remembered pack; a missing or stale one leaves the selection.
void TestStickerPicker::currentPack()
{
    QFETCH(QVariant, stored);
    QFETCH(int, selected);
    StickerWidget picker;
    picker.addStickerPacks(packs({pack(2, 0, 1), pack(3, 1, 1), pack(4, 2, 1)}));
    Picker::buttons(&picker)->button(2)->click();
    setCurrentPack(stored);
    picker.loadCurrentPack();
    QCOMPARE(Picker::pages(&picker)->currentIndex(), selected);
    QVERIFY(Picker::buttons(&picker)->button(selected)->isChecked());

    picker.saveCurrentPack(4);
    QCOMPARE(currentPackSetting(), QVariant(4u));
}

// A sticker closes the panel, sends its code and becomes the current pack; the close button
// sends nothing; reopening restores the panel's splitter layout; the window's slots open and
// close it.
void TestStickerPicker::choosingAndClosingInAChatWindow()
{
    RecordingChatWindowServices services;
    NativeProxyObject::overrideDarkMode(false);
    User::setMyId(5);
    ChatWindow window(makeChat(80, Chat::Active, false, {makeUser(9, "Anna")}));
    window.resize(400, 600);
    window.show();
    window.enableInput();
    QSignalSpy settingsAsked(&window, &ChatWindow::showStickerSettings);

    emit inputOf(&window)->smileClickled();
    StickerWidget *picker = window.findChild<StickerWidget *>();
    QVERIFY(picker && picker->isVisible());
    QVERIFY(!inputOf(&window)->isVisible());
    QCOMPARE(splitterOf(window)->property("color").toString(), QString("white"));
    picker->addStickerPacks(packs({pack(2, 0, 2), pack(3, 1, 9)}));
    Picker::buttons(picker)->button(1)->click();

    // The settings button is relayed by the window.
    Picker::buttons(picker)->button(2)->click();
    QCOMPARE(settingsAsked.size(), 1);

    splitterOf(window)->setSizes({150, 300});
    const QList<int> openSizes = splitterOf(window)->sizes();
    auto *sticker = qobject_cast<QPushButton *>(Picker::pageGrid(picker, 1)->itemAt(6)->widget());
    sticker->click();
    QCOMPARE(services.calls.filter("sendText"), QStringList{"sendText(80,**3-7**)"});
    QVERIFY(!picker->isVisible());
    QVERIFY(inputOf(&window)->isVisible());
    QCOMPARE(splitterOf(window)->property("color").toString(), QString());
    QCOMPARE(currentPackSetting(), QVariant(3u));

    emit inputOf(&window)->smileClickled();
    QCOMPARE(window.findChild<StickerWidget *>(), picker);
    QCOMPARE(splitterOf(window)->sizes(), openSizes);
    picker->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)->click();
    QVERIFY(!picker->isVisible());
    QVERIFY(inputOf(&window)->isVisible());
    QCOMPARE(services.calls.filter("sendText").size(), 1);

    // Nothing is sent while the chat cannot take messages.
    window.disableInput();
    emit inputOf(&window)->smileClickled();
    sticker->click();
    QCOMPARE(services.calls.filter("sendText").size(), 1);

    // The window's own slots open and close it, as the history view's clicks do.
    QVERIFY(QMetaObject::invokeMethod(&window, "showStickerWidget"));
    QVERIFY(picker->isVisible() && !inputOf(&window)->isVisible());
    QVERIFY(QMetaObject::invokeMethod(&window, "hideStickerWidget"));
    QVERIFY(!picker->isVisible() && inputOf(&window)->isVisible());
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

// A picker made before any pack was known shows the packs the sticker manager announces later.
void TestStickerPicker::packsArrivingLaterShow()
{
    StickerManager *manager = StickerManager::instance();
    QVERIFY(manager);
    QWidget host;
    host.resize(500, 400);
    auto *picker = new StickerWidget(&host);
    QCOMPARE(packIds(picker), QList<uint>());
    emit manager->initFinished(packs({pack(4, 0, 3)}));
    QTRY_COMPARE(packIds(picker), QList<uint>{4});
    emit manager->initFinished(packs({pack(4, 0, 3), pack(6, 1, 2)}));
    QTRY_COMPARE(packIds(picker), (QList<uint>{4, 6}));
    QCOMPARE(Picker::pages(picker)->count(), 2);
}

// A history shown at its newest message stays there when the picker has been open: the next
// message is in sight.
void TestStickerPicker::closingKeepsTheNewestInView()
{
    RecordingChatWindowServices services;
    NativeProxyObject::overrideDarkMode(false);
    User::setMyId(5);
    ChatWindow window(makeChat(80, Chat::Active, false, {makeUser(9, "Anna")}));
    window.resize(400, 600);
    window.show();
    QVERIFY(QTest::qWaitFor([&] { return pageReady(&window); }, 10000));
    window.enableInput();
    const QDateTime now = QDateTime::currentDateTime();
    QList<QSharedPointer<Message>> page;
    for (quint64 id = 60; id >= 1; --id)
        page << makeMessage({id, 100 + id, 9, now, Message::Read, "line " + QByteArray::number(id)});
    window.setHistory(page, false);
    const auto atEnd = [&window] {
        return js(&window, QStringLiteral("getScrollTop() + getClientHeight() + 2 >= getScrollHeight()")).toBool();
    };
    QTRY_VERIFY(atEnd());
    QTRY_VERIFY(js(&window, QStringLiteral("getScrollTop()")).toInt() > 0);
    // The page sees the history pane shrink and grow back, and has handled each resize.
    const auto handledHeight = [&window] {
        return js(&window, QStringLiteral("oldpageHeight === window.innerHeight ? oldpageHeight : -1")).toInt();
    };
    const int fullHeight = js(&window, QStringLiteral("window.innerHeight")).toInt();

    emit inputOf(&window)->smileClickled();
    QTRY_VERIFY(handledHeight() > 0 && handledHeight() < fullHeight);
    window.findChild<StickerWidget *>()->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)->click();
    QTRY_COMPARE(handledHeight(), fullHeight);
    window.addMessage(makeMessage({61, 161, 9, now, Message::Read, "after the picker"}));
    QTRY_VERIFY(atEnd());
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

// A downloaded sticker is its cache file with its code; one not yet downloaded its address;
// an unknown one the server's sticker address.
void TestStickerPicker::stickerPaths()
{
    StoreFixture store;
    QVERIFY(store.open());
    store.store()->saveAccount(QStringLiteral("alice"), 7, 1);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/data/3";
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    for (const QString &name : {QStringLiteral("title.png"), QStringLiteral("7.png")}) {
        QFile file(data + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(4));
    }
    // Nothing listens there: the missing image fails at once.
    StickerManager::setBaseUrl(QStringLiteral("https://127.0.0.1:1/sticker"));
    StickerManager *manager = StickerManager::instance();
    QSignalSpy finished(manager, &StickerManager::initFinished);
    const QJsonObject config{{"stickers", QJsonArray{QJsonObject{{"pack_id", 3}, {"enabled", true},
                                                                 {"title", QJsonObject{{"en", "Three"}}},
                                                                 {"sticker_ids", QJsonArray{7, 8}}}}},
                             {"last_updated", 1}};
    QMetaObject::invokeMethod(manager, "onConfigReceived", Qt::QueuedConnection, Q_ARG(QJsonObject, config));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);

    RecordingChatWindowServices services;
    ChatWindow window(makeChat(81, Chat::Active, false, {makeUser(9)}));
    const QString cached = window.getStickerPath("3", "7");
    QVERIFY2(cached.startsWith("file:///") && cached.endsWith("?stickertext=3-7"), qPrintable(cached));
    QCOMPARE(QUrl(cached).toLocalFile(), QFileInfo(data + "/7.png").absoluteFilePath());
    QCOMPARE(window.getStickerPath("3", "8"), QString("https://127.0.0.1:1/sticker/3/8"));
    QCOMPARE(window.getStickerPath("12", "5"), QString("https://127.0.0.1:1/sticker/12/5"));
    QCOMPARE(window.getStickerPath("3", "9"), QString("https://127.0.0.1:1/sticker/3/9"));

    StickerManager::resetForTesting();
    store.reset();
}

// The picture is drawn fitted into the button's picture size, and scaled only once.
void TestStickerPicker::pictureScaledOnce()
{
    CustomIconButton button(png(200), QSize(90, 90));
    button.resize(95, 95);
    button.grab();
    const QByteArray first = Picker::imageData(&button);
    QCOMPARE(QImage::fromData(first, "PNG").size(), QSize(90, 90) * button.devicePixelRatioF());
    button.grab();
    QCOMPARE(Picker::imageData(&button), first);
}

ZELVO_WIDGET_TEST_MAIN(TestStickerPicker)
#include "tst_stickerpicker.moc"
