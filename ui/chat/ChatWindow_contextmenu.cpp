// The history view's context menu: copy, quote, edit, delete and the ids entry.
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/widgets/CheckBoxDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QWebElement>
#include <QWebFrame>
#include <QWebHitTestResult>
#include <QWebPage>

namespace {

// One second short of 24 hours: at an age of 86399 s a message can still be deleted for all, at
// 86400 s it can't.
constexpr qint64 deleteForAllSeconds = 86399;

// Current participants are tried before former ones, so someone who left keeps their name. An id
// found in neither, say 42, gives "User 42".
QString senderName(const QSharedPointer<Chat> &chat, uint senderId)
{
    if (const QSharedPointer<User> user = chat->getParticipants().value(senderId))
        return user->getName();
    if (const QSharedPointer<User> user = chat->getFormerParticipants().value(senderId))
        return user->getName();
    return QStringLiteral("User %0").arg(senderId);
}

QString quoteDate(const QSharedPointer<Message> &message)
{
    return message->getDate().toString(QStringLiteral("dd-MM-yy hh:mm"));
}

// The message a menu entry carries; null for anything else.
QSharedPointer<Message> messageOfAction(QObject *sender)
{
    auto *action = qobject_cast<QAction *>(sender);
    return action ? action->data().value<QSharedPointer<Message>>() : QSharedPointer<Message>();
}

} // namespace

// Climbs from the clicked element to the enclosing "message" element and looks its id up among the
// window's messages. Null means the click was on no known message, so callers must check.
QSharedPointer<Message> ChatWindow::messageAt(const QWebHitTestResult &hit) const
{
    QWebElement element = hit.element();
    if (element.isNull())
        element = hit.enclosingBlockElement();
    // Tests the element itself and up to four ancestors; a hit nested deeper finds no message.
    for (int depth = 0; depth < 5 && !element.isNull(); ++depth, element = element.parent()) {
        if (element.classes().contains(QStringLiteral("message"))) {
            bool ok = false;
            // The first "message" element settles the answer: if its id isn't a number the result
            // is null, and the climb doesn't go on.
            const quint64 localId = element.attribute(QStringLiteral("id")).toULongLong(&ok);
            return ok ? messagesByLocalId.value(localId) : QSharedPointer<Message>();
        }
    }
    return {};
}

// Fills the menu without showing it. What an entry works on travels in the action's data, which
// the slots read back through sender(), so the type stored here must match what the slot expects.
void ChatWindow::buildContextMenu(QPoint pos)
{
    const QWebHitTestResult hit = webView->page()->mainFrame()->hitTestContent(pos);
    // No link addresses or texts in the log: it may be sent with a problem report.
    qCDebug(lcUi) << "context menu: link" << !hit.linkUrl().isEmpty() << "classes" << hit.element().classes();
    // The menu owns its actions: clearing deletes the last request's.
    contextMenu->clear();
    const QSharedPointer<Message> message = messageAt(hit);
    const QString link = hit.linkUrl().toString();

    if (link.startsWith(QLatin1String("file:///"))) {
        QAction *open = contextMenu->addAction(tr("Open folder"));
        const QString path = QUrl::fromPercentEncoding(link.section(QLatin1Char('?'), 0, 0).toUtf8());
        open->setData(path);
        connectFileSlot(open, "openFolder()");
        if (message) {
            qCDebug(lcUi) << "msgId" << message->getUniqueId() << message->getProgress();
            // A finished or idle transfer has nothing to cancel. The entry carries the local id,
            // not the message pointer the entries below carry.
            if (message->getProgress() < 1 && message->isTransfering()) {
                QAction *cancel = contextMenu->addAction(tr("Cancel"));
                cancel->setData(qulonglong(message->getUniqueId()));
                connectFileSlot(cancel, "cancelTransfer()");
            }
        }
    } else {
        QAction *copy = contextMenu->addAction(tr("Copy"));
        // A link wins over a selection, except one starting with "user". The message is stored
        // only when nothing is selected; with no data set, copyToClipboard falls back to the
        // selection.
        if (!link.isEmpty() && !link.startsWith(QLatin1String("user")))
            copy->setData(link);
        else if (!webView->hasSelection() && message)
            copy->setData(message->isFile() ? QByteArray(message->getFilename().toUtf8()) : message->getText());
        connect(copy, &QAction::triggered, this, &ChatWindow::copyToClipboard);
    }

    if (message && !message->isSystem()) {
        // The variant holds a shared pointer, so the message stays alive while the menu keeps its
        // actions, even if the window drops it meanwhile.
        const QVariant data = QVariant::fromValue(message);
        QAction *remove = contextMenu->addAction(tr("Delete message"));
        remove->setData(data);
        connect(remove, &QAction::triggered, this, &ChatWindow::onDeleteActionTriggered);
        // Editing goes by calendar day, not by age: a message from 23:59 can't be edited at 00:01,
        // though it can still be deleted for all.
        if (message->IsFromMe() && !message->isFile()
            && message->getDate().date().daysTo(QDate::currentDate()) == 0) {
            QAction *edit = contextMenu->addAction(tr("Edit message"));
            edit->setData(data);
            connect(edit, &QAction::triggered, this, &ChatWindow::onEditActionTriggered);
        }
        QAction *quote = contextMenu->addAction(tr("Quote"));
        quote->setData(data);
        connect(quote, &QAction::triggered, this, &ChatWindow::onQuoteAction);
        const quint64 serverId = message->getServerId(true);
        const quint64 localId = message->getUniqueId();
        QAction *ids = contextMenu->addAction(tr("Server ID: %0\nLocal ID: %1\nVServer ID: %2")
                                                  .arg(serverId)
                                                  .arg(localId)
                                                  .arg(message->getServerId(false)));
        // The ids are captured by value, so this entry needs neither the message nor the action's
        // data when it fires.
        connect(ids, &QAction::triggered, this, [serverId, localId] {
            QApplication::clipboard()->setText(tr("Server ID: %0\nLocal ID: %1").arg(serverId).arg(localId));
        });
    }
}

