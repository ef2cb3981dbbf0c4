// The input box's keys, editing an own message, and the window-level keys.
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/SearchWidget.h"
#include "ui/chat/StickerPane.h"

#include <QWebPage>

#include <QAction>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QWebFrame>

bool ChatWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Drops are tried first, whatever object is watched; a true result ends the event before the
    // key, mouse and paint branches see it.
    if (onDropEvent(watched, event))
        return true;
    if (watched == inputBox && event->type() == QEvent::KeyPress)
        return onInputKey(static_cast<QKeyEvent *>(event));
    // Ctrl+C is used up here, while End only closes the search and falls through, so the view
    // still gets the key.
    if (watched == webView && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier)) {
            copyToClipboard();
            return true;
        }
        // End goes to the newest messages: leave a search first.
        if (key->key() == Qt::Key_End)
            searchClosed();
    }
    if (watched == webView && event->type() == QEvent::MouseButtonPress && stickers->isShown())
        hideStickerWidget();
    if (watched == webView && event->type() == QEvent::Paint)
        recordPaintedScroll();
    return QWidget::eventFilter(watched, event);
}

void ChatWindow::recordPaintedScroll()
{
    // The filter runs before the view paints. With 400 recorded and the page now at 650, update()
    // schedules another paint and 650 is stored below; that next paint finds no difference, which
    // ends the repeat.
    QWebFrame *frame = webView->page()->mainFrame();
    const int value = frame->scrollBarValue(Qt::Vertical);
    // The page moved without a scroll report (a layout change, a page call): what is being
    // painted may be the old position, so paint once more.
    if (value != recordedScrollValue)
        webView->update();
    recordedScrollMax = frame->scrollBarMaximum(Qt::Vertical);
    recordedScrollValue = value;
}

// True means the key is used up, and eventFilter() hands that straight back to Qt; on false the
// box handles the key itself.
bool ChatWindow::onInputKey(QKeyEvent *key)
{
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (isReturn && (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
        inputBox->insertPlainText(QStringLiteral("\n"));
        QTextCursor cursor = inputBox->textCursor();
        // textCursor() gives a copy, so the move takes effect only through setTextCursor().
        if (cursor.position() == inputBox->toPlainText().length()) {
            cursor.movePosition(QTextCursor::End);
            inputBox->setTextCursor(cursor);
        }
        return true;
    }
    if (isReturn) {
        if (inputBox->isLocked())
            return true;
        // Blank text, such as three spaces, skips the sending but still ends an edit and empties
        // the box. trimmed() serves this test alone; the text sent is not trimmed.
        if (!inputBox->toPlainText().trimmed().isEmpty()) {
            // Leaves the search or the older stretch first, since addMessage() does not draw a
            // live message while olderStretchShown() holds.
            if (searchMode)
                searchClosed();
            else if (newerInStore)
                showNewestMessages();
            const QByteArray text = plainTextFromHtml(inputBox->toHtml()).toUtf8();
            const QSharedPointer<Message> editing = inputBox->getEditingMessage();
            if (editing) {
                // An edit needs the server's id; until it has one the text waits in the box.
                if (editing->getServerId(true) == 0)
                    return true;
                services->editMessage(chat, text, editing);
            } else if (!services->sendText(chat, text)) {
                // A refused send keeps the text: returning here skips stopEditing() and clear(),
                // yet the key is still used up.
                return true;
            }
        }
        qCDebug(lcUi) << "Enter pressed. Received a message.";
        // Editing ends before the box is emptied, so onTextChanged() does not take the empty box
        // for a cancelled edit.
        stopEditing();
        inputBox->clear();
        return true;
    }
    if (key->key() == Qt::Key_Up && !inputBox->isEditing() && inputBox->toPlainText().isEmpty()) {
        // Walks back from the end past received messages, files and system lines to the last own
        // text. No server id is asked for, since Return holds the edit back until there is one.
        for (auto it = messagesByLocalId.end(); it != messagesByLocalId.begin();) {
            --it;
            const QSharedPointer<Message> &message = it.value();
            if (message && message->IsFromMe() && !message->isFile() && !message->isSystem()) {
                startEditing(message);
                return true;
            }
        }
    }
    return false;
}

void ChatWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F && (event->modifiers() & Qt::ControlModifier)) {
        // An empty string clears the selection left by an earlier find.
        webView->findText(QString());
        searchWidget->show();
        searchWidget->setFocus();
        return;
    }
    if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier)) {
        pasteFromClipboard();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // One press undoes one layer: the search, then a running edit, and only then the window.
        if (searchWidget->isVisible())
            searchWidget->closeSearch();
        else if (inputBox->isEditing())
            stopEditing();
        else
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F7) {
        QWebFrame *frame = webView->page()->mainFrame();
        qCDebug(lcUi) << "scroll recorded" << recordedScrollMax << recordedScrollValue << "now"
                      << frame->scrollBarMaximum(Qt::Vertical) << frame->scrollBarValue(Qt::Vertical);
    }
    QWidget::keyReleaseEvent(event);
}

