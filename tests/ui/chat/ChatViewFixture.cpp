/*
 * Builds users, chats and messages in memory and reads back what a chat window shows. The make
 * functions fill in defaults for what the caller leaves out, and makeFileMessage ends in
 * makeMessage. On the window side, js runs a script in the page's main frame; pageReady and layout
 * are scripts sent that way, so the window must already have its web widget.
 */
#include "ChatViewFixture.h"

#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/SearchWidget.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebFrame>

namespace ChatViewFixture {

QSharedPointer<User> makeUser(uint id, const QString &name, bool signingKey, bool deviceKey)
{
    QSharedPointer<User> user(new User);
    user->setId(id);
    // With no name given, id 7 becomes "user7".
    user->setlogin(name.isEmpty() ? QStringLiteral("user%1").arg(id) : name);
    if (signingKey)
        user->setSigningKey(QString(64, QLatin1Char('a')));
    if (deviceKey)
        user->addKey(1, QStringLiteral("-----BEGIN RSA PUBLIC KEY-----"));
    return user;
}

QSharedPointer<Chat> makeChat(uint id, Chat::Status status, bool group, const QList<QSharedPointer<User>> &users,
                              const QString &name)
{
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(id);
    chat->setStatus(status);
    chat->setGroup(group);
    if (!name.isEmpty())
        chat->setChatName(name);
    for (const auto &user : users)
        chat->addParticipant(user);
    return chat;
}

QSharedPointer<Message> makeMessage(const MessageSpec &spec)
{
    QSharedPointer<Message> message(new Message(spec.localId));
    if (spec.serverId)
        message->setServerId(spec.serverId);
    message->setFromId(spec.fromId);
    // An unset date becomes the current time, so a test that compares date lines has to set one.
    message->setDate(spec.date.isValid() ? spec.date : QDateTime::currentDateTime());
    message->setStatus(spec.status, true);
    message->setSystem(spec.system);
    // Empty text is replaced: local id 5 gives "message 5".
    message->setText(spec.text.isEmpty() ? "message " + QByteArray::number(spec.localId) : spec.text);
    return message;
}

QSharedPointer<Message> makeFileMessage(quint64 localId, quint64 serverId, uint fromId, const QDateTime &date,
                                        const QString &name)
{
    MessageSpec spec;
    spec.localId = localId;
    spec.serverId = serverId;
    spec.fromId = fromId;
    spec.date = date;
    // The signature comes first, then the compact JSON, so the text is not empty and makeMessage
    // keeps it.
    spec.text = Message::fileSignature
                + QJsonDocument(QJsonObject{{"type", "file"}, {"name", name}, {"size", 1000}})
                      .toJson(QJsonDocument::Compact);
    return makeMessage(spec);
}

CustomTextEdit *inputOf(ChatWindow *window)
{
    return window->findChild<CustomTextEdit *>(QStringLiteral("chatTextEdit"));
}

SearchWidget *searchBarOf(ChatWindow *window)
{
    return window->findChild<SearchWidget *>(QStringLiteral("chatSearchBar"));
}

QWebFrame *frameOf(ChatWindow *window)
{
    return window->findChild<ChatWebWidget *>(QStringLiteral("webWindow"))->page()->mainFrame();
}

QVariant js(ChatWindow *window, const QString &script)
{
    return frameOf(window)->evaluateJavaScript(script);
}

bool pageReady(ChatWindow *window)
{
    // typeof gives 'undefined' for a missing name instead of throwing, so this can be polled while
    // the page loads.
    return js(window, "typeof appendMessages === 'function' && typeof ChatWindow === 'object'").toBool();
}

QString layout(ChatWindow *window)
{
    // querySelectorAll returns document order, so the children of a history_block are listed where
    // the block stands, and the block itself is skipped. An element of no known class comes out as
    // "?" plus its class, so a stray one shows up in a comparison. hasClass has to come from the
    // page.
    return js(window, R"((function() {
        var out = [];
        var lines = document.querySelectorAll('body > *, body > .history_block > *');
        for (var i = 0; i < lines.length; ++i) {
            var e = lines[i];
            if (e.id === 'loader' || hasClass(e, 'history_block')) continue;
            if (hasClass(e, 'message')) out.push(e.id);
            else if (hasClass(e, 'date')) out.push('D' + e.textContent);
            else if (hasClass(e, 'name_in_chat')) out.push('N' + e.textContent.replace(/:$/, ''));
            else out.push('?' + e.className);
        }
        return out.join(' '); })())")
        .toString();
}

} // namespace ChatViewFixture
