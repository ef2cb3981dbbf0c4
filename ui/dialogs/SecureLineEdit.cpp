/*
 * Keeps a password as a doubly linked list of UTF-8 pieces beside a visible string of random
 * placeholders. The event handlers turn keys, paste and drop into insertText(), deleteSelected()
 * or removeNode(), and setPlaceholders() then brings the visible text back in step. The rule
 * behind all of it is one placeholder per node, so a cursor position is also a node index.
 * getSecureText() joins the pieces into one buffer for the caller.
 */
#include "ui/dialogs/SecureLineEdit.h"

#include "core/SecretBytes.h"
#include "core/Utils.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>

#include <cstring>
#include <utility>

namespace {

// Number of UTF-16 units the character at i takes; a lone surrogate counts as 1, so loops stepping
// by this value always move on. i must be a valid index.
int codePointLength(const QString &text, int i)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return 2;
    return 1;
}

// A character outside the BMP arrives as a surrogate pair, which QChar alone
// would not call printable.
uint firstCodePoint(const QString &text)
{
    if (codePointLength(text, 0) == 2)
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

// For "a", U+1F600, "b" the string has 4 units; i goes 0, 1, 3 and the count is 3.
int codePointCount(const QString &text)
{
    int count = 0;
    for (int i = 0; i < text.size(); i += codePointLength(text, i))
        ++count;
    return count;
}

} // namespace

SecureLineEdit::SecureLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    // The base line edit's own paste and composition would put the secret into its text.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                        | Qt::ImhNoAutoUppercase);
}

SecureLineEdit::~SecureLineEdit()
{
    removeAll();
}

// Sums the sizes first, then copies each piece behind the last. An "a" followed by a two-byte
// character gives 3 bytes, the second piece starting at offset 1.
int SecureLineEdit::getSecureText(char **out)
{
    int total = 0;
    for (CharNode *node = head; node; node = node->next)
        total += int(node->data.size());
    if (total == 0) {
        *out = nullptr;
        return 0;
    }
    SecretBytes buffer(static_cast<size_t>(total));
    size_t offset = 0;
    for (CharNode *node = head; node; node = node->next) {
        std::memcpy(buffer.data() + offset, node->data.constData(), node->data.size());
        offset += node->data.size();
    }
    *out = buffer.release();
    return total;
}

void SecureLineEdit::secureClear()
{
    if (!head)
        return;
    // clear() alone would drop just the placeholders and leave the secret in the list.
    removeAll();
    clear();
}

void SecureLineEdit::setMaxSize(uint32_t size)
{
    maxSize = size;
}

// Counts in placeholders, with the selection taken off because it will be replaced. With a limit
// of 8, 6 shown and 2 selected, 4 more fit (6 + 4 - 2 = 8) and 5 do not. The 64-bit sums hold the
// default maxSize, which an int cannot.
bool SecureLineEdit::fits(int added) const
{
    const qint64 selected = hasSelectedText() ? selectedText().size() : 0;
    // The line edit's own length limit would cut placeholders off behind the list's back.
    const qint64 limit = qMin<qint64>(maxSize, maxLength());
    return limit >= qint64(text().size()) + added - selected;
}

// Does all editing itself and does not call the base handler, which would put the typed character
// into the line edit's text. The switch handles deletion and cursor moves, the part after it
// handles text; Backspace and Delete carry no printable text, so they insert nothing there.
void SecureLineEdit::keyPressEvent(QKeyEvent *event)
{
    int p = cursorPosition();
    QString typed = event->text();
    const int visibleLength = text().size();

    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!head) {
            clear();
            SecretBytes::wipe(typed);
            event->accept();
            return;
        }
        if (hasSelectedText()) {
            deleteSelected();
        } else if (event->key() == Qt::Key_Backspace && p > 0) {
            // With 5 characters and the cursor at 3, node 2 goes, 4 placeholders stay and the
            // cursor lands on 2. The cut is made at the end of the text because placeholders are
            // random and just their number matters.
            removeNode(nodeAt(p - 1));
            setPlaceholders(text().left(visibleLength - 1), p - 1);
        } else if (event->key() == Qt::Key_Delete && p < visibleLength) {
            removeNode(nodeAt(p));
            setPlaceholders(text().left(visibleLength - 1), p);
        }
        break;
    case Qt::Key_Home:
        setCursorPosition(0);
        break;
    case Qt::Key_End:
        setCursorPosition(visibleLength);
        break;
    case Qt::Key_Left:
        setCursorPosition(p - 1);
        break;
    case Qt::Key_Right:
        // Out of range the base line edit would keep the selection.
        setCursorPosition(qMin(p + 1, visibleLength));
        break;
    default:
        break;
    }

    bool refused = false;
    // With Ctrl held, A and V are the two letters that act; other combinations insert nothing.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_A) {
            selectAll();
        } else if (event->key() == Qt::Key_V) {
            QString pasted = QGuiApplication::clipboard()->text();
            insertText(pasted);
            SecretBytes::wipe(pasted);
        }
    } else if (!typed.isEmpty() && QChar::isPrint(firstCodePoint(typed))) {
        // The validator sees the typed character alone, not the whole entry, which exists just as
        // nodes. Intermediate is let through; Invalid refuses the key.
        if (const QValidator *v = validator()) {
            QString probe = typed;
            int pos = p;
            refused = v->validate(probe, pos) == QValidator::Invalid;
            SecretBytes::wipe(probe);
        }
        if (!refused)
            refused = !fits(codePointCount(typed));
        if (!refused)
            insertText(typed);
    }

    SecretBytes::wipe(typed);
    // Return, Enter and Escape travel on to the dialog or page around the field.
    if (refused)
        event->accept();
    else
        event->ignore();
}

