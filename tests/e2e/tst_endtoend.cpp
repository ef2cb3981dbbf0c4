// Three real clients and a second device of one user, each with a home of its own, used
// the way people use them: under an X server (xvfb-run), driven with xdotool, watched
// through the stand-in server's frame log and screenshots of their windows. The steps
// build on each other and run in order; after a failed step the rest is skipped.
// Screenshots and the clients' output stay in the build folder (e2e-screens); a failure
// names its step and the last screenshot taken.
#include "tests/e2e/ClientDesk.h"
#include "tests/e2e/EndToEndSteps.h"
#include "tests/e2e/StallRecord.h"
#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/LogSecrets.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "RecordingChatWindowServices.h"
#include "ChatViewFixture.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/LogReports.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/StickerWidget.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PinWidget.h"
#include "ui/main/ReportDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>
#include <QWebView>
#include <QStackedWidget>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

const QString alice = QStringLiteral("alice_e2e");
const QString bob = QStringLiteral("bob_e2e");
const QString carol = QStringLiteral("carol_e2e");
const QString nickname = QStringLiteral("Alice Liddell");
const QString password = QStringLiteral("correct horse battery");
const QString pin = QStringLiteral("4821");
// Key generation (Argon2i, RSA-4096; about 10 s of CPU a sign-up, three at once here) on a loaded
// machine.
const int signUpMs = 300000;
const int answerMs = 20000;

// Where each copy's windows go (their frames' top left): apart, so that a click never lands in
// another's window.
const QPoint aliceMain(0, 0);
const QPoint aliceChat(230, 0);
const QPoint bobMain(700, 0);
const QPoint bobChat(930, 0);
const QPoint secondMain(0, 640);
const QPoint carolMain(700, 640);
const QPoint carolChat(930, 640);
const QPoint aliceSecondChat(230, 640);

// The size of a client's window, for its twin.
QSize sizeOf(const QString &window)
{
    return DesktopDriver::geometryOf(window).size();
}

// A text of many numbered lines, taller than a chat window.
QString tallText(const QString &who)
{
    QStringList lines;
    for (int i = 1; i <= 45; ++i)
        lines << QStringLiteral("%1 line %2").arg(who).arg(i, 2, 10, QLatin1Char('0'));
    return lines.join(QLatin1Char('\n'));
}

// count emoji sequences that each take the font's colour glyphs and shaping: flags, skin-toned
// hands and faces, and families joined with zero-width joiners; twenty to a line.
QString emojiSequences(int count)
{
    const auto text = [](std::initializer_list<uint> codes) {
        QString sequence;
        for (const uint code : codes)
            sequence += QString::fromUcs4(&code, 1);
        return sequence;
    };
    const auto flag = [&](char a, char b) { return text({0x1F1E6u + uint(a - 'A'), 0x1F1E6u + uint(b - 'A')}); };
    const QStringList shapes{
        flag('D', 'E'), text({0x1F44Du, 0x1F3FDu}), text({0x1F468u, 0x200Du, 0x1F469u, 0x200Du, 0x1F467u, 0x200Du, 0x1F466u}),
        flag('J', 'P'), text({0x1F44Bu, 0x1F3FFu}), text({0x1F469u, 0x200Du, 0x1F469u, 0x200Du, 0x1F466u}),
        flag('B', 'R'), text({0x1F9D1u, 0x1F3FBu}), text({0x1F468u, 0x200Du, 0x1F468u, 0x200Du, 0x1F467u, 0x200Du, 0x1F467u}),
        flag('K', 'E'), text({0x1F64Cu, 0x1F3FEu}), text({0x1F3F3u, 0xFE0Fu, 0x200Du, 0x1F308u}),
    };
    QString result;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            result += i % 20 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
        result += shapes.at(i % shapes.size());
    }
    return result;
}

// The OK button of a dialog's button box.
QWidget *okButton(QWidget *dialog)
{
    auto *box = dialog->findChild<QDialogButtonBox *>();
    return box ? box->button(QDialogButtonBox::Ok) : nullptr;
}

// A window of the test program that takes what is dropped on it, as another program a user
// drags a link out to would.
class DropBox : public QWidget
{
public:
    DropBox()
    {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("drop box"));
        resize(160, 160);
    }
    // The "text/uri-list" of the last drop; empty while none came.
    QByteArray uriList;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent *event) override
    {
        uriList = event->mimeData()->data(QStringLiteral("text/uri-list"));
        event->acceptProposedAction();
    }
};


} // namespace

class TestEndToEnd : public EndToEndSteps
{
    Q_OBJECT

private:
    // --- Steps ---

    // Picks an entry of a menu in the main window's menu bar: a click on the menu's title,
    // then one on the entry in the menu that opened.
    bool pickMenuEntry(ClientProcess &client, const QString &title, const QString &entry)
    {
        return desk->pickMenuEntry(client, title, entry);
    }

    // Opens a popup with a click at opener in the window, then clicks the entry at entrySpot
    // (in the popup's coordinates); true once the popup has gone.
    bool pickInPopup(ClientProcess &client, const QString &window, const QPoint &opener, const QPoint &entrySpot,
                     const QString &name)
    {
        const QString popup = ClientDesk::openPopup(client.pid(), window, opener);
        if (popup.isEmpty())
            return false;
        shot(popup, name);
        return ClientDesk::clickPopupEntry(client.pid(), popup, entrySpot);
    }

    // A new visible window of the process, not among before.
    static QString newWindow(qint64 pid, const QStringList &before, int timeoutMs)
    {
        return ClientDesk::newWindow(pid, before, timeoutMs);
    }

    // On the PIN page: the PIN and the unlock button; true once the request with it came
    // (a new device signs in with it, a known one authorizes).
    bool unlockWithPin(ClientProcess &client, const QString &action = QStringLiteral("authorize"))
    {
        const QString window = client.mainWindow;
        const QPoint pinEdit = desk->mainWindowSpot(window, MainWindow::PinPage, [](MainWindow &twinWindow) {
            return twinWindow.getPinWidget()->findChild<QWidget *>(QStringLiteral("pinEdit"));
        });
        const QPoint unlock = desk->mainWindowSpot(window, MainWindow::PinPage, [](MainWindow &twinWindow) {
            return twinWindow.getPinWidget()->findChild<QWidget *>(QStringLiteral("loginButton"));
        });
        const int sent = desk->requestsOf(0, action).size();
        return DesktopDriver::retry(
            [&] {
                DesktopDriver::click(window, pinEdit);
                DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                DesktopDriver::type(window, pin);
                DesktopDriver::click(window, unlock);
            },
            [&] {
                return !desk->waitForRequest(0, action, 0, sent, [](const QJsonObject &frame) {
                            return frame.value("pin").toString() == pin;
                        }).isEmpty();
            },
            3, 8000);
    }

    // A twin chat window of a one-to-one chat in the status, at the size of the real one.
    QPoint chatWindowSpot(const QString &window, const QString &peer, Chat::Status status, const QString &buttonText)
    {
        return chatWindowSpot(window, peer, status,
                              [&](ChatWindow &twin) { return ClientDesk::buttonWithText(&twin, buttonText); });
    }

    QPoint chatWindowSpot(const QString &window, const QString &peer, Chat::Status status,
                          const std::function<QWidget *(ChatWindow &)> &part)
    {
        const QRect place = chatWindowPlace(window, peer, status, part);
        return place.isValid() ? place.center() : QPoint(-1, -1);
    }

    QRect chatWindowPlace(const QString &window, const QString &peer, Chat::Status status,
                          const std::function<QWidget *(ChatWindow &)> &part)
    {
        return desk->chatWindowPlace(window, peer, status, part);
    }

    // On the main page: the peer's login in the search line, Return to ask the server, Return
    // again to open the found user's chat; its window, moved to place (empty when none came).
    QString openChatBySearch(ClientProcess &client, quint32 user, const QString &peer, const QPoint &place)
    {
        const QString window = client.mainWindow;
        const int searches = desk->requestsOf(user, QStringLiteral("search_users")).size();
        const QPoint search = desk->mainWindowSpot(window, MainWindow::MainPage,
                                                   [](MainWindow &twin) { return twin.getSearchLine(); });
        DesktopDriver::click(window, search);
        DesktopDriver::type(window, peer);
        DesktopDriver::keys(window, {"Return"});
        if (desk->waitForRequest(user, QStringLiteral("search_users"), answerMs, searches).isEmpty())
            return {};
        QTest::qWait(500);
        shot(window, client.name() + "-search-result");
        if (!DesktopDriver::retry([&] { DesktopDriver::keys(window, {"Return"}); },
                                  [&] { return !DesktopDriver::windowNamed(client.pid(), peer).isEmpty(); }, 3, 4000))
            return {};
        const QString chatWindow = DesktopDriver::windowNamed(client.pid(), peer);
        DesktopDriver::move(chatWindow, place);
        QTest::qWait(300);
        return chatWindow;
    }

