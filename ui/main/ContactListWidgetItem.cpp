/*
 * Keeps a list row in step with a Chat and ranks it among the other rows. Binding a chat connects
 * its signals, which arrive queued and lead to updateData, where name, icon and font weight are
 * written into the item's roles. The row never sorts the list: it emits needResort when the status
 * changes, and the owner sorts. The comparison reads the chats afresh and takes its mode from
 * properties of the list, so these must be set before sorting. A row whose chat is removed deletes
 * itself, so holders of row pointers must expect that.
 */
#include "ui/main/ContactListWidgetItem.h"

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFont>
#include <QHash>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>

#include <limits>

namespace {

const QSize iconSize(16, 16);

qreal pixelRatio()
{
    // QApplication::desktop() needs a QApplication; without one the ratio falls back to 1.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QApplication::desktop()->devicePixelRatioF();
    return 1.0;
}

// A row's status icon. The file is decoded and scaled once per pixel ratio: a list of
// thousands of rows would otherwise do it for each row. GUI thread only.
QIcon rowIcon(const QString &path)
{
    // The ratio is part of the key, so a change of screen scale adds entries instead of reusing
    // pixmaps of the wrong size. Whatever scaledPixmap returned is kept and not loaded again.
    static QHash<QPair<QString, qreal>, QPixmap> pixmaps;
    const qreal ratio = pixelRatio();
    const QPair<QString, qreal> key(path, ratio);
    auto found = pixmaps.constFind(key);
    if (found == pixmaps.constEnd())
        found = pixmaps.insert(key, Utils::scaledPixmap(path, iconSize, ratio));
    // A new icon each time, as before: a rewritten row still tells its list.
    return Utils::iconOf(*found);
}

// What the sort reads of a row. A row without chat sorts as a found user. Only the search
// order reads the name, which costs a lock and a copy for every comparison.
struct SortKey
{
    // Copies each field once, so that a comparison does not see a value change between two tests
    // while the worker thread updates the chat.
    SortKey(const Chat *chat, bool withName)
    {
        if (!chat)
            return;
        unread = chat->getUnreadCound() != 0;
        status = chat->getStatus();
        group = chat->isGroup();
        active = chat->isActive();
        lastActivity = chat->getLastActivity();
        if (withName)
            name = chat->getName();
    }
    bool unread = false;
    int status = Chat::Initial;
    bool group = false;
    bool active = false;
    qint64 lastActivity = 0;
    QString name;
};

// An empty s is found at position 0, so an empty search text matches.
bool contains(const QString &text, const QString &s)
{
    return text.indexOf(s, 0, Qt::CaseInsensitive) != -1;
}

} // namespace

// The row is both an entry of the list and its QObject child. Its destructor takes it out of both,
// so whichever side deletes it first, it is freed once.
ContactListWidgetItem::ContactListWidgetItem(QListWidget *list)
    : QObject(list)
    , QListWidgetItem(list, QListWidgetItem::Type)
    , ownerList(list)
{
}

void ContactListWidgetItem::setContactData(const QSharedPointer<Chat> &chat)
{
    // The connections are kept rather than found again through the old chat's
    // participants: a participant may have left that chat since.
    for (const QMetaObject::Connection &binding : qAsConst(bindings))
        disconnect(binding);
    bindings.clear();

    contactData = chat;
    // A null chat only unbinds: updateData returns early and the row keeps its last text, icon and
    // font.
    if (!chat) {
        updateData();
        return;
    }
    // Queued, so that the slots run on the GUI thread. A late updateData does no harm after a new
    // bind, since it reads whatever contactData holds by then.
    bindings << connect(chat.data(), &Chat::dataUpdated, this, &ContactListWidgetItem::updateData,
                        Qt::QueuedConnection);
    bindings << connect(chat.data(), &Chat::messageReceived, this, &ContactListWidgetItem::onMessageReceived,
                        Qt::QueuedConnection);
    // A group row does not follow the changes of its users, only those of the chat itself.
    if (!chat->isGroup()) {
        const QMap<uint, QSharedPointer<User>> participants = chat->getParticipants();
        for (const QSharedPointer<User> &user : participants) {
            bindings << connect(user.data(), &User::dataChanged, this, &ContactListWidgetItem::updateData,
                                Qt::QueuedConnection);
        }
        // The chat with oneself shows the connection as its online mark.
        if (chat->getUserId() == User::getMyId()) {
            bindings << connect(NetworkManager::instance(), &NetworkManager::disconnected, this,
                                &ContactListWidgetItem::updateData, Qt::QueuedConnection);
        }
    }
    updateData();
}