void SecureLineEdit::dropEvent(QDropEvent *event)
{
    QString dropped = event->mimeData()->text();
    insertText(dropped);
    SecretBytes::wipe(dropped);
    event->acceptProposedAction();
}

void SecureLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // Input methods are off; should an event arrive anyway, only its committed text
    // counts, and it goes through the node list.
    QString committed = event->commitString();
    insertText(committed);
    SecretBytes::wipe(committed);
    event->accept();
}

void SecureLineEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // The base line edit pastes the X11 selection on a middle click straight into its
    // own text; route it like any other paste.
    if (event->button() == Qt::MiddleButton) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            QString pasted = clipboard->text(QClipboard::Selection);
            // Dropping the selection first makes the middle click insert at the cursor instead of
            // replacing the selected characters.
            deselect();
            insertText(pasted);
            SecretBytes::wipe(pasted);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void SecureLineEdit::insertText(const QString &t)
{
    if (t.isEmpty())
        return;
    const int count = codePointCount(t);
    // All or nothing: text that does not fit whole is not inserted, and the selection stays.
    if (!fits(count))
        return;
    int f = cursorPosition();
    if (hasSelectedText()) {
        deleteSelected();
        // deleteSelected() has moved the cursor to the start of the selection, so the position
        // read before it is stale.
        f = cursorPosition();
    }
    // One node per code point: a character outside the BMP is one node of 4 bytes,
    // the same as when it is typed.
    for (int i = 0; i < t.size();) {
        const int units = codePointLength(t, i);
        QString one = t.mid(i, units);
        appendCharToList(SecretBytes(one.toUtf8()), f);
        SecretBytes::wipe(one);
        ++f;
        i += units;
    }
    // f now stands behind the last new node: three characters inserted at 2 become nodes 2, 3 and
    // 4, and the cursor goes to 5. count matches the loop's steps because both use
    // codePointLength().
    setPlaceholders(text() + Utils::randomString(count), f);
}

// Walks the list by original index, taking next before a node is freed. With 6 nodes, start 1 and
// length 3, nodes 1 to 3 go, 3 placeholders remain and the cursor is set to 1.
void SecureLineEdit::deleteSelected()
{
    const int s = selectionStart();
    const int n = selectedText().size();
    const int visibleLength = text().size();
    int removed = 0;
    CharNode *node = head;
    for (int i = 0; node && i < visibleLength; ++i) {
        CharNode *next = node->next;
        if (i >= s && i < s + n) {
            removeNode(node);
            ++removed;
        }
        node = next;
    }
    setPlaceholders(text().left(visibleLength - removed), s);
}

void SecureLineEdit::appendCharToList(SecretBytes &&bytes, int index)
{
    auto *node = new CharNode{std::move(bytes), nullptr, nullptr};
    if (!head) {
        head = node;
    } else if (index <= 0) {
        node->next = head;
        head->prev = node;
        head = node;
    } else {
        CharNode *after = head;
        // Stops on the node before the target: for index 2 it takes one step to node 1, and the
        // new node becomes node 2. An index past the end appends at the tail.
        for (int i = 0; i < index - 1 && after->next; ++i)
            after = after->next;
        node->prev = after;
        node->next = after->next;
        if (after->next)
            after->next->prev = node;
        after->next = node;
    }
}

// Unlinks and frees one node; null, as nodeAt() gives past the end, is ignored. The visible text
// is untouched, so the caller must shorten it to match.
void SecureLineEdit::removeNode(CharNode *node)
{
    if (!node)
        return;
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    delete node;
}

void SecureLineEdit::removeAll()
{
    while (head)
        removeNode(head);
}

SecureLineEdit::CharNode *SecureLineEdit::nodeAt(int index) const
{
    CharNode *node = head;
    for (int i = 0; node && i < index; ++i)
        node = node->next;
    return node;
}

// setText() moves the cursor to the end and drops the selection, so the cursor has to be set after
// it.
void SecureLineEdit::setPlaceholders(const QString &text, int cursor)
{
    setText(text);
    setCursorPosition(cursor);
}