    // The "Add user to contact list" button of a chat window (a request, or the answer to
    // one); true once the user's next add_contact came.
    bool pressAddButton(const QString &window, const QString &peer, Chat::Status status, quint32 user)
    {
        const QPoint add = chatWindowSpot(window, peer, status, QStringLiteral("Add user to contact list"));
        if (add.x() < 0)
            return false;
        const int sent = desk->requestsOf(user, QStringLiteral("add_contact")).size();
        return DesktopDriver::retry([&] { DesktopDriver::click(window, add); },
                                    [&] { return desk->requestsOf(user, QStringLiteral("add_contact")).size() > sent; },
                                    3, 5000);
    }

    // Writes text into the chat window's input box (pasted when it has several lines) and
    // sends it; true once the user's next send_message came.
    bool sendText(const QString &window, quint32 user, const QString &text)
    {
        const int sent = desk->requestsOf(user, QStringLiteral("send_message")).size();
        // The input box unlocks once the peer's keys are in: write until the message goes.
        return DesktopDriver::retry(
            [&] {
                DesktopDriver::click(window, inputSpot(window));
                DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                if (text.contains(QLatin1Char('\n'))) {
                    QGuiApplication::clipboard()->setText(text);
                    QTest::qWait(200);
                    DesktopDriver::keys(window, {"ctrl+v"});
                } else {
                    DesktopDriver::type(window, text);
                }
                DesktopDriver::keys(window, {"Return"});
            },
            [&] { return desk->requestsOf(user, QStringLiteral("send_message")).size() > sent; }, 4, 5000);
    }

    // Where the history of a one-to-one chat window begins: below its header, as a twin at the
    // window's size has it (the header is as high as its font needs).
    int historyTop(const QString &window)
    {
        const QSharedPointer<Chat> chat =
            ChatViewFixture::makeChat(77, Chat::Active, false, {ChatViewFixture::makeUser(77, QStringLiteral("peer"))});
        ChatWindow twin(chat);
        twin.updateChatData();
        DesktopDriver::layOutTwin(&twin, sizeOf(window));
        const int top = twin.findChild<QWidget *>(QStringLiteral("headerChatWidget"))->geometry().bottom() + 1;
        twin.hide();
        return top;
    }

    // Selects the whole history of a chat window with the mouse and copies it; the text,
    // read from the clipboard the window filled.
    QString copiedHistory(const QString &window)
    {
        return desk->copiedHistory(window, step.section(QLatin1Char(' '), 0, 0) + QStringLiteral("-selected"));
    }

    // Files and stickers go to the stand-in server's port in place of 443.
    void reachFilesAtTheServer(ClientProcess &client, const QString &preload)
    {
        client.setEnvironment(QStringLiteral("LD_PRELOAD"), preload);
        client.setEnvironment(QStringLiteral("ZELVO_E2E_HTTPS_PORT"), QString::number(server->port()));
        // A sanitizer's runtime must come first otherwise; the shims need none.
        client.setEnvironment(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    }

    // "Send bug report" from the menu, the comment typed and OK; the report that reached the
    // server's "/logs" next. False when none came.
    bool sendProblemReport(ClientProcess &client, const QString &comment, LogReports::Report *report)
    {
        const int before = desk->problemReports().size();
        if (!pickMenuEntry(client, QStringLiteral("Zelvo"), QStringLiteral("Send bug report")))
            return false;
        const QString dialog = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("Report the bug"), answerMs);
        if (dialog.isEmpty())
            return false;
        QPoint ok;
        {
            ReportDialog twinDialog;
            DesktopDriver::layOutTwin(&twinDialog, sizeOf(dialog));
            ok = DesktopDriver::spotOf(okButton(&twinDialog));
            twinDialog.hide();
        }
        DesktopDriver::type(dialog, comment);
        shot(dialog, "report");
        shotScreen("report");
        DesktopDriver::click(dialog, ok);
        QList<LogReports::Report> reports;
        if (!QTest::qWaitFor([&] { return (reports = desk->problemReports()).size() > before; }, answerMs))
            return false;
        *report = reports.at(before);
        return true;
    }

    // Pastes a uri-list (files, or a sticker's code) into the history of a chat window, not
    // its input box, which would take the text only; true once the user's next send_message
    // came (a file's goes once its upload is done).
    bool pasteIntoHistory(const QString &window, quint32 user, const QByteArray &uriList)
    {
        const int historyY = historyTop(window) + 4;
        const int before = desk->requestsOf(user, QStringLiteral("send_message")).size();
        return DesktopDriver::retry(
            [&] {
                auto *data = new QMimeData;
                data->setData(QStringLiteral("text/uri-list"), uriList);
                QGuiApplication::clipboard()->setMimeData(data);
                QTest::qWait(200);
                DesktopDriver::focus(window);
                DesktopDriver::click(window, QPoint(3, historyY));
                DesktopDriver::keys(window, {"ctrl+v"});
            },
            [&] { return desk->requestsOf(user, QStringLiteral("send_message")).size() > before; }, 3, 8000);
    }

    // Where a part of the newest message, which the peer sent, lies in a one-to-one chat window
    // that follows its newest message, in the window's coordinates: a twin at the window's size
    // whose history, taller than the view, ends in such a message (local id newestId), and
    // part, a script expression for the element. Invalid when the twin's page did not come.
    static constexpr quint64 newestId = 41;
    static constexpr uint twinPeerId = 77;
    QRect newestMessagePlace(const QString &window, const QString &peer, const QSharedPointer<Message> &newest,
                             const QString &part)
    {
        const QSharedPointer<User> user = ChatViewFixture::makeUser(twinPeerId, peer);
        ChatWindow twin(ChatViewFixture::makeChat(twinPeerId, Chat::Active, false, {user}));
        twin.updateChatData();
        DesktopDriver::layOutTwin(&twin, sizeOf(window));
        QRect place;
        if (QTest::qWaitFor([&] { return ChatViewFixture::pageReady(&twin); }, 10000)) {
            twin.setHistory({}, false);
            for (quint64 id = 1; id < newestId; ++id)
                twin.addMessage(ChatViewFixture::makeMessage({id, id, twinPeerId, {}, Message::Read, {}, false}), false);
            twin.addMessage(newest, false);
            const QString script = QStringLiteral(
                "(function() { var part = %1;"
                " if (!part) return [];"
                " window.scrollTo(0, document.body.scrollHeight);"
                " var r = part.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()")
                                       .arg(part);
            QVariantList box;
            if (QTest::qWaitFor([&] { return (box = ChatViewFixture::js(&twin, script).toList()).size() == 4; }, 5000)) {
                const QWidget *view = twin.findChild<QWebView *>();
                place = QRect(view->mapTo(&twin, QPoint(box.at(0).toInt(), box.at(1).toInt())),
                              QSize(box.at(2).toInt(), box.at(3).toInt()));
            }
        }
        twin.hide();
        return place;
    }

    // The name of the newest message, the peer's file named name.
    QRect newestFileLinkPlace(const QString &window, const QString &peer, const QString &name)
    {
        return newestMessagePlace(
            window, peer,
            ChatViewFixture::makeFileMessage(newestId, newestId, twinPeerId, QDateTime::currentDateTime(), name),
            QStringLiteral("document.querySelector('#f%1 .file span')").arg(newestId));
    }

    // The first link of the newest message, the peer's text.
    QRect newestTextLinkPlace(const QString &window, const QString &peer, const QString &text)
    {
        return newestMessagePlace(
            window, peer,
            ChatViewFixture::makeMessage({newestId, newestId, twinPeerId, QDateTime::currentDateTime(), Message::Read,
                                          text.toUtf8(), false}),
            QStringLiteral("document.getElementById('%1').querySelector('a.link')").arg(newestId));
    }