void ChatWindow::startEditing(QSharedPointer<Message> message)
{
    // A running edit ends even when the new message is refused below, so two messages are not
    // edited at once.
    stopEditing();
    if (!message || !message->IsFromMe() || message->isSystem())
        return;
    // The text goes in before the box counts as editing; otherwise a change that leaves it empty
    // would make onTextChanged() end the edit at once.
    inputBox->setPlainText(QString::fromUtf8(message->getText()));
    inputBox->setEditingMessage(message);
    inputBox->setFocus(Qt::OtherFocusReason);
    inputBox->moveCursor(QTextCursor::End);
    runPageCall(QStringLiteral("setMessageEditing(%0,true);"), {QString::number(message->getUniqueId())});
}

void ChatWindow::onEditActionTriggered()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QSharedPointer<Message> message = action->data().value<QSharedPointer<Message>>();
    if (message && !message->isFile() && message->getServerId(true) != 0)
        startEditing(message);
}

void ChatWindow::onTextChanged()
{
    if (inputBox->isEditing() && inputBox->toPlainText().isEmpty())
        stopEditing();
}

void ChatWindow::onTimerValueUpdated(uint seconds)
{
    emit timerValueUpdated(chat->getId(), seconds);
}

void ChatWindow::restoreText(QString text, QSharedPointer<Message> editingMsg)
{
    if (editingMsg)
        startEditing(editingMsg);
    // Plain text: a saved "<b>x</b>" must come back as typed.
    const bool blocked = inputBox->blockSignals(true);
    // startEditing() has filled in the message's stored text, which the saved draft now replaces.
    // With signals blocked, an empty draft does not reach onTextChanged() and end the edit.
    inputBox->setPlainText(text);
    inputBox->blockSignals(blocked);
    inputBox->moveCursor(QTextCursor::End);
}

QString ChatWindow::plainTextFromHtml(QString s)
{
    return QTextDocumentFragment::fromHtml(s).toPlainText();
}

void ChatWindow::onKeyInserted(uint)
{
    services->warning(this, tr("Warning"),
                      tr("Looks like you are trying to send the public key via Zelvo.\n"
                         "Do not do it! Use third party communication channel (another messenger, a phone call).\n"
                         "Otherwise security will not be guarenteed"));
}

void ChatWindow::onTextNotSent(const QByteArray &plainText)
{
    // The box was cleared when the text was taken: it comes back in front of whatever was
    // typed since, so nothing the user wrote is lost.
    const QString text = QString::fromUtf8(plainText);
    QTextCursor cursor = inputBox->textCursor();
    // Remembered to put the cursor back between the same letters. With "abc" typed, the cursor
    // after "b" (2) and "hello" returned, the new position is 2 + 5 + 1 = 8, again after "b"; the
    // 1 is the line break.
    const int keep = cursor.position();
    cursor.movePosition(QTextCursor::Start);
    const bool typedSince = !inputBox->toPlainText().isEmpty();
    cursor.insertText(typedSince ? text + QLatin1Char('\n') : text);
    if (typedSince) {
        cursor.setPosition(keep + text.length() + 1);
        inputBox->setTextCursor(cursor);
    }
}