// Rewrites the row from the chat's current state, so repeated calls are harmless. The blocker
// silences only the list widget; its model is a separate object, so the view still repaints.
void ContactListWidgetItem::updateData()
{
    // Programmatic role changes must not reach the main window as user edits; a caller
    // that blocked the list itself keeps it blocked.
    const QSignalBlocker blocker(ownerList);
    if (!contactData)
        return;
    const Chat &chat = *contactData;
    const QString name = chat.getName();
    setData(Qt::DisplayRole, name);
    setData(Qt::UserRole, name);

    const int status = chat.getStatus();
    bool iconSet = false;
    switch (status) {
    case Chat::Initial:
        if (chat.isGroup()) {
            // Deferred, because callers such as setContactData are still working on this row. The
            // early return also skips the status bookkeeping below.
            deleteLater();
            return;
        } else {
            const QMap<uint, QSharedPointer<User>> participants = chat.getParticipants();
            // Without participants the own login is shown.
            const QString login = participants.isEmpty() ? User::getMyLogin() : participants.first()->getLogin();
            // The display text gains the login while Qt::UserRole keeps the plain name for
            // editing: name "Team" and login "t1" give "Team  (t1) ". Both arguments go in with
            // one arg() call, so a "%1" inside the name is not taken for a marker.
            setData(Qt::DisplayRole, tr("%0  (%1) ").arg(name, login));
            setData(Qt::DecorationRole, concatenateIcons(getActivityIcon(), getNotInListIcon()));
            iconSet = true;
            setBold(false);
        }
        break;
    case Chat::Active:
        // The unread count decides here, replacing whatever weight onMessageReceived or activate
        // left.
        setBold(chat.getUnreadCound() != 0);
        break;
    case Chat::IncomingRequest:
        setBold(true);
        break;
    case Chat::Removed:
        // The row lives until control returns to the event loop, so its icon and status are still
        // updated below.
        deleteLater();
        break;
    default:
        break;
    }

    if (!iconSet) {
        setData(Qt::DecorationRole,
                chat.isMute() ? concatenateIcons(getActivityIcon(), getMuteIcon()) : getActivityIcon());
    }

    // The first update only records the status, so filling a list does not ask for a sort per row.
    // Binding another chat does not reset this: a different status then counts as a change.
    if (firstUpdate) {
        firstUpdate = false;
        lastStatus = status;
    } else if (status != lastStatus) {
        lastStatus = status;
        // Sent by the row, not by the list, so the blocker above does not hold it back.
        emit needResort();
    }
}

void ContactListWidgetItem::onMessageReceived(QSharedPointer<Message> message)
{
    if (!contactData || !message)
        return;
    // In the chat with oneself messages are one's own, so IsFromMe cannot be used there to skip
    // them.
    const bool chatWithMyself = !contactData->isGroup() && contactData->getUserId() == User::getMyId();
    if (message->IsFromMe() && !chatWithMyself)
        return;
    if (!windowActive) {
        const QSignalBlocker blocker(ownerList);
        setBold(true);
    }
}

// Clears the bold font without looking at the unread count; only an incoming request stays bold.
// The next updateData of an active chat goes by the count again.
void ContactListWidgetItem::activate()
{
    windowActive = true;
    const QSignalBlocker blocker(ownerList);
    setBold(contactData && contactData->getStatus() == Chat::IncomingRequest);
}

void ContactListWidgetItem::deactivate()
{
    windowActive = false;
}

// Changes the font role, which the list would report as an item change, so callers block the
// list's signals first.
void ContactListWidgetItem::setBold(bool bold)
{
    QFont rowFont = font();
    rowFont.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(rowFont);
}

bool ContactListWidgetItem::containsString(const QString &s) const
{
    if (!contactData)
        return false;
    const Chat &chat = *contactData;
    if (chat.isGroup()) {
        const QMap<uint, QSharedPointer<User>> participants = chat.getParticipants();
        for (const QSharedPointer<User> &user : participants) {
            if (contains(user->getLogin(), s) || contains(user->getNickname(), s))
                return true;
            // The participant's own chat is held weakly and may be gone; only while it exists can
            // its custom name match.
            if (const QSharedPointer<Chat> own = user->getMainChat().toStrongRef()) {
                if (contains(own->getCustomName(), s))
                    return true;
            }
        }
    } else if (const QSharedPointer<User> peer = chat.getParticipant(chat.getUserId())) {
        if (contains(peer->getLogin(), s) || contains(peer->getNickname(), s))
            return true;
    }
    return contains(data(Qt::DisplayRole).toString(), s) || contains(chat.getName(), s);
}

// The first matching rule wins: group, service account, gray states, then activity. A declined
// user who is active is therefore gray, and an active user with an incoming request gets
// user-online-empty.
QString ContactListWidgetItem::activityIconPath(const Chat &chat)
{
    const int status = chat.getStatus();
    if (chat.isGroup())
        return status == Chat::RemovedByPeer ? QStringLiteral(":/icons/chat-gray.png") : QStringLiteral(":/icons/chat.png");
    // The service-notifications account.
    if (chat.getUserId() == 1)
        return QStringLiteral(":/icons/zelvoIcon.png");
    if (status == Chat::RemovedByPeer || status == Chat::Declined)
        return QStringLiteral(":/icons/user-gray.png");
    if (chat.isActive())
        return status == Chat::Active ? QStringLiteral(":/icons/user-online.png")
                                      : QStringLiteral(":/icons/user-online-empty.png");
    return status == Chat::Active ? QStringLiteral(":/icons/user-offline.png")
                                  : QStringLiteral(":/icons/user-offline-empty.png");
}