    // Drags what lies at spot in the window (a link) out to a window of the test program and
    // drops it there, as a user drags a link to another program; the "text/uri-list" it took,
    // empty when nothing came.
    QByteArray dragOut(const QString &window, const QPoint &spot)
    {
        DropBox box;
        box.move(1420, 420);
        box.show();
        if (!QTest::qWaitForWindowExposed(&box))
            return {};
        const QPoint target = box.mapToGlobal(box.rect().center());
        DesktopDriver::retry(
            [&] {
                DesktopDriver::raise(window);
                DesktopDriver::pointTo(window, spot);
                QTest::qWait(100);
                DesktopDriver::xdotool({"mousedown", "1"});
                // Past the distance that starts a drag, then over to the box in a few moves.
                for (int i = 1; i <= 3; ++i) {
                    DesktopDriver::pointTo(window, spot + QPoint(6 * i, 0));
                    QTest::qWait(50);
                }
                const QPoint from = DesktopDriver::geometryOf(window).topLeft() + spot;
                for (int i = 1; i <= 6; ++i) {
                    DesktopDriver::pointTo(from + (target - from) * i / 6);
                    QTest::qWait(80);
                }
                QTest::qWait(300);
                DesktopDriver::xdotool({"mouseup", "1"});
            },
            [&] { return !box.uriList.isEmpty(); }, 3, 3000);
        box.hide();
        return box.uriList;
    }

    std::unique_ptr<ClientDesk> desk;
    QPoint inputSpot(const QString &window) { return ClientDesk::inputSpot(window); }