// Connects by name at run time. The slot must be given in Qt's normalized form, such as
// "openFolder()"; if no slot has that name, nothing is connected and the entry does nothing when
// clicked.
void ChatWindow::connectFileSlot(QAction *action, const char *slot)
{
    // The file slots read their action from sender(); they live with the file messages.
    const int index = metaObject()->indexOfSlot(slot);
    if (index >= 0)
        QObject::connect(action, action->metaObject()->method(action->metaObject()->indexOfSignal("triggered(bool)")),
                         this, metaObject()->method(index));
}

// Runs the menu in its own event loop and returns when it closes. The position is relative to the
// web view, for the hit test as well as for the mapping to the screen.
void ChatWindow::showContextMenu(QPoint pos)
{
    buildContextMenu(pos);
    if (!contextMenu->actions().isEmpty())
        contextMenu->exec(webView->mapToGlobal(pos));
}

// Copies the action's data if it has any, else the page's selection. A call that doesn't come from
// an action also takes the selection.
void ChatWindow::copyToClipboard()
{
    if (auto *action = qobject_cast<QAction *>(sender())) {
        const QVariant data = action->data();
        if (data.isValid()) {
            // Message texts and file names are stored as UTF-8 bytes, links as strings, hence the
            // two conversions.
            QApplication::clipboard()->setText(data.type() == QVariant::ByteArray ? QString::fromUtf8(data.toByteArray())
                                                                                 : data.toString());
            return;
        }
    }
    QString html = webView->selectedHtml();
    // With nothing selected the clipboard keeps what it had.
    if (html.isEmpty())
        return;
    QApplication::clipboard()->setText(plainTextFromSelection(html));
}

namespace {

// The page shows emoji as images whose alt text is the emoji: they copy as that text.
QString emojiAsText(const QString &html)
{
    // The character after "emoji" must be a quote or a space, so "emoji" and "emoji big" match but
    // "emojis" doesn't.
    static const QRegularExpression emojiImage(QStringLiteral("<img[^>]*class=\"emoji[ \"][^>]*>"));
    static const QRegularExpression altText(QStringLiteral("\\salt=\"([^\"]*)\""));
    // The alt text goes back into the HTML still escaped, to be decoded with the rest later. An
    // image without alt text yields an empty string.
    return Utils::replaceMatches(html, emojiImage, [](const QRegularExpressionMatch &image) {
        return altText.match(image.captured()).captured(1);
    });
}

} // namespace