QIcon ContactListWidgetItem::getActivityIcon() const
{
    if (!contactData)
        return QIcon();
    return rowIcon(activityIconPath(*contactData));
}

QIcon ContactListWidgetItem::getMuteIcon() const
{
    return rowIcon(QStringLiteral(":/icons/mute.png"));
}

QIcon ContactListWidgetItem::getNotInListIcon() const
{
    return rowIcon(QStringLiteral(":/icons/not-in-list.png"));
}

// Sizes are in device pixels, painting in logical ones. At a ratio of 1.5 the result is 48 x 24,
// and a first pixmap 24 wide puts the second at x = 24 / 1.5 = 16.
QIcon ContactListWidgetItem::concatenateIcons(const QIcon &a, const QIcon &b) const
{
    const qreal ratio = pixelRatio();
    const int side = qRound(16 * ratio);
    QPixmap result(qRound(32 * ratio), side);
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(ratio);
    QPixmap first = a.pixmap(QSize(side, side), QIcon::Normal, QIcon::Off);
    QPixmap second = b.pixmap(QSize(side, side), QIcon::Normal, QIcon::Off);
    first.setDevicePixelRatio(ratio);
    second.setDevicePixelRatio(ratio);
    {
        // The block ends the painter before the pixmap is handed to the icon.
        QPainter painter(&result);
        painter.drawPixmap(0, 0, first);
        painter.drawPixmap(int(first.width() / ratio), 0, second);
    }
    QIcon icon;
    icon.addPixmap(result, QIcon::Normal, QIcon::Off);
    // Without a pixmap for the selected mode Qt would derive a tinted one for the selected row.
    icon.addPixmap(result, QIcon::Selected, QIcon::Off);
    return icon;
}

bool ContactListWidgetItem::operator<(const QListWidgetItem &other) const
{
    const auto *row = dynamic_cast<const ContactListWidgetItem *>(&other);
    if (!row)
        return QListWidgetItem::operator<(other);
    if (ownerList && ownerList->property("searchMode").toBool())
        return lessInSearchMode(*row);
    return lessInNormalMode(*row);
}

// Each step decides only when its values differ, and full equality gives false both ways, as a
// sort requires. The caller has checked that ownerList is set.
bool ContactListWidgetItem::lessInSearchMode(const ContactListWidgetItem &other) const
{
    // isHidden is false for a row in no list.
    const bool hidden = isHidden();
    const bool otherHidden = other.isHidden();
    // Hidden rows count as less, so they gather at the end of the descending list.
    if (hidden != otherHidden)
        return hidden;

    const SortKey mine(contactData.data(), true);
    const SortKey theirs(other.contactData.data(), true);
    if (mine.status != theirs.status) {
        // A user found by the server search first, then the higher status.
        if (mine.status == Chat::Initial)
            return false;
        if (theirs.status == Chat::Initial)
            return true;
        return mine.status < theirs.status;
    }
    if (mine.group != theirs.group)
        return mine.group;

    const QString searchText = ownerList->property("searchStr").toString();
    const auto position = [&searchText](const QString &name) {
        const int at = name.indexOf(searchText, 0, Qt::CaseInsensitive);
        // A name without the text ranks behind the names that contain it. For "or", "Order" has
        // position 0 and "Work" 1, so "Work" is less and stands below.
        return at < 0 ? std::numeric_limits<int>::max() : at;
    };
    const int at = position(mine.name);
    const int otherAt = position(theirs.name);
    if (at != otherAt)
        return at > otherAt;
    // The shorter name ranks higher; on equal length the reversed comparison puts names in
    // alphabetical order from the top.
    if (mine.name.size() != theirs.name.size())
        return mine.name.size() > theirs.name.size();
    return QString::compare(mine.name, theirs.name, Qt::CaseInsensitive) > 0;
}

// Unread chats come first, then the higher status, then active chats, then the latest activity. A
// read chat with an active peer thus stands above a more recent one whose peer is inactive, if
// their statuses are equal.
bool ContactListWidgetItem::lessInNormalMode(const ContactListWidgetItem &other) const
{
    const SortKey mine(contactData.data(), false);
    const SortKey theirs(other.contactData.data(), false);
    if (mine.unread != theirs.unread)
        return !mine.unread;
    if (mine.status != theirs.status)
        return mine.status < theirs.status;
    if (mine.active != theirs.active)
        return !mine.active;
    return mine.lastActivity < theirs.lastActivity;
}
