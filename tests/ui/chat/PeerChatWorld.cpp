/*
 * Sets up a chat window test against a simulated peer: open() hands out the keys, registers the
 * user and the chat with the messaging client, stores the chat, connects and ends in a signed-in
 * state. The order matters, because connecting forgets the own user. After that, showWindow()
 * brings up a window whose page has loaded, and clickFileLink() finds its target through that
 * page's script.
 */
#include "PeerChatWorld.h"

#include "client/Chat.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"

#include <QCoreApplication>
#include <QWebFrame>
#include <QtTest>

namespace {
QVariant js(ChatWindow *window, const QString &script)
{
    // The value of the script's last expression comes back as a QVariant. The window must already
    // own a ChatWebWidget.
    return window->findChild<ChatWebWidget *>()->page()->mainFrame()->evaluateJavaScript(script);
}
} // namespace

PeerChatWorld::PeerChatWorld()
    : peer(peerId, 21)
{
}

PeerChatWorld::~PeerChatWorld()
{
    // Pending deleteLater() calls run first, while the chat, the user and the database still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chat.reset();
    user.reset();
    fixture.reset();
    User::clearMyUser();
}

bool PeerChatWorld::open()
{
    if (!fixture.open())
        return false;
    // The peer gets the public key and the manager a private one; they must be a pair for the
    // manager to read what the peer encrypts.
    peer.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    NetworkManagerProbe::setRsaKey(bed.manager(), TestSupport::rsaPrivateKey());
    user.reset(new User);
    user->setId(peerId);
    user->setlogin(QStringLiteral("peer"));
    user->setSigningKey(peer.signingKey());
    user->addKey(21, QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
    NetworkManagerProbe::addKnownUser(bed.manager(), user);
    chat.reset(new Chat);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->addParticipant(user);
    NetworkManagerProbe::addKnownChat(bed.manager(), chat);
    // Stored, as the contact list stores every chat of the account.
    fixture.store()->addChat(chat->toChatRow());
    if (!bed.connectManager())
        return false;
    connection = bed.lastConnectionId();
    // After the connect, which forgets the own user while nobody is signed in. Without this
    // device's id and key the chat sends nothing.
    User::setMyId(myId);
    User::setMyDeviceId(myDeviceId);
    User::setMyPublicKey(QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
    // As a completed log-in leaves it: what is typed goes out.
    NetworkManagerProbe::completeLogIn(bed.manager());
    return true;
}

QByteArray PeerChatWorld::putFileOnServer(const QByteArray &plain, const QString &name)
{
    return ScriptedPeer::putFile(bed.server(), plain, name);
}

bool PeerChatWorld::showWindow(ChatWindow &window, const QSize &size)
{
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    // A defined appendMessages shows that the page's script has run; reconnect() waits for that,
    // for at most 10 seconds.
    if (!QTest::qWaitFor([&] { return js(&window, "typeof appendMessages === 'function'").toBool(); }, 10000))
        return false;
    window.reconnect();
    window.enableInput();
    return true;
}

void PeerChatWorld::clickFileLink(ChatWindow *window, quint64 localId)
{
    // The centre in view coordinates: a link with left 40 and width 100 gives x = 90. Without such
    // an element the script fails, the list is empty and the size check ends this function.
    const QVariantList centre = js(window, QStringLiteral("var r = document.getElementById('f%1')"
                                                          ".getBoundingClientRect();"
                                                          "[r.left + r.width / 2, r.top + r.height / 2]")
                                               .arg(localId))
                                    .toList();
    QCOMPARE(centre.size(), 2);
    auto *view = window->findChild<ChatWebWidget *>(QStringLiteral("webWindow"));
    const QPoint point(centre.at(0).toInt(), centre.at(1).toInt());
    // The window finds the message under the mouse pointer.
    QCursor::setPos(view->mapToGlobal(point));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, point);
}