    std::unique_ptr<TestServer> server;
    // Alice's chat with Bob as copied from its window.
    QString aliceHistory;
    RecordingChatWindowServices twinServices;
    std::unique_ptr<ClientProcess> a;
    std::unique_ptr<ClientProcess> b;
    std::unique_ptr<ClientProcess> c;
    quint32 aliceId = 0;
    quint32 bobId = 0;
    quint32 carolId = 0;
    QString aliceChatWindow;
    QString aliceCarolWindow;
    QString carolChatWindow;
    QString bobDownloads;
    QString bobChatWindow;
    bool pinSet = false;
    // Carol's command line beyond -t.
    const QStringList carolArguments{QStringLiteral("--clear")};
    // Alice's stall probe, from her restart on.
    QString aliceProbe;
    // Where the stand-in for the desktop's opener notes what Alice's client opened.
    QString openedRecord;

private slots:
    void initTestCase()
    {
        const QString devCa = QStringLiteral(ZELVO_DEV_CA_DIR);
        // The screenshots and the clients' output of this run only.
        prepareDesktop(ClientProcess::outputFolder(), devCa);
        if (!missing.isEmpty())
            return;
        QString error;
        ChatWindowServices::setInstanceForTesting(&twinServices);

        ServerOptions options;
        options.certPath = devCa + QStringLiteral("/server.pem");
        options.keyPath = devCa + QStringLiteral("/server.key");
        server = std::make_unique<TestServer>(options);
        registerProtocolActions(*server);
        QVERIFY2(server->start(&error), qPrintable(error));
        desk = std::make_unique<ClientDesk>(*server, driver);

        a = std::make_unique<ClientProcess>(QStringLiteral("alice"), QStringLiteral(ZELVO_BINARY));
        b = std::make_unique<ClientProcess>(QStringLiteral("bob"), QStringLiteral(ZELVO_BINARY));
        c = std::make_unique<ClientProcess>(QStringLiteral("carol"), QStringLiteral(ZELVO_BINARY));
        QVERIFY(a->isValid() && b->isValid() && c->isValid());
        for (ClientProcess *client : {a.get(), b.get(), c.get()})
            reachFilesAtTheServer(*client, QStringLiteral(ZELVO_E2E_PORT_SHIM));
        // Bob takes files in without asking, into a folder of his home.
        bobDownloads = b->homePath() + QStringLiteral("/downloads");
        QVERIFY(QDir().mkpath(bobDownloads));
        QSettings bobSettings(b->dataPath() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        bobSettings.setValue(QStringLiteral("fFilesAutoload"), true);
        bobSettings.setValue(QStringLiteral("downloadPath"), bobDownloads);
        // His problem report carries a log too.
        bobSettings.setValue(QStringLiteral("writeDebugLogs"), true);
        bobSettings.sync();
        QCOMPARE(bobSettings.status(), QSettings::NoError);
        // Alice opens a file: an opener that notes what it was given stands in for the desktop's.
        const QString bin = a->homePath() + QStringLiteral("/bin");
        openedRecord = a->homePath() + QStringLiteral("/opened.txt");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(TestSupport::writeFile(bin + QStringLiteral("/xdg-open"),
                                       "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(openedRecord) + "'\n"));
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        a->setEnvironment(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    }

    void cleanupTestCase()
    {
        a.reset();
        b.reset();
        c.reset();
        desk.reset();
        server.reset();
        ChatWindowServices::setInstanceForTesting(nullptr);
    }

    void signUpBoth()
    {
        BEGIN_STEP("1 sign-up");
        STEP_CHECK(desk->startClient(*a, aliceMain), "Alice's window did not come up");
        STEP_CHECK(desk->startClient(*b, bobMain), "Bob's window did not come up");
        // Carol's command line holds more than -t: a language change must keep all of it.
        STEP_CHECK(desk->startClient(*c, carolMain, 20000, carolArguments), "Carol's window did not come up");
        STEP_CHECK(desk->signUp(*a, alice, password), "Alice's sign_up did not come");
        STEP_CHECK(desk->signUp(*b, bob, password), "Bob's sign_up did not come");
        STEP_CHECK(desk->signUp(*c, carol, password), "Carol's sign_up did not come");
        // Keys are made and uploaded, then each asks for its contact list.
        STEP_CHECK(QTest::qWaitFor([&] {
                       return (aliceId = desk->userIdOf(alice)) != 0 && (bobId = desk->userIdOf(bob)) != 0
                              && (carolId = desk->userIdOf(carol)) != 0;
                   }, answerMs),
                   "the server has no accounts for them");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Alice never asked for her contact list");
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Bob never asked for his contact list");
        STEP_CHECK(!desk->waitForRequest(carolId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Carol never asked for her contact list");
        QTest::qWait(300);
        shot(a->mainWindow, "alice-contact-list");
        shot(b->mainWindow, "bob-contact-list");
        shotScreen("signed-up");
    }

    void findAndAddContact()
    {
        BEGIN_STEP("2 contact search and request");
        aliceChatWindow = openChatBySearch(*a, aliceId, bob, aliceChat);
        STEP_CHECK(!aliceChatWindow.isEmpty(), "no chat window with Bob opened");
        shot(aliceChatWindow, "alice-chat-not-contact");
        STEP_CHECK(pressAddButton(aliceChatWindow, bob, Chat::Initial, aliceId), "no add_contact came from Alice");

        // Bob gets the request: its chat window comes up by itself.
        bobChatWindow = desk->chatWindowWhenItComes(*b, alice, bobChat, answerMs);
        STEP_CHECK(!bobChatWindow.isEmpty(), "Bob has no chat window with Alice's request");
        shot(bobChatWindow, "bob-request");
        STEP_CHECK(pressAddButton(bobChatWindow, alice, Chat::IncomingRequest, bobId),
                   "Bob did not accept (no add_contact from him)");
        QTest::qWait(1000);
        shot(aliceChatWindow, "alice-chat-contact");
        shot(bobChatWindow, "bob-chat-contact");
    }

    void thirdUserAsks()
    {
        BEGIN_STEP("2b a third user asks");
        carolChatWindow = openChatBySearch(*c, carolId, alice, carolChat);
        STEP_CHECK(!carolChatWindow.isEmpty(), "no chat window with Alice opened at Carol's");
        STEP_CHECK(pressAddButton(carolChatWindow, alice, Chat::Initial, carolId), "no add_contact came from Carol");
        // Alice's second chat window comes up with the request.
        aliceCarolWindow = desk->chatWindowWhenItComes(*a, carol, aliceSecondChat, answerMs);
        STEP_CHECK(!aliceCarolWindow.isEmpty(), "Alice has no chat window with Carol's request");
        STEP_CHECK(pressAddButton(aliceCarolWindow, carol, Chat::IncomingRequest, aliceId),
                   "Alice did not accept (no add_contact from her)");
        QTest::qWait(1000);
        shot(aliceCarolWindow, "alice-chat-with-carol");
        shotScreen("chats");
    }

    void textAndReadMarks()
    {
        BEGIN_STEP("3 text, reply and read marks");
        const QString hello = QStringLiteral("Hello Bob, this is Alice");
        const QString reply = QStringLiteral("Hi Alice, Bob here");
        STEP_CHECK(sendText(aliceChatWindow, aliceId, hello), "Alice's text was not sent");
        // Bob's open window takes it in and, active, reports it read.
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_delivered"), answerMs).isEmpty(),
                   "Bob did not report the text delivered");
        // Alice's window before Bob has read it: the read mark must change it.
        QTest::qWait(700);
        const QImage beforeRead = DesktopDriver::grab(aliceChatWindow);
        DesktopDriver::focus(bobChatWindow);
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_read"), answerMs).isEmpty(),
                   "Bob did not report Alice's text read");
        STEP_CHECK(DesktopDriver::waitForChange(aliceChatWindow, beforeRead, answerMs),
                   "the read mark did not show in Alice's window");
        shot(aliceChatWindow, "alice-read-mark");
        shot(bobChatWindow, "bob-received");
        const QString bobSees = copiedHistory(bobChatWindow);
        STEP_CHECK(bobSees.contains(hello), qPrintable("Bob's window does not show the text; it shows: " + bobSees));
        // The text's sound went to the desktop's sound server.
        if (DesktopDriver::hasSoundServer())
            STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::soundServerClients().contains(b->pid()); }, answerMs),
                       "Bob's client played no sound through the sound server");

        STEP_CHECK(sendText(bobChatWindow, bobId, reply), "Bob's reply was not sent");
        DesktopDriver::focus(aliceChatWindow);
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("set_messages_read"), answerMs).isEmpty(),
                   "Alice did not report Bob's reply read");
        QTest::qWait(800);
        shot(aliceChatWindow, "alice-both-texts");
        const QString aliceSees = copiedHistory(aliceChatWindow);
        STEP_CHECK(aliceSees.contains(hello) && aliceSees.contains(reply),
                   qPrintable("Alice's window does not show both texts; it shows: " + aliceSees));
        aliceHistory = aliceSees;
    }

    void settingsOnANewAccount()
    {
        BEGIN_STEP("3b settings on a new account");
        // Alice has chosen no download folder: OK must take the new nickname all the same.
        ClientProcess &client = *a;
        const QPoint away(1590, 1190);
        const QRect profile = [&] {
            const QWidget *button = desk->mainTwin(client.mainWindow, MainWindow::MainPage)
                                        .findChild<QWidget *>(QStringLiteral("profileButton"));
            return QRect(button->mapTo(button->window(), QPoint(0, 0)), button->size());
        }();
        DesktopDriver::pointTo(away);
        QTest::qWait(200);
        const QImage oldName = DesktopDriver::grab(client.mainWindow).copy(profile);
        STEP_CHECK(pickMenuEntry(client, QStringLiteral("Settings"), QStringLiteral("Settings")),
                   "the Settings menu entry could not be picked");
        const QString settingsTitle = QStringLiteral("Settings");
        const QString settings = DesktopDriver::waitForWindow(client.pid(), settingsTitle, answerMs);
        STEP_CHECK(!settings.isEmpty(), "no settings window came up");
        QPoint nicknameEdit;
        QPoint debugLogs;
        QPoint ok;
        {
            SettingsDialog twinDialog;
            DesktopDriver::layOutTwin(&twinDialog, sizeOf(settings));
            nicknameEdit = DesktopDriver::spotOf(twinDialog.findChild<QLineEdit *>(QStringLiteral("nicknameEdit")));
            debugLogs = DesktopDriver::spotOf(ClientDesk::buttonWithText(&twinDialog, QStringLiteral("Write debug information")));
            ok = DesktopDriver::spotOf(okButton(&twinDialog));
            twinDialog.hide();
        }
        shotScreen("settings");
        DesktopDriver::click(settings, nicknameEdit);
        DesktopDriver::keys(settings, {"ctrl+a", "BackSpace"});
        DesktopDriver::type(settings, nickname);
        // The problem report of a later step carries the log.
        DesktopDriver::click(settings, debugLogs);
        shot(settings, "nickname-typed");
        const QStringList withSettings = DesktopDriver::visibleWindows(client.pid());
        const int sent = desk->requestsOf(aliceId, QStringLiteral("set_nickname")).size();
        DesktopDriver::click(settings, ok);
        const QJsonObject request = desk->waitForRequest(aliceId, QStringLiteral("set_nickname"), answerMs, sent);
        if (request.isEmpty()) {
            const QString question = newWindow(client.pid(), withSettings, 0);
            if (!question.isEmpty())
                shot(question, "question");
        }
        STEP_CHECK(!request.isEmpty(), "no set_nickname came from the settings window");
        STEP_CHECK(request.value("nickname").toString() == nickname, "set_nickname carries another nickname");
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::windowNamed(client.pid(), settingsTitle).isEmpty(); },
                                   5000),
                   "the settings window did not close");
        // The server's answer renames the own profile button.
        DesktopDriver::pointTo(away);
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::grab(client.mainWindow).copy(profile) != oldName; },
                                   answerMs),
                   "the profile button still shows the old name");
        shot(client.mainWindow, "alice-renamed");
        // Bob's chat window takes the new name as its title.
        STEP_CHECK(!DesktopDriver::waitForWindow(b->pid(), nickname, answerMs).isEmpty(),
                   "Bob's chat window did not take Alice's new name");
        shot(bobChatWindow, "bob-sees-new-name");
    }

    void lifetimeOnAndOff()
    {
        BEGIN_STEP("3c message lifetime");
        // The lifetime button, and the menu entries, from a twin of the input box.
        const QPoint button = chatWindowSpot(aliceChatWindow, bob, Chat::Active, [](ChatWindow &twin) {
            return twin.findChild<QWidget *>(QStringLiteral("timerButton"));
        });
        QHash<QString, QPoint> entries;
        {
            CustomTextEdit box;
            QMenu *menu = box.findChild<QMenu *>();
            menu->ensurePolished();
            menu->adjustSize();
            for (QAction *action : menu->actions())
                entries.insert(action->text(), menu->actionGeometry(action).center());
        }
        STEP_CHECK(button.x() >= 0 && entries.size() == 9, "the input box has no lifetime button or menu");
        const auto choose = [&](const QString &entry, const QJsonValue &lifetime) {
            const int sent = desk->requestsOf(aliceId, QStringLiteral("set_messages_lifetime")).size();
            if (!pickInPopup(*a, aliceChatWindow, button, entries.value(entry), "lifetime-menu"))
                return false;
            return !desk->waitForRequest(aliceId, QStringLiteral("set_messages_lifetime"), answerMs, sent,
                                         [&](const QJsonObject &frame) {
                                             return frame.value("messages_lifetime") == lifetime;
                                         }).isEmpty();
        };
        const QImage before = DesktopDriver::grab(aliceChatWindow);
        STEP_CHECK(choose(QStringLiteral("15 seconds"), 15), "choosing 15 seconds sent no lifetime of 15");
        // The server's answer shows in the window (the label, a line in the history).
        STEP_CHECK(DesktopDriver::waitForChange(aliceChatWindow, before, answerMs), "the new lifetime did not show");
        QTest::qWait(1000);
        shot(aliceChatWindow, "lifetime-15");
        STEP_CHECK(choose(QStringLiteral("Not limited"), QJsonValue(QJsonValue::Null)),
                   "one click on Not limited did not switch the lifetime off");
        QTest::qWait(1000);
        shot(aliceChatWindow, "lifetime-off");
    }

    void problemReport()
    {
        BEGIN_STEP("3d problem report");
        const QString comment = QStringLiteral("Sent by the e2e run");
        LogReports::Report report;
        STEP_CHECK(sendProblemReport(*a, comment, &report), "no problem report reached /logs");
        const QString query = QUrl::fromPercentEncoding(report.query.toUtf8());
        STEP_CHECK(query.contains("login=" + alice) && query.contains("comment=" + comment),
                   "the report names another login or comment: " + query);
        STEP_CHECK(!TestSupport::gunzip(report.body).isEmpty(), "the report carries no log");
    }

    void pickerThenNewMessage()
    {
        BEGIN_STEP("3e sticker picker, then a new message");
        // Both of Alice's chats get taller than their windows.
        const int delivered = desk->requestsOf(aliceId, QStringLiteral("set_messages_delivered")).size();
        STEP_CHECK(sendText(bobChatWindow, bobId, tallText(QStringLiteral("Bob"))), "Bob's long text was not sent");
        STEP_CHECK(sendText(carolChatWindow, carolId, tallText(QStringLiteral("Carol"))),
                   "Carol's long text was not sent");
        STEP_CHECK(QTest::qWaitFor([&] {
                       const int now = desk->requestsOf(aliceId, QStringLiteral("set_messages_delivered")).size();
                       return now >= delivered + 2;
                   }, answerMs),
                   "Alice did not take both long texts in");
        const QString carolNewest = QStringLiteral("Carol's newest");
        STEP_CHECK(sendText(carolChatWindow, carolId, carolNewest), "Carol's last text was not sent");
        QTest::qWait(1000);
        shot(aliceChatWindow, "alice-long-history");

        // The picker opens in place of the input box; its close button closes it.
        const QPoint smile = chatWindowSpot(aliceChatWindow, bob, Chat::Active, [](ChatWindow &twin) {
            return twin.findChild<QWidget *>(QStringLiteral("smileButton"));
        });
        const QPoint close = chatWindowSpot(aliceChatWindow, bob, Chat::Active, [](ChatWindow &twin) -> QWidget * {
            emit twin.findChild<CustomTextEdit *>(QStringLiteral("chatTextEdit"))->smileClickled();
            QTest::qWait(50);
            auto *picker = twin.findChild<StickerWidget *>();
            return picker ? picker->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        });
        STEP_CHECK(smile.x() >= 0 && close.x() >= 0, "no sticker button or picker close button");
        const QImage withInput = DesktopDriver::grab(aliceChatWindow);
        DesktopDriver::click(aliceChatWindow, smile);
        STEP_CHECK(DesktopDriver::waitForChange(aliceChatWindow, withInput, 5000), "the sticker picker did not open");
        QTest::qWait(500);
        shot(aliceChatWindow, "picker-open");
        const QImage withPicker = DesktopDriver::grab(aliceChatWindow);
        DesktopDriver::click(aliceChatWindow, close);
        STEP_CHECK(DesktopDriver::waitForChange(aliceChatWindow, withPicker, 5000), "the sticker picker did not close");
        QTest::qWait(500);
        shot(aliceChatWindow, "picker-closed");

        // Bob writes again: the view follows.
        const QString after = QStringLiteral("After the picker");
        const int read = desk->requestsOf(aliceId, QStringLiteral("set_messages_delivered")).size();
        STEP_CHECK(sendText(bobChatWindow, bobId, after), "Bob's text was not sent");
        STEP_CHECK(QTest::qWaitFor([&] {
                       return desk->requestsOf(aliceId, QStringLiteral("set_messages_delivered")).size() > read;
                   }, answerMs),
                   "Alice did not take Bob's text in");
        QTest::qWait(800);
        shot(aliceChatWindow, "new-message");
        const QString shown = copiedHistory(aliceChatWindow);
        STEP_CHECK(shown.contains(after), "the new message is out of sight; the window shows: " + shown);
    }

    void fileAndSticker()
    {
        BEGIN_STEP("4 file and sticker");
        // A file reaches a chat by a paste of a uri-list; a sticker's code rides on one too.
        QByteArray bytes;
        // Unsigned: the product passes the int range and may wrap.
        for (quint32 i = 0; i < 300000; ++i)
            bytes.append(char((i * 7919 + i / 251) & 0xff));
        const QString name = QStringLiteral("report-e2e.bin");
        const QString source = a->homePath() + QLatin1Char('/') + name;
        STEP_CHECK(TestSupport::writeFile(source, bytes), "no file to send");
        STEP_CHECK(pasteIntoHistory(aliceChatWindow, aliceId, QUrl::fromLocalFile(source).toEncoded() + "\r\n"),
                   "the pasted file was not sent");
        shot(aliceChatWindow, "alice-file-sent");
        // Bob's client takes files in by itself into the folder of its settings.
        const QString received = bobDownloads + QLatin1Char('/') + name;
        STEP_CHECK(QTest::qWaitFor([&] {
                       QFile file(received);
                       return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
                   }, answerMs),
                   "Bob's copy of the file is missing or differs: " + received);
        shot(bobChatWindow, "bob-file-received");

        const QByteArray sticker = QUrl::fromLocalFile(source).toEncoded() + "?stickertext=3-7\r\n";
        const int delivered = desk->requestsOf(bobId, QStringLiteral("set_messages_delivered")).size();
        STEP_CHECK(pasteIntoHistory(aliceChatWindow, aliceId, sticker), "the sticker was not sent");
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_delivered"), answerMs, delivered).isEmpty(),
                   "Bob did not take the sticker in");
        QTest::qWait(800);
        shot(aliceChatWindow, "alice-sticker-sent");
        shot(bobChatWindow, "bob-sticker-received");
        // What the restart must show again.
        aliceHistory = copiedHistory(aliceChatWindow);
        STEP_CHECK(aliceHistory.contains(name) && aliceHistory.contains(QStringLiteral("3-7")),
                   "Alice's window does not show the file and the sticker; it shows: " + aliceHistory);
    }

    void fileOpenedAndReported()
    {
        BEGIN_STEP("4b a received file opened, then problem reports");
        // Bob sends Alice a file from a folder of his; both write debug logs.
        const QString name = QStringLiteral("minutes-Kq4.txt");
        const QString source = b->homePath() + QStringLiteral("/notes/") + name;
        const QByteArray bytes = QByteArray("Minutes of the meeting at the old mill\n").repeated(500);
        STEP_CHECK(QDir().mkpath(QFileInfo(source).path()) && TestSupport::writeFile(source, bytes), "no file to send");
        const int delivered = desk->requestsOf(aliceId, QStringLiteral("set_messages_delivered")).size();
        STEP_CHECK(pasteIntoHistory(bobChatWindow, bobId, QUrl::fromLocalFile(source).toEncoded() + "\r\n"),
                   "Bob's file was not sent");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("set_messages_delivered"), answerMs, delivered).isEmpty(),
                   "Alice did not take Bob's file in");
        QTest::qWait(800);
        shot(aliceChatWindow, "file-arrived");
        const QRect link = newestFileLinkPlace(aliceChatWindow, bob, name);
        STEP_CHECK(link.isValid(), "no place of the file's link in a twin of Alice's chat window");

        // The file message's text, as the link dragged out of the history carries it.
        const QByteArray dropped = dragOut(aliceChatWindow, link.center());
        STEP_CHECK(!dropped.isEmpty(), "dragging the file's link out of Alice's window gave nothing");
        const QUrlQuery query(QUrl::fromEncoded(dropped.trimmed()).query(QUrl::FullyEncoded));
        const QByteArray fileText = QByteArray::fromBase64(
            QUrl::fromPercentEncoding(query.queryItemValue(QStringLiteral("filetext"), QUrl::FullyEncoded).toUtf8())
                .toLatin1());
        STEP_CHECK(fileText.contains("\"key\"") && fileText.contains("\"iv\""),
                   "the link dragged out of Alice's window carries no file message");

        // Alice opens it: the first click asks where her files go (she has not said yet), the
        // download follows; the next click hands it to the desktop's opener.
        const QString folder = a->homePath() + QStringLiteral("/alice-files");
        const QString copy = folder + QLatin1Char('/') + name;
        STEP_CHECK(QDir().mkpath(folder), "no folder for Alice's files");
        DesktopDriver::click(aliceChatWindow, link.center());
        const QString chooser =
            DesktopDriver::waitForWindow(a->pid(), QStringLiteral("Choose a destination directory"), answerMs);
        STEP_CHECK(!chooser.isEmpty(), "clicking the file asked for no download folder");
        QTest::qWait(300);
        shot(chooser, "folder-chooser");
        DesktopDriver::keys(chooser, {"ctrl+a", "BackSpace"});
        DesktopDriver::type(chooser, folder);
        // The first Return may only take the name the box completed.
        STEP_CHECK(DesktopDriver::retry([&] { DesktopDriver::keys(chooser, {"Return"}); },
                                        [&] { return DesktopDriver::windowNamed(a->pid(), QStringLiteral(
                                                         "Choose a destination directory")).isEmpty(); },
                                        3, 2000),
                   "the folder chooser did not close");
        STEP_CHECK(QTest::qWaitFor([&] {
                       QFile file(copy);
                       return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
                   }, answerMs),
                   "Alice's copy of Bob's file is missing or differs");
        QTest::qWait(500);
        STEP_CHECK(DesktopDriver::retry([&] { DesktopDriver::click(aliceChatWindow, link.center()); },
                                        [&] { return TestSupport::readFile(openedRecord).contains(name.toUtf8()); },
                                        3, 5000),
                   "clicking the downloaded file did not open it");
        shot(aliceChatWindow, "file-opened");

        // Alice writes Bob web links and he clicks them. His desktop has no browser to hand them
        // to, which Qt reports in a warning that quotes the whole address as it is: its %20
        // written as a blank, its apostrophe beside Qt's own quotes.
        const QStringList webLinks{QStringLiteral("https://private.example.net/my%20plan.pdf?token=XYZ123"),
                                   QStringLiteral("https://private.example.net/teams'%20final%20plan.pdf?token=XYZ123")};
        for (const QString &web : webLinks) {
            const QString linkText = QStringLiteral("See ") + web;
            const int bobDelivered = desk->requestsOf(bobId, QStringLiteral("set_messages_delivered")).size();
            STEP_CHECK(sendText(aliceChatWindow, aliceId, linkText), "Alice's web link was not sent");
            STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_delivered"), answerMs, bobDelivered)
                            .isEmpty(),
                       "Bob did not take Alice's web link in");
            QTest::qWait(800);
            const QRect webLink = newestTextLinkPlace(bobChatWindow, alice, linkText);
            STEP_CHECK(webLink.isValid(), "no place of the web link in a twin of Bob's chat window: " + web);
            DesktopDriver::click(bobChatWindow, webLink.center());
            QTest::qWait(1000);
            shot(bobChatWindow, "web-link-clicked");
        }

        // What no log line may carry, from this step and the file of the last.
        LogSecrets secrets;
        for (const QString &web : webLinks)
            secrets.addText(web, QStringLiteral("a web link Bob clicked"));
        secrets.addText(QStringLiteral("private.example"), QStringLiteral("the web links' host"));
        secrets.addText(QStringLiteral("plan.pdf"), QStringLiteral("the web links' file"));
        secrets.addText(QStringLiteral("XYZ123"), QStringLiteral("the web links' token"));
        secrets.addText(QStringLiteral("teams"), QStringLiteral("the web link's folder"));
        secrets.addText(QStringLiteral("final plan"), QStringLiteral("the web link's file, after its apostrophe"));
        secrets.addFileMessage(fileText, QStringLiteral("Bob's file"));
        secrets.addPath(source, QStringLiteral("Bob's sent file"));
        secrets.addPath(copy, QStringLiteral("Alice's copy"));
        secrets.addText(folder, QStringLiteral("Alice's download folder"));
        secrets.addPath(a->homePath() + QStringLiteral("/report-e2e.bin"), QStringLiteral("Alice's sent file"));
        secrets.addPath(bobDownloads + QStringLiteral("/report-e2e.bin"), QStringLiteral("Bob's copy"));
        // Each sends a problem report: what reached "/logs" holds none of it, and says what
        // happened all the same.
        const QList<QPair<ClientProcess *, QList<QByteArray>>> reporters{
            {a.get(), {"link clicked", "Download file"}},
            {b.get(), {"Upload:", "link clicked: \"https link #", "Unable to detect a web browser to launch 'https link #"}}};
        for (const auto &reporter : reporters) {
            ClientProcess &client = *reporter.first;
            LogReports::Report report;
            STEP_CHECK(sendProblemReport(client, QStringLiteral("Opened a file"), &report),
                       client.name() + ": no problem report reached /logs");
            const QByteArray log = TestSupport::gunzip(report.body);
            // Kept beside the clients' output, to read after a run.
            TestSupport::writeFile(ClientProcess::outputFolder() + QLatin1Char('/') + client.name()
                                       + QStringLiteral("-report.log"),
                                   log);
            const QStringList found = secrets.foundIn(log);
            STEP_CHECK(found.isEmpty(), client.name() + "'s report carries:\n" + found.join(QLatin1Char('\n')));
            for (const QByteArray &line : reporter.second)
                STEP_CHECK(log.contains(line), client.name() + "'s report has no \"" + QString::fromLatin1(line) + "\" line");
        }
        // What the restart must show again.
        aliceHistory = copiedHistory(aliceChatWindow);
    }

    void pinLockAndUnlock()
    {
        BEGIN_STEP("5 PIN, lock and unlock");
        ClientProcess &client = *a;
        const QStringList before = DesktopDriver::visibleWindows(client.pid());
        STEP_CHECK(pickMenuEntry(client, QStringLiteral("Settings"), QStringLiteral("Settings")),
                   "the Settings menu entry could not be picked");
        const QString settings = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("Settings"), answerMs);
        STEP_CHECK(!settings.isEmpty(), "no settings window came up");
        shot(settings, "settings");
        QPoint pinBox;
        {
            SettingsDialog twinDialog;
            DesktopDriver::layOutTwin(&twinDialog, sizeOf(settings));
            pinBox = DesktopDriver::spotOf(ClientDesk::buttonWithText(&twinDialog, QStringLiteral("Enable PIN code")));
            twinDialog.hide();
        }
        STEP_CHECK(pinBox.x() >= 0, "the settings window has no PIN box");
        const QStringList withSettings = DesktopDriver::visibleWindows(client.pid());
        QString pinDialog;
        STEP_CHECK(DesktopDriver::retry([&] { DesktopDriver::click(settings, pinBox); },
                                        [&] { return !(pinDialog = newWindow(client.pid(), withSettings, 0)).isEmpty(); },
                                        3, 4000),
                   "no PIN set-up dialog came up");
        // The PIN, its confirmation and the account password, one field after the other.
        DesktopDriver::type(pinDialog, pin);
        DesktopDriver::keys(pinDialog, {"Tab"});
        DesktopDriver::type(pinDialog, pin);
        DesktopDriver::keys(pinDialog, {"Tab"});
        DesktopDriver::type(pinDialog, password);
        shot(pinDialog, "pin-setup");
        shotScreen("pin-setup");
        DesktopDriver::keys(pinDialog, {"Return"});
        const QJsonObject setPin = desk->waitForRequest(aliceId, QStringLiteral("set_pin"), answerMs);
        STEP_CHECK(!setPin.isEmpty(), "no set_pin came");
        STEP_CHECK(setPin.value("pin").toString() == pin, "set_pin carries another PIN");
        pinSet = true;
        const QString result = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("PIN code"), answerMs);
        STEP_CHECK(!result.isEmpty(), "no PIN result came up");
        shot(result, "pin-result");
        DesktopDriver::keys(result, {"Return"});
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::windowNamed(client.pid(), QStringLiteral("PIN code")).isEmpty(); },
                                   5000),
                   "the PIN result did not close");
        DesktopDriver::keys(settings, {"Escape"});
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::windowNamed(client.pid(), QStringLiteral("Settings")).isEmpty(); },
                                   5000),
                   "the settings window did not close");
        Q_UNUSED(before);

        // Locked, the window shows the PIN page; the PIN opens it again.
        const QImage unlocked = DesktopDriver::grab(client.mainWindow);
        STEP_CHECK(pickMenuEntry(client, QStringLiteral("Zelvo"), QStringLiteral("Lock Zelvo")),
                   "the Lock Zelvo menu entry could not be picked");
        STEP_CHECK(DesktopDriver::waitForChange(client.mainWindow, unlocked, 5000), "the window did not change on locking");
        QTest::qWait(500);
        shot(client.mainWindow, "locked");
        STEP_CHECK(DesktopDriver::windowNamed(client.pid(), bob).isEmpty(), "the chat window stayed open while locked");
        const int contactsBefore = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        STEP_CHECK(unlockWithPin(client), "no authorize with the PIN came");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), answerMs, contactsBefore).isEmpty(),
                   "the client did not log in again after the PIN");
        QTest::qWait(500);
        shot(client.mainWindow, "unlocked");
        // The chat window hidden by the lock comes back.
        aliceChatWindow = DesktopDriver::waitForWindow(client.pid(), bob, answerMs);
        STEP_CHECK(!aliceChatWindow.isEmpty(), "the chat window did not come back after unlocking");
    }

    void secondDevice()
    {
        BEGIN_STEP("6 second device");
        // Another device of Alice's: a third copy that reads another machine id.
        ClientProcess second(QStringLiteral("alice-second"), QStringLiteral(ZELVO_BINARY));
        const QString machineId = second.homePath() + QStringLiteral("/machine-id");
        STEP_CHECK(TestSupport::writeFile(machineId, "0123456789abcdef0123456789abcdef\n"), "no machine id file");
        reachFilesAtTheServer(second, QStringLiteral(ZELVO_E2E_MACHINE_ID_SHIM ":" ZELVO_E2E_PORT_SHIM));
        second.setEnvironment(QStringLiteral("ZELVO_E2E_MACHINE_ID"), machineId);
        STEP_CHECK(desk->startClient(second, secondMain), "the second device's window did not come up");
        const QString window = second.mainWindow;
        const auto spot = [&](const char *name) {
            return desk->mainWindowSpot(window, MainWindow::LoginPage, [name](MainWindow &twinWindow) {
                return twinWindow.getLoginWindow()->findChild<QWidget *>(QLatin1String(name));
            });
        };
        const QPoint tab = spot("loginTabButton");
        const QPoint loginEdit = spot("loginEdit");
        const QPoint passwordEdit = spot("passwordEdit");
        shot(window, "second-login-page");
        const int signIns = desk->requestsOf(0, QStringLiteral("sign_in")).size();
        const int contactLists = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        STEP_CHECK(DesktopDriver::retry(
                       [&] {
                           DesktopDriver::click(window, tab);
                           DesktopDriver::click(window, loginEdit);
                           DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                           DesktopDriver::type(window, alice);
                           DesktopDriver::click(window, passwordEdit);
                           DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                           DesktopDriver::type(window, password);
                           DesktopDriver::keys(window, {"Return"});
                       },
                       [&] { return desk->requestsOf(0, QStringLiteral("sign_in")).size() > signIns; }, 4, 8000),
                   "no sign_in came from the second device");
        // The account's PIN is asked on a new device too.
        if (pinSet) {
            QTest::qWait(1500);
            shot(window, "second-pin-page");
            STEP_CHECK(unlockWithPin(second, QStringLiteral("sign_in")), "no sign_in with the PIN came from the second device");
        }
        int devices = 0;
        STEP_CHECK(QTest::qWaitFor([&] {
                       server->runInServerThread([&] {
                           if (const AccountRegistry::Account *account =
                                   server->state().part<AccountRegistry>().findByUserId(aliceId))
                               devices = account->devices.size();
                       });
                       return devices == 2;
                   }, signUpMs),
                   "the server has no second device of Alice's");
        STEP_CHECK(QTest::qWaitFor([&] { return desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size() > contactLists; },
                                   signUpMs),
                   "the second device did not log in");
        shot(window, "second-contact-list");

        // Alice's first copy lists it in her devices window.
        const int listed = desk->requestsOf(aliceId, QStringLiteral("get_devices_list")).size();
        const QStringList before = DesktopDriver::visibleWindows(a->pid());
        STEP_CHECK(pickMenuEntry(*a, QStringLiteral("Zelvo"), QStringLiteral("My devices")),
                   "the My devices menu entry could not be picked");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_devices_list"), answerMs, listed).isEmpty(),
                   "no get_devices_list came");
        const QString devicesWindow = newWindow(a->pid(), before, answerMs);
        STEP_CHECK(!devicesWindow.isEmpty(), "no devices window came up");
        QTest::qWait(1000);
        shot(devicesWindow, "devices-window");
        shotScreen("devices-window");
        DesktopDriver::keys(devicesWindow, {"Escape"});
        second.stop();
    }

    void quitAndRestartOffline()
    {
        BEGIN_STEP("7 quit from the tray, restart while the server is down");
        QString error;
        STEP_CHECK(quitFromTray(*b, &error), "Bob: " + error);
        STEP_CHECK(b->waitForCleanExit(5000), "Bob's client did not end with status 0");
        STEP_CHECK(quitFromTray(*a, &error), "Alice: " + error);
        STEP_CHECK(a->waitForCleanExit(5000), "Alice's client did not end with status 0");

        // The server ids of the messages of Alice's chat with Bob, from the read and delivery
        // reports.
        quint32 bobChatId = 0;
        QList<quint64> bobChatIds;
        server->runInServerThread([&] {
            ServerState &state = server->state();
            if (const ContactRegistry::Chat *chat = state.part<ContactRegistry>().findDirect(aliceId, bobId)) {
                bobChatId = chat->id;
                bobChatIds = state.part<HistoryStore>().ids(chat->id);
            }
        });
        QList<qint64> stored;
        for (const QString &action : {QStringLiteral("set_messages_delivered"), QStringLiteral("set_messages_read")}) {
            for (const QJsonObject &entry : desk->requestsOf(0, action)) {
                for (const QJsonValue &id : entry.value("frame").toObject().value("ids").toArray()) {
                    if (bobChatIds.contains(quint64(id.toDouble())))
                        stored << qint64(id.toDouble());
                }
            }
        }
        STEP_CHECK(!stored.isEmpty(), "no server ids of the messages were reported");
        const qint64 oldest = *std::min_element(stored.begin(), stored.end());
        const qint64 newest = *std::max_element(stored.begin(), stored.end());

        // Her GUI thread is watched from now on.
        aliceProbe = StallRecord::attachTo(*a);

        const int historyBefore = desk->requestsOf(aliceId, QStringLiteral("get_history")).size();
        const int contactsBefore = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        // Started while the server cannot be reached, the client still shows its window: its
        // main window, not only the hidden leader window every client maps.
        server->stop();
        STEP_CHECK(desk->startClient(*a, aliceMain), "Alice's client showed no window while the server was down");
        const QRect offline = DesktopDriver::geometryOf(a->mainWindow);
        STEP_CHECK(offline.height() >= 300,
                   QStringLiteral("Alice's offline window is %1x%2").arg(offline.width()).arg(offline.height()));
        QTest::qWait(500);
        shot(a->mainWindow, "offline");
        shotScreen("offline");
        STEP_CHECK(server->start(&error), "the server did not come up again: " + error);
        // Once the server is up the session resumes; the PIN is asked first.
        shot(a->mainWindow, "restarted");
        if (pinSet)
            STEP_CHECK(unlockWithPin(*a), "no authorize with the PIN came after the restart");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), answerMs, contactsBefore).isEmpty(),
                   "the restarted client did not log in");
        // The chat window comes back by itself, or from the contact list.
        aliceChatWindow = DesktopDriver::waitForWindow(a->pid(), bob, 5000);
        if (aliceChatWindow.isEmpty()) {
            DesktopDriver::keys(a->mainWindow, {"Return"});
            aliceChatWindow = DesktopDriver::waitForWindow(a->pid(), bob, answerMs);
        }
        STEP_CHECK(!aliceChatWindow.isEmpty(), "no chat window with Bob after the restart");
        DesktopDriver::move(aliceChatWindow, aliceChat);
        QTest::qWait(1500);
        shot(aliceChatWindow, "history-after-restart");
        const QString shown = copiedHistory(aliceChatWindow);
        STEP_CHECK(shown == aliceHistory,
                   "the history differs after the restart: before\n" + aliceHistory + "\nafter\n" + shown);
        // The other window open at the quit comes back too, at its newest message.
        aliceCarolWindow = DesktopDriver::waitForWindow(a->pid(), carol, answerMs);
        STEP_CHECK(!aliceCarolWindow.isEmpty(), "the chat window with Carol did not come back after the restart");
        DesktopDriver::move(aliceCarolWindow, aliceSecondChat);
        QTest::qWait(1000);
        shot(aliceCarolWindow, "carol-after-restart");
        shotScreen("restarted");
        const QString carolShown = copiedHistory(aliceCarolWindow);
        STEP_CHECK(carolShown.contains(QStringLiteral("Carol's newest"))
                       && !carolShown.contains(QStringLiteral("Carol line 01")),
                   "the chat window with Carol does not show its newest message; it shows: " + carolShown);

        // Whatever it asked the server about the chat with Bob, it was never for the messages
        // it holds.
        const QList<QJsonObject> asked = desk->requestsOf(aliceId, QStringLiteral("get_history"));
        for (int i = historyBefore; i < asked.size(); ++i) {
            const QJsonObject frame = asked.at(i).value("frame").toObject();
            if (quint32(frame.value("chat_id").toDouble()) != bobChatId)
                continue;
            const qint64 relativeTo = qint64(frame.value("relative_to").toDouble());
            const bool below = frame.value("position").toString() == QLatin1String("below");
            const bool storedAsked = relativeTo == 0 || (below ? relativeTo < newest : relativeTo > oldest)
                                     || (frame.value("inclusive").toBool() && relativeTo >= oldest && relativeTo <= newest);
            STEP_CHECK(!storedAsked, "get_history for stored messages: "
                                         + QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        }
    }

    void emojiWhileWatched()
    {
        BEGIN_STEP("7b a contact's emoji while the GUI thread is watched");
        // Carol's client is back once the server is.
        STEP_CHECK(QTest::qWaitFor([&] { return !server->connectionsOfUser(carolId).isEmpty(); }, answerMs),
                   "Carol's client did not come back to the server");
        // Carol's message arrives at Alice's open window; what her GUI thread went through meanwhile.
        const auto arrival = [&](const QString &text, const QString &name, StallRecord::Stalls *stalls) {
            const int delivered = desk->requestsOf(aliceId, QStringLiteral("set_messages_delivered")).size();
            const QImage before = DesktopDriver::grab(aliceCarolWindow);
            const qint64 from = StallRecord::nowUs();
            if (!sendText(carolChatWindow, carolId, text)
                || desk->waitForRequest(aliceId, QStringLiteral("set_messages_delivered"), answerMs, delivered).isEmpty()
                || !DesktopDriver::waitForChange(aliceCarolWindow, before, answerMs))
                return false;
            // The page settles and the probe writes out its last lines.
            QTest::qWait(1500);
            *stalls = StallRecord::between(aliceProbe, from, StallRecord::nowUs());
            shot(aliceCarolWindow, name);
            qInfo("Alice's GUI thread, %s: longest hold %.1f ms (busy %.1f ms of it), 99th percentile %.1f ms "
                  "(%d samples)",
                  qPrintable(name), stalls->longest, stalls->longestBusy, stalls->p99, stalls->samples);
            return true;
        };
        // A plain text first: the first message after a start plays the first sound and the like.
        StallRecord::Stalls stalls;
        STEP_CHECK(arrival(QStringLiteral("Plain words before the emoji"), QStringLiteral("plain-text"), &stalls),
                   "Alice's window did not show Carol's text");
        STEP_CHECK(arrival(emojiSequences(300), QStringLiteral("emoji"), &stalls), "Alice's window did not show the emoji");
        QFile::remove(ClientProcess::outputFolder() + QStringLiteral("/alice-stalls.txt"));
        QFile::copy(aliceProbe, ClientProcess::outputFolder() + QStringLiteral("/alice-stalls.txt"));
        STEP_CHECK(stalls.samples > 0, "Alice's stall probe wrote nothing");
        // The thread's own work: a loaded machine (CI, two cores) delays the timer for longer.
        // The aim is under 50 ms; runs here measure 22-41 ms (the message's arrival with the
        // page's first slice, then the pop-up in a turn of its own). The check fails at 100 ms,
        // which a pop-up laying out the whole text (about 200 ms) exceeds, and says when a run
        // misses the aim.
        if (stalls.longestBusy >= 50)
            qInfo("Alice's GUI thread was held %.1f ms, over the 50 ms aim", stalls.longestBusy);
        QVERIFY2(stalls.longestBusy < 100,
                 qPrintable(QStringLiteral("Alice's GUI thread was held %1 ms").arg(stalls.longestBusy, 0, 'f', 1)));

        QString error;
        STEP_CHECK(quitFromTray(*a, &error), "Alice again: " + error);
        STEP_CHECK(a->waitForCleanExit(5000), "Alice's restarted client did not end with status 0");
    }

    void languageChangeKeepsArguments()
    {
        BEGIN_STEP("7d a language change keeps the command line");
        ClientProcess &client = *c;
        const QStringList arguments = client.arguments();
        STEP_CHECK(pickMenuEntry(client, QStringLiteral("Settings"), QStringLiteral("Settings")),
                   "the Settings menu entry could not be picked");
        const QString settings = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("Settings"), answerMs);
        STEP_CHECK(!settings.isEmpty(), "no settings window came up");
        QPoint combo;
        QPoint ok;
        int steps = 0;
        {
            SettingsDialog twinDialog;
            DesktopDriver::layOutTwin(&twinDialog, sizeOf(settings));
            auto *languages = twinDialog.findChild<QComboBox *>(QStringLiteral("languageCombo"));
            combo = DesktopDriver::spotOf(languages);
            ok = DesktopDriver::spotOf(okButton(&twinDialog));
            steps = languages->findData(QStringLiteral("ru")) - languages->findData(QStringLiteral("en"));
            twinDialog.hide();
        }
        STEP_CHECK(steps != 0, "the settings offer no Russian beside English");
        const QString list = ClientDesk::openPopup(client.pid(), settings, combo);
        STEP_CHECK(!list.isEmpty(), "the language list did not open");
        shot(list, "languages");
        // The open list has the keyboard.
        for (int i = 0; i < qAbs(steps); ++i)
            DesktopDriver::xdotool({"key", steps > 0 ? "Down" : "Up"});
        DesktopDriver::xdotool({"key", "Return"});
        QTest::qWait(300);
        shot(settings, "russian-chosen");
        const QStringList withSettings = DesktopDriver::visibleWindows(client.pid());
        DesktopDriver::click(settings, ok);
        const QString question = newWindow(client.pid(), withSettings, answerMs);
        STEP_CHECK(!question.isEmpty(), "no restart question came up");
        QPoint restart;
        {
            QMessageBox twinBox(QMessageBox::Warning, QString(), QStringLiteral("Zelvo will restart for changes to take effect"),
                                QMessageBox::Ok | QMessageBox::Cancel);
            DesktopDriver::layOutTwin(&twinBox, sizeOf(question));
            restart = DesktopDriver::spotOf(twinBox.button(QMessageBox::Ok));
            twinBox.hide();
        }
        shot(question, "restart-question");
        const int contacts = desk->requestsOf(carolId, QStringLiteral("get_contacts")).size();
        DesktopDriver::click(question, restart);
        STEP_CHECK(desk->followRestart(client, carolMain, 30000), "Carol's client did not come back after the change");
        STEP_CHECK(client.arguments() == arguments,
                   "the new copy runs with \"" + client.arguments().join(' ') + "\" in place of \"" + arguments.join(' ')
                       + '"');
        // Back at the same server, in Russian.
        STEP_CHECK(!desk->waitForRequest(carolId, QStringLiteral("get_contacts"), answerMs, contacts).isEmpty(),
                   "the new copy did not log in at the server");
        QTest::qWait(1000);
        shot(client.mainWindow, "russian");
    }

    // What the clients keep in their own folders (the database and its journal, settings.ini,
    // the session, the sticker cache) is the user's alone; a download is the user's file,
    // made like any other.
    void accountFilesArePrivate()
    {
        BEGIN_STEP("8 private account files");
        const auto modeText = [](const QString &path) {
            return QStringLiteral("%1 is %2").arg(path).arg(TestSupport::modeOf(path), 0, 8);
        };
        for (ClientProcess *client : {a.get(), b.get()}) {
            const QString data = client->dataPath();
            STEP_CHECK(!QDir(data + QStringLiteral("/db")).entryList({QStringLiteral("*.sqlite")}).isEmpty()
                           && QFile::exists(data + QStringLiteral("/settings.ini")),
                       client->name() + ": no database or settings in " + data);
            for (const QString &folder : {data, client->homePath() + QStringLiteral("/config/zelvo")}) {
                if (!QFileInfo::exists(folder))
                    continue;
                STEP_CHECK(TestSupport::modeOf(folder) == 0700, modeText(folder));
                QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDirIterator::Subdirectories);
                while (entries.hasNext()) {
                    const QString path = entries.next();
                    STEP_CHECK(TestSupport::modeOf(path) == (QFileInfo(path).isDir() ? 0700 : 0600), modeText(path));
                }
            }
        }
        const mode_t userMask = umask(022);
        umask(userMask);
        const QFileInfoList downloads = QDir(bobDownloads).entryInfoList(QDir::Files);
        STEP_CHECK(!downloads.isEmpty(), "Bob has no downloads");
        for (const QFileInfo &file : downloads)
            STEP_CHECK(TestSupport::modeOf(file.filePath()) == int(0666 & ~userMask), modeText(file.filePath()));
    }
};

ZELVO_WIDGET_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