// Works on the HTML in steps, then lets QTextDocumentFragment drop the tags that remain. Sender
// headers go in first, while the message divs and their ids are still there to be matched.
QString ChatWindow::plainTextFromSelection(QString html) const
{
    static const QRegularExpression received(
        QStringLiteral("<div[^>]*class=\"message from\"[^>]*id=\"\\d+\"[^>]*>.*?</div>"),
        QRegularExpression::DotMatchesEverythingOption);
    // Headers are added only if the selection holds a received message; a copy of just the user's
    // own messages stays bare text.
    if (received.match(html).hasMatch()) {
        static const QRegularExpression messageDiv(
            QStringLiteral("<div[^>]*class=\"message (from|to)[^\"]*\"[^>]*id=\"(\\d+)\"[^>]*>.*?"
                           "class=\"text\"[^>]*>(.*?)</"),
            QRegularExpression::DotMatchesEverythingOption);
        // A header is written only when the sender changes: messages from 7, 7 and 9 get one
        // before the first and one before the third. Zero stands for no sender yet.
        uint lastSender = 0;
        int from = 0;
        for (;;) {
            const QRegularExpressionMatch match = messageDiv.match(html, from);
            if (!match.hasMatch())
                break;
            qCDebug(lcUi) << "copy match" << match.captured(1) << match.captured(2) << match.capturedLength(3);
            int next = match.capturedEnd(0);
            const QSharedPointer<Message> message = messagesByLocalId.value(match.captured(2).toULongLong());
            // A message with empty text or an unknown id gets no header and leaves lastSender
            // alone, so the next one is compared with the last sender named.
            if (!match.captured(3).isEmpty() && message && message->getFromId() != lastSender) {
                lastSender = message->getFromId();
                const QString name = message->IsFromMe() ? User::getMyName() : senderName(chat, lastSender);
                // The name is escaped because it becomes part of HTML that is parsed below; a "<"
                // in it would otherwise be read as a tag.
                const QString header = QStringLiteral("(%0) %1:").arg(quoteDate(message), name.toHtmlEscaped());
                html.insert(match.capturedStart(0), header);
                // The insertion moves the rest of the string, so the end of the match moves too: a
                // match ending at 180 with a 20-character header goes on at 200. Otherwise the
                // search would resume inside text already handled.
                next += header.length();
            }
            from = next;
        }
    }
    // The class and href attributes may come in either order, so there is one pattern for each.
    // Both replace the whole link with its address.
    static const QRegularExpression fileLinkClassFirst(
        QStringLiteral("<a[^>]*class=\"file_link\"[^>]*href=\"(https?://[^\"]*)\"[^>]*>.*?</a>"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression fileLinkHrefFirst(
        QStringLiteral("<a[^>]*href=\"(https?://[^\"]*)\"[^>]*class=\"file_link\"[^>]*>.*?</a>"),
        QRegularExpression::DotMatchesEverythingOption);
    html.replace(fileLinkClassFirst, QStringLiteral("\\1"));
    html.replace(fileLinkHrefFirst, QStringLiteral("\\1"));
    static const QRegularExpression senderNames(
        QStringLiteral("<a[^>]*(class=\"name_in_chat\"[^>]*href=\"user[^\"]*\"|href=\"user[^\"]*\"[^>]*"
                       "class=\"name_in_chat\")[^>]*>[^<]*:</a>"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression images(QStringLiteral("<img[^>]*>"));
    html.remove(senderNames);
    // Must come before all images are removed, or the emoji would vanish with them.
    html = emojiAsText(html);
    html.remove(images);
    html.remove(QLatin1Char('\r'));
    // HTML folds a bare newline into a space, so line breaks become tags. Carriage returns are
    // already gone, so "\r\n" gives one break.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

// Replaces whatever is in the input box with the quote, after ending an edit in progress, and
// leaves the cursor below it. A file is quoted by its name, and an own message has no name in the
// header: "(05-03-24 14:07) :".
void ChatWindow::onQuoteAction()
{
    const QSharedPointer<Message> message = messageOfAction(sender());
    if (!message)
        return;
    const QString name = message->IsFromMe() ? QString() : senderName(chat, message->getFromId());
    QString quoted;
    if (message->isFile()) {
        quoted = message->getFilename();
    } else {
        const QByteArray text = message->getText();
        // Only the part before the first zero byte is quoted: "abc\0xyz" gives "abc". Without one,
        // indexOf returns -1 and the whole text is taken.
        quoted = QString::fromUtf8(text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0')));
    }
    stopEditing();
    // Plain text: a quoted "<b>x</b>" stays as it was written.
    inputBox->setPlainText(QStringLiteral("(%0) %1:\n>%2\n").arg(quoteDate(message), name, quoted));
    inputBox->moveCursor(QTextCursor::End);
    inputBox->setFocus(Qt::OtherFocusReason);
}

// A message without a server id goes to the outbox with no question asked; one that has an id is
// removed only after the user accepts the dialog.
void ChatWindow::onDeleteActionTriggered()
{
    const QSharedPointer<Message> message = messageOfAction(sender());
    if (!message)
        return;
    if (message->getServerId(true) == 0) {
        // Not confirmed (yet): whether it went is the outbox's to know. It goes nowhere, and
        // leaves the page when the outbox has dealt with it.
        services->withdrawMessage(chat, message);
        return;
    }
    CheckBoxDialog dialog(this);
    dialog.setWindowModality(Qt::WindowModal);
    const qint64 age = message->getDate().secsTo(QDateTime::currentDateTime());
    // A message dated ahead of the local clock has a negative age and so passes as recent.
    if (message->IsFromMe() && age <= deleteForAllSeconds) {
        dialog.setText(tr("Delete message"));
        dialog.setCheckBoxText(tr("Delete message for all participants?"));
        dialog.setChecked(true);
    } else {
        dialog.setText(tr("This message will be removed only for you"));
        // Cleared as well as hidden, because the flag sent with removeMessages is read from the
        // box even when the user can't see it.
        dialog.setChecked(false);
        dialog.setCheckBoxVisible(false);
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    emit removeMessages({message->getServerId(false)}, dialog.isCheked());
}
