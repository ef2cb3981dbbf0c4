/*
 * Tests the contact rows and their rename editor in plain QListWidgets, without a main window. A
 * row is bound to a chat with setContactData() and afterwards follows the signals of that chat and
 * its participants; its text, font, icon and rank are derived from the chat's state. The rank also
 * depends on the searchMode and searchStr properties of the list that holds the row. Many updates
 * reach the row through the event loop, so checks after a signal poll or wait briefly.
 */
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/ui/main/ContactFixtures.h"

#include "client/NetworkManager.h"
#include "core/Message.h"
#include "ui/main/ContactItemDelegate.h"
#include "ui/main/ContactListWidgetItem.h"

#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>

using namespace ContactFixtures;

namespace {

constexpr uint myId = 7;

// QIcon has no equality operator, so icons are drawn at one fixed size and compared as images.
QImage picture(const QVariant &decoration)
{
    return decoration.value<QIcon>().pixmap(QSize(32, 16)).toImage();
}

// Reads the bare names, because the text of a found user's row also has the login in it.
QString names(QListWidget &list)
{
    QStringList result;
    for (int row = 0; row < list.count(); ++row)
        result << list.item(row)->data(Qt::UserRole).toString();
    return result.join(QLatin1Char(','));
}

// The rows' order is a strict weak ordering: irreflexive, asymmetric, transitive, and
// "neither ranks below the other" is transitive too.
void checkStrictWeakOrder(QListWidget &list)
{
    // Sorting needs these rules: with a comparison that breaks them the result could depend on the
    // starting order. The triple loop is cubic, so it suits the dozen or so rows used here. A
    // failing QVERIFY returns from this helper but not from its caller.
    const int n = list.count();
    const auto less = [&list](int a, int b) { return *list.item(a) < *list.item(b); };
    // Equal means that neither row ranks below the other. It does not mean that both show the same
    // chat.
    const auto equal = [&less](int a, int b) { return !less(a, b) && !less(b, a); };
    for (int a = 0; a < n; ++a) {
        QVERIFY2(!less(a, a), qPrintable(list.item(a)->text()));
        for (int b = 0; b < n; ++b) {
            if (less(a, b))
                QVERIFY(!less(b, a));
            for (int c = 0; c < n; ++c) {
                if (less(a, b) && less(b, c))
                    QVERIFY2(less(a, c), qPrintable(QStringLiteral("%1 %2 %3").arg(a).arg(b).arg(c)));
                if (equal(a, b) && equal(b, c))
                    QVERIFY(equal(a, c));
            }
        }
    }
}

} // namespace

class TestContactRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ContactFixtures::signIn(myId, QStringLiteral("me"));
        // QSignalSpy can record the argument of itemChanged only if its pointer type is known to
        // the meta-type system.
        qRegisterMetaType<QListWidgetItem *>("QListWidgetItem*");
    }

    void sortOrder_data()
    {
        // Each expected list runs from the highest rank to the lowest. In the normal case "h" with
        // 5 unread stands above "a" with 1 because its activity is 20 against 10, not because of
        // the counts. "gone" has the latest activity of the list, 9999, and still comes last,
        // since status is compared earlier.
        QTest::addColumn<bool>("searchMode");
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<QList<ChatSpec>>("expected");

        // Unread first (1 and 5 alike), then status, online, last activity.
        QTest::newRow("normal") << false << QString()
                                << QList<ChatSpec>{{"b", Chat::Active, false, true, 5, 5},
                                                   {"h", Chat::Active, false, false, 5, 20},
                                                   {"a", Chat::Active, false, false, 1, 10},
                                                   {"request", Chat::IncomingRequest},
                                                   {"asked", Chat::OutgoingRequest, false, true},
                                                   {"d", Chat::Active, false, true, 0, 100},
                                                   {"e", Chat::Active, false, true, 0, 50},
                                                   {"f", Chat::Active, false, false, 0, 1000},
                                                   {"team", Chat::Active, true, false, 0, 10},
                                                   {"declined", Chat::Declined},
                                                   {"gone", Chat::RemovedByPeer, false, false, 0, 9999}};
        // Found users, then higher status; one-to-one before groups; the match's position,
        // the shorter name, the name; hidden rows last.
        ChatSpec hidden{"Anabel", Chat::IncomingRequest};
        // Would stand near the top by its status, beside "Banana", if it were visible. Being
        // hidden outweighs both status and match.
        hidden.hidden = true;
        // "Ann" and "Anna" match at index 0 and the shorter one wins, even though "Anna" has
        // unread messages. "Dan" matches at index 1, and "Bob" does not match, so it follows.
        // "Anders team" matches at index 0 but is a group, so it stands below these contacts of
        // the same status.
        QTest::newRow("search") << true << QStringLiteral("an")
                                << QList<ChatSpec>{{"Zan", Chat::Initial},
                                                   {"Banana", Chat::IncomingRequest},
                                                   {"Ann", Chat::Active},
                                                   {"Anna", Chat::Active, false, false, 3},
                                                   {"Dan", Chat::Active, false, true},
                                                   {"Bob", Chat::Active, false, true, 2, 99},
                                                   {"Anders team", Chat::Active, true},
                                                   {"Carl", Chat::RemovedByPeer},
                                                   hidden};
    }

    void sortOrder()
    {
        QFETCH(bool, searchMode);
        QFETCH(QString, searchText);
        QFETCH(QList<ChatSpec>, expected);

        QStringList wanted;
        for (const ChatSpec &spec : expected)
            wanted << spec.name;
        QList<QSharedPointer<Chat>> chats;
        for (const ChatSpec &spec : expected)
            chats << chat(spec);

        // A fixed seed gives the same shuffles in each run, so a failure can be repeated.
        QRandomGenerator random(39);
        for (int round = 0; round < 20; ++round) {
            QListWidget list;
            // Set before the rows are made, because the comparison reads the mode and the text
            // from the list.
            list.setProperty("searchMode", searchMode);
            list.setProperty("searchStr", searchText);
            // Builds a random permutation: index i goes to a random place among the i already
            // there, from 0 to i, since bounded() excludes its upper limit.
            QList<int> order;
            for (int i = 0; i < chats.size(); ++i)
                order.insert(int(random.bounded(order.size() + 1)), i);
            for (int i : order) {
                // The constructor puts the row into the list, which then owns it. setHidden()
                // works through the list, so it has to come after this.
                auto *row = new ContactListWidgetItem(&list);
                row->setContactData(chats.at(i));
                row->setHidden(expected.at(i).hidden);
            }
            // Descending order puts the highest rank on top, so "less" in the rows' operator means
            // further down.
            list.sortItems(Qt::DescendingOrder);
            QCOMPARE(names(list), wanted.join(QLatin1Char(',')));
            // Later rounds hold the same chats in another order, so the costly check runs once.
            if (round == 0)
                checkStrictWeakOrder(list);
        }
    }

    // Rows the order treats as equal keep it a strict weak ordering.
    void equalRows()
    {
        QListWidget list;
        // searchMode is still unset here, so the first checks use the normal order in spite of the
        // search text.
        list.setProperty("searchStr", QStringLiteral("an"));
        // Indexes used below: 0 "anna", 1 "Anna", 2 "Ann", 3 "x", 4 "y", 5 "team", 6 "found".
        for (const ChatSpec &spec : QList<ChatSpec>{{"anna"}, {"Anna"}, {"Ann"}, {"x", Chat::Active, false, false, 2},
                                                    {"y", Chat::Active, false, false, 2}, {"team", Chat::Active, true},
                                                    {"found", Chat::Initial}}) {
            (new ContactListWidgetItem(&list))->setContactData(chat(spec));
        }
        const auto equal = [&list](int a, int b) { return !(*list.item(a) < *list.item(b)) && !(*list.item(b) < *list.item(a)); };
        // Both have the same status, unread state, online state and activity. The different names
        // do not count in the normal order.
        QVERIFY(equal(3, 4));
        checkStrictWeakOrder(list);
        list.setProperty("searchMode", true);
        // In search mode the name is the last criterion and letter case does not count in it, so
        // these two remain equal.
        QVERIFY(equal(0, 1)); // "anna" and "Anna"
        QVERIFY(*list.item(0) < *list.item(2)); // "Ann" is shorter
        checkStrictWeakOrder(list);
    }

    void activityIcon_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<uint>("userId");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("icon");

        // Status 0 turns the icon gray before the online flag is looked at, for groups as well as
        // for single users.
        QTest::newRow("group removed") << true << 0u << 0 << true << ":/icons/chat-gray.png";
        QTest::newRow("group") << true << 0u << 3 << true << ":/icons/chat.png";
        // User id 1 gets its own icon whatever else holds: by status 0 alone this row would be
        // user-gray.png.
        QTest::newRow("service account") << false << 1u << 0 << false << ":/icons/zelvoIcon.png";
        QTest::newRow("removed by peer") << false << 50u << 0 << true << ":/icons/user-gray.png";
        QTest::newRow("declined") << false << 50u << 1 << true << ":/icons/user-gray.png";
        QTest::newRow("online active") << false << 50u << 3 << true << ":/icons/user-online.png";
        // The "-empty" variants belong to the statuses 2, 4 and 5 of a single user, where the
        // contact is not established; status 3 has the plain ones.
        QTest::newRow("online request") << false << 50u << 5 << true << ":/icons/user-online-empty.png";
        QTest::newRow("offline active") << false << 50u << 3 << false << ":/icons/user-offline.png";
        QTest::newRow("offline asked") << false << 50u << 4 << false << ":/icons/user-offline-empty.png";
        QTest::newRow("offline found") << false << 50u << 2 << false << ":/icons/user-offline-empty.png";
    }

    void activityIcon()
    {
        QFETCH(bool, group);
        QFETCH(uint, userId);
        QFETCH(int, status);
        QFETCH(bool, online);
        QFETCH(QString, icon);
        ChatSpec spec{"x", Chat::Status(status), group, online};
        spec.userId = userId;
        QCOMPARE(ContactListWidgetItem::activityIconPath(*chat(spec)), icon);
    }

    // A found user: name, two blanks, the login in parentheses and a blank; the not-in-list
    // mark, never the mute mark; the rename edits the bare name.
    void foundUserRow()
    {
        QListWidget list;
        const QSharedPointer<Chat> found = chat({"anna_k", Chat::Initial});
        // A custom name different from the login shows which of the two goes where in the text.
        found->setCustomName(QStringLiteral("Anna"));
        found->setMute(true);
        auto *row = new ContactListWidgetItem(&list);
        row->setContactData(found);
        QCOMPARE(row->text(), QStringLiteral("Anna  (anna_k) "));
        QCOMPARE(row->data(Qt::UserRole).toString(), QStringLiteral("Anna"));
        QCOMPARE(row->font().weight(), int(QFont::Normal));
        // The expected picture is built from the row's own icons. The chat is muted, so the second
        // comparison proves that the not-in-list mark took the place of the mute mark.
        QCOMPARE(picture(row->data(Qt::DecorationRole)),
                 picture(row->concatenateIcons(row->getActivityIcon(), row->getNotInListIcon())));
        QVERIFY(picture(row->data(Qt::DecorationRole))
                != picture(row->concatenateIcons(row->getActivityIcon(), row->getMuteIcon())));

        // Without participants the own login stands in.
        const QSharedPointer<Chat> empty(new Chat, Utils::deleteLaterDeleter);
        // The chat has no participant to take a login from. The "me" expected below is the login
        // given to signIn() in initTestCase().
        empty->setChatName(QStringLiteral("Notes"));
        auto *own = new ContactListWidgetItem(&list);
        own->setContactData(empty);
        QCOMPARE(own->text(), QStringLiteral("Notes  (me) "));
    }

    void rowFontAndMuteMark()
    {
        QListWidget list;
        // Two unread messages make the row bold from the start.
        const QSharedPointer<Chat> active = chat({"bob", Chat::Active, false, true, 2});
        auto *row = new ContactListWidgetItem(&list);
        row->setContactData(active);
        QCOMPARE(row->font().weight(), int(QFont::Bold));
        QCOMPARE(picture(row->data(Qt::DecorationRole)), picture(row->getActivityIcon()));

        // Set before setMute(), whose signal then brings both changes to the row in one update.
        active->setUnreadCound(0);
        active->setMute(true); // emits dataUpdated
        QTRY_COMPARE(row->font().weight(), int(QFont::Normal));
        QCOMPARE(picture(row->data(Qt::DecorationRole)),
                 picture(row->concatenateIcons(row->getActivityIcon(), row->getMuteIcon())));

        // A request stays bold; a request asked by this user keeps what it had.
        active->setStatus(Chat::IncomingRequest);
        // Announces the new status to the row; the step is repeated after the next setStatus().
        active->updateData();
        QTRY_COMPARE(row->font().weight(), int(QFont::Bold));
        active->setStatus(Chat::OutgoingRequest);
        active->updateData();
        // The row is bold already, so polling would prove nothing. The wait lets the update arrive
        // before the font is checked again.
        QTest::qWait(20);
        QCOMPARE(row->font().weight(), int(QFont::Bold));
    }

    // A group that became a found user's chat, or any chat removed, loses its row; the list's
    // signals are as the caller had them afterwards, so user edits still come through.
    void removedRowsAndSignalBlocking_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("status");
        QTest::newRow("group at status 2") << true << int(Chat::Initial);
        QTest::newRow("removed contact") << false << int(Chat::Removed);
    }

    void removedRowsAndSignalBlocking()
    {
        QFETCH(bool, group);
        QFETCH(int, status);
        QListWidget list;
        // itemChanged is how an edit by the user is noticed, so a row that fills or updates itself
        // must not cause it.
        QSignalSpy edits(&list, &QListWidget::itemChanged);
        const QSharedPointer<Chat> other = chat({"other"});
        auto *kept = new ContactListWidgetItem(&list);
        kept->setContactData(other);
        const QSharedPointer<Chat> doomed = chat({"doomed", Chat::Active, group});
        auto *row = new ContactListWidgetItem(&list);
        row->setContactData(doomed);
        QVERIFY(edits.isEmpty());

        // Inside a caller's blocked section the list stays blocked.
        list.blockSignals(true);
        // The update blocks the list's signals while it writes. It has to restore the state it
        // found, here blocked, instead of simply unblocking.
        row->updateData();
        QVERIFY(list.signalsBlocked());
        list.blockSignals(false);

        doomed->setStatus(Chat::Status(status));
        // The row leaves the list after this, so the pointer must not be used any more. The checks
        // go through the list and the kept row.
        doomed->updateData();
        QTRY_COMPARE(list.count(), 1);
        QCOMPARE(list.item(0), static_cast<QListWidgetItem *>(kept));
        QVERIFY(edits.isEmpty());
        // An edit that still reaches the spy shows that the removal did not leave the list's
        // signals blocked.
        kept->setData(Qt::UserRole, QStringLiteral("renamed"));
        QCOMPARE(edits.count(), 1);
    }

    void needResortOnlyOnAChange()
    {
        QListWidget list;
        const QSharedPointer<Chat> peer = chat({"peer", Chat::OutgoingRequest});
        auto *row = new ContactListWidgetItem(&list);
        // Created before the first chat is set, to show that the first binding asks for no new
        // sorting even though it brings a status.
        QSignalSpy resort(row, &ContactListWidgetItem::needResort);
        row->setContactData(peer);
        row->updateData();
        // A new unread count changes the rank but not the status, and needResort is emitted for a
        // status change.
        peer->setUnreadCound(4);
        row->updateData();
        QCOMPARE(resort.count(), 0);
        peer->setStatus(Chat::Active);
        row->updateData();
        QCOMPARE(resort.count(), 1);
        // The status was remembered by the update before, so a second update with the same one
        // stays silent.
        row->updateData();
        QCOMPARE(resort.count(), 1);
        // A new chat compares with the status seen last, not with a fresh start.
        row->setContactData(chat({"peer", Chat::Active}));
        QCOMPARE(resort.count(), 1);
        // The status last seen is Active, from the chat bound just before, so this one counts as a
        // change and the total goes from 1 to 2.
        row->setContactData(chat({"peer", Chat::RemovedByPeer}));
        QCOMPARE(resort.count(), 2);
    }

    void rebindKeepsOneConnectionPerSignal()
    {
        QListWidget list;
        const QSharedPointer<Chat> first = chat({"first"});
        const QSharedPointer<Chat> second = chat({"second"});
        const QSharedPointer<User> firstPeer = first->getParticipants().first();
        const QSharedPointer<User> secondPeer = second->getParticipants().first();
        const char *updated = SIGNAL(dataUpdated());
        const char *received = SIGNAL(messageReceived(QSharedPointer<Message>));
        const char *changed = SIGNAL(dataChanged());
        // Chats and users can have receivers of their own, so the checks compare with these
        // starting counts instead of with zero.
        const int baseUpdated = receiverCount(first, updated);
        const int baseReceived = receiverCount(first, received);
        const int baseChanged = receiverCount(firstPeer, changed);

        auto *row = new ContactListWidgetItem(&list);
        row->setContactData(first);
        QCOMPARE(receiverCount(first, updated), baseUpdated + 1);
        QCOMPARE(receiverCount(firstPeer, changed), baseChanged + 1);
        row->setContactData(second);
        // Binding the same chat again must not connect twice: the counts for the second chat have
        // to be one above the base, not two.
        row->setContactData(second);
        QCOMPARE(receiverCount(first, updated), baseUpdated);
        QCOMPARE(receiverCount(first, received), baseReceived);
        QCOMPARE(receiverCount(firstPeer, changed), baseChanged);
        QCOMPARE(receiverCount(second, updated), baseUpdated + 1);
        QCOMPARE(receiverCount(second, received), baseReceived + 1);
        QCOMPARE(receiverCount(secondPeer, changed), baseChanged + 1);

        // A participant that left the old chat is let go as well.
        row->setContactData(first);
        // The user leaves the chat while the row is still connected to him. Releasing just the
        // chat's present participants would miss him, so the row has to let go of those it
        // connected to.
        first->removeParticipant(firstPeer->getId());
        row->setContactData(second);
        QCOMPARE(receiverCount(firstPeer, changed), baseChanged);

        // The chat with oneself follows the connection, once. Each update rewrites the
        // row's icon, which the list's model reports.
        const QSharedPointer<Chat> self(new CountingChat(user(myId, "me")), Utils::deleteLaterDeleter);
        self->setId(5);
        self->setStatus(Chat::Active);
        row->setContactData(self);
        // Bound twice on purpose: a doubled connection would show below as twice the updates for
        // one disconnect.
        row->setContactData(self);
        int updates = 0;
        connect(list.model(), &QAbstractItemModel::dataChanged, this, [&updates] { ++updates; });
        // One update may change the model several times, so its size is measured here and used as
        // the unit for the checks that follow.
        row->updateData();
        const int perUpdate = updates;
        QVERIFY(perUpdate > 0);
        updates = 0;
        // Emitted directly on the shared manager, so no real connection is needed.
        emit NetworkManager::instance()->disconnected();
        QTRY_VERIFY(updates > 0);
        // Polling stops at the first change. This wait lets surplus ones arrive before the exact
        // number is compared.
        QTest::qWait(20);
        QCOMPARE(updates, perUpdate);
        row->setContactData(second);
        updates = 0;
        emit NetworkManager::instance()->disconnected();
        // The row now shows another chat, so the disconnect must no longer reach it.
        QTest::qWait(20);
        QCOMPARE(updates, 0);
    }

    void messageMarksTheRowBold_data()
    {
        QTest::addColumn<bool>("chatWithMyself");
        QTest::addColumn<bool>("fromMe");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("bold");
        // An own message leaves the row normal, except in the chat with oneself, where the sender
        // is the receiver too. An active window keeps the row normal as well.
        QTest::newRow("incoming") << false << false << false << true;
        QTest::newRow("own message") << false << true << false << false;
        QTest::newRow("own message to myself") << true << true << false << true;
        QTest::newRow("window active") << false << false << true << false;
    }

    void messageMarksTheRowBold()
    {
        QFETCH(bool, chatWithMyself);
        QFETCH(bool, fromMe);
        QFETCH(bool, windowActive);
        QFETCH(bool, bold);
        QListWidget list;
        QSharedPointer<Chat> shown;
        if (chatWithMyself) {
            // The fixture chat is made for another person, so the chat with oneself is built by
            // hand from the signed-in id 7.
            shown.reset(new Chat(user(myId, "me")), Utils::deleteLaterDeleter);
            shown->setStatus(Chat::Active);
        } else {
            shown = chat({"peer"});
        }
        auto *row = new ContactListWidgetItem(&list);
        row->setContactData(shown);
        if (windowActive)
            row->activate();
        // Shows that the row starts out normal, so bold afterwards can come from the message
        // alone.
        QCOMPARE(row->font().weight(), int(QFont::Normal));
        QSharedPointer<Message> message(new Message(1));
        message->setFromId(fromMe ? myId : 99);
        // Only the signal is sent and the unread count stays as it was, so the bold font has to
        // come from the row's handling of the message.
        emit shown->messageReceived(message);
        QTest::qWait(20);
        QCOMPARE(row->font().weight(), int(bold ? QFont::Bold : QFont::Normal));
    }

    void activatingAnIncomingRequestKeepsItBold()
    {
        QListWidget list;
        auto *row = new ContactListWidgetItem(&list);
        row->setContactData(chat({"asker", Chat::IncomingRequest}));
        // Opening a request does not answer it, so it stays marked.
        row->activate();
        QCOMPARE(row->font().weight(), int(QFont::Bold));
        row->deactivate();
        auto *active = new ContactListWidgetItem(&list);
        active->setContactData(chat({"bob", Chat::Active, false, false, 3}));
        // Three unread messages would make the row bold; activating it takes the mark away even
        // though the count is not changed here.
        active->activate();
        QCOMPARE(active->font().weight(), int(QFont::Normal));
    }

    void searchMatch()
    {
        const QSharedPointer<User> carol = user(30, "carol", false, "Caroline");
        const QSharedPointer<User> dave = user(31, "dave");
        const QSharedPointer<Chat> daveChat(new Chat(dave), Utils::deleteLaterDeleter);
        daveChat->setCustomName(QStringLiteral("Grandpa"));
        // Links the user to his one-to-one chat, so a group row can find him by the custom name
        // given there: "grand" matches "Grandpa".
        dave->setMainChat(daveChat.toWeakRef());
        const QSharedPointer<Chat> team(new Chat, Utils::deleteLaterDeleter);
        team->setGroup(true);
        team->setChatName(QStringLiteral("Team"));
        team->addParticipant(carol);
        team->addParticipant(dave);
        const QSharedPointer<Chat> direct(new Chat(carol), Utils::deleteLaterDeleter);
        // This chat is not set as carol's main chat. Her group therefore does not match "boss",
        // while the row of this chat does.
        direct->setCustomName(QStringLiteral("Boss"));

        QListWidget list;
        auto *teamRow = new ContactListWidgetItem(&list);
        teamRow->setContactData(team);
        auto *directRow = new ContactListWidgetItem(&list);
        directRow->setContactData(direct);
        // The hits come from a login in another case, a user's name, a main chat's custom name and
        // the group's own name. An empty text matches too, so an empty filter hides nothing.
        for (const char *text : {"CAROL", "line", "grand", "tea", ""})
            QVERIFY2(teamRow->containsString(QString::fromLatin1(text)), text);
        QVERIFY(!teamRow->containsString(QStringLiteral("boss")));
        for (const char *text : {"Carol", "LINE", "bo"})
            QVERIFY2(directRow->containsString(QString::fromLatin1(text)), text);
        QVERIFY(!directRow->containsString(QStringLiteral("team")));
    }

    void renameEditor()
    {
        QStandardItemModel model(1, 1);
        // The two roles hold different texts, so an editor that read or wrote the wrong one would
        // be noticed.
        model.setData(model.index(0, 0), QStringLiteral("shown"), Qt::DisplayRole);
        model.setData(model.index(0, 0), QStringLiteral("Bob"), Qt::UserRole);
        ContactItemDelegate delegate;
        QWidget parent;
        QStyleOptionViewItem option;
        auto *edit = qobject_cast<QLineEdit *>(delegate.createEditor(&parent, option, model.index(0, 0)));
        QVERIFY(edit);
        QCOMPARE(edit->objectName(), QStringLiteral("contactEdit"));
        delegate.setEditorData(edit, model.index(0, 0));
        QCOMPARE(edit->text(), QStringLiteral("Bob"));

        // The text is taken by value because validate() needs a string it may modify.
        const auto accepts = [edit](QString text) {
            int position = 0;
            return edit->validator()->validate(text, position) == QValidator::Acceptable;
        };
        // Seventy characters is the longest name accepted; 71 is one too many.
        QVERIFY(accepts(QString(70, QLatin1Char('a'))));
        QVERIFY(!accepts(QString(71, QLatin1Char('a'))));
        QVERIFY(!accepts(QStringLiteral("Bob;")));
        QVERIFY(!accepts(QStringLiteral("bob<script>")));
        // Cyrillic letters, digits, blanks and these punctuation marks are allowed, while the
        // semicolon and angle brackets above are not.
        QVERIFY(accepts(QStringLiteral("Ёжик Иванов (work) #1 [x] a.b,c-d@e+f_g")));

        edit->setText(QStringLiteral("Bobby"));
        // Writes the edit role alone. The display text stays "shown" until the row itself is
        // updated.
        delegate.setModelData(edit, &model, model.index(0, 0));
        QCOMPARE(model.data(model.index(0, 0), Qt::UserRole).toString(), QStringLiteral("Bobby"));
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("shown"));
    }
};

ZELVO_WIDGET_TEST_MAIN(TestContactRows)
#include "tst_contactrows.moc"
