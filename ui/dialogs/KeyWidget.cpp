/*
 * Shows a text computed from the contact's and the own public key, and compares it with what the
 * user pastes. setData fills the window, or reduces it to a notice when keyText returns nothing.
 * The text in keyLabel is the single reference: the copy button, the Ctrl+C filter and
 * onTextChanged all read it back from there. Trust is only reported, by trustClicked after a
 * confirmation; storing it is left to the receiver.
 */
#include "ui/dialogs/KeyWidget.h"

#include "core/User.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// In bytes; as hex a key has 64 digits.
constexpr int keyLength = 32;

// Names come from peers: a button must not turn "&" into a shortcut.
QString buttonText(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Plain text matters because contact names are inserted into several of these labels and must not
// be read as markup.
QLabel *plainLabel(QWidget *parent, const char *name, bool wrap)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

// What the user copies and compares: the hex digits only.
QString digitsOnly(const QString &text)
{
    // simplified() turns line breaks and runs of spaces into single spaces, which are then
    // removed: "99 AB   CD" becomes "99ABCD".
    return text.simplified().remove(QLatin1Char(' '));
}

} // namespace

KeyWidget::KeyWidget(QWidget *parent)
    : QWidget(parent)
{
    setProperty("type", "white");
    // A frameless window has no title bar, so the mouse handlers below move it and Escape closes
    // it.
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    noticeLabel = plainLabel(this, "noticeLabel", true);
    noticeLabel->setAlignment(Qt::AlignCenter);
    noticeLabel->hide();
    detailsBox = new QTextBrowser(this);
    detailsBox->setObjectName(QStringLiteral("detailsBox"));
    detailsBox->setReadOnly(true);
    detailsBox->setFixedHeight(85);
    descriptionLabel = plainLabel(this, "descriptionLabel", true);
    keyLabel = plainLabel(this, "keyLabel", false);
    // A fixed-width font keeps the digit groups aligned from line to line.
    QFont keyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keyFont.setWeight(QFont::Bold);
    keyLabel->setFont(keyFont);
    keyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without the filter the label's own Ctrl+C would copy the spaces and line breaks as well.
    keyLabel->installEventFilter(this);
    copyButton = new QPushButton(tr("Copy text to clipboad"), this);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    instructionLabel = plainLabel(this, "instructionLabel", true);
    compareEdit = new QLineEdit(this);
    compareEdit->setObjectName(QStringLiteral("compareEdit"));
    compareEdit->setPlaceholderText(tr("Paste text here to compare with your key"));
    compareEdit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    warningLabel = plainLabel(this, "warningLabel", true);
    compareResultLabel = plainLabel(this, "compareResultLabel", false);
    compareResultLabel->setAlignment(Qt::AlignCenter);
    trustButton = new QPushButton(this);
    trustButton->setObjectName(QStringLiteral("trustButton"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(noticeLabel, 0, Qt::AlignCenter);
    layout->addWidget(detailsBox);
    layout->addSpacing(10);
    layout->addWidget(descriptionLabel);
    layout->addSpacing(10);
    layout->addWidget(keyLabel, 0, Qt::AlignHCenter);
    layout->addWidget(copyButton, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(instructionLabel);
    layout->addSpacing(10);
    layout->addWidget(compareEdit);
    layout->addSpacing(10);
    layout->addWidget(warningLabel);
    layout->addWidget(compareResultLabel);
    layout->addSpacing(20);
    layout->addWidget(trustButton);
    layout->addSpacing(20);
    setContentsMargins(5, 0, 20, 25);

    connect(compareEdit, &QLineEdit::textChanged, this, &KeyWidget::onTextChanged);
    connect(copyButton, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(digitsOnly(keyLabel->text())); });
    connect(trustButton, &QPushButton::clicked, this, &KeyWidget::onTrustButton);
}

// A null user leaves the window as it is. The texts that depend on a valid key are set only after
// keyText has accepted both keys.
void KeyWidget::setData(const QSharedPointer<User> &user)
{
    if (!user)
        return;
    const QString name = user->getName();
    setWindowTitle(tr("Public key"));
    detailsBox->setPlainText(QStringLiteral("%1%2\n\n%3%4\n\n%5%6")
                                 .arg(tr("login: "), user->getLogin(), tr("Nickname: "), user->getNickname(),
                                      tr("Custom name: "), user->getCustomName()));

    // Both keys are stored as hex and decoded to bytes here. Which is passed first does not affect
    // the result, since XOR is symmetric.
    const QString text = keyText(QByteArray::fromHex(user->getSigningKey().toLatin1()),
                                 QByteArray::fromHex(User::getMyPublicEddsaKey().toLatin1()));
    // No key, or one of a length the key scheme never makes: nothing that could be compared or trusted.
    if (text.isEmpty()) {
        showNoticeOnly(name);
        return;
    }

    // The ampersands are doubled after the name is inserted, so those in the name are covered too.
    trustButton->setText(buttonText(tr("Trust.\nI have compared the key\nto the key on %0's device.\nThey match!").arg(name)));
    descriptionLabel->setText(tr("This text represents your and %0's shared public key").arg(name));
    instructionLabel->setText(
        tr("Get this key from %0 via third party communication channel (another messenger, a phone call) and "
           "compare with the key above.\nIf the keys match, security of your conversation is guaranteed.")
            .arg(name));
    warningLabel->setText(
        tr("If the keys do not match, you are not talking with %0 and your conversation is compromised").arg(name));
    detailsBox->adjustSize();
    keyLabel->setText(text);
}

// Only the button goes; the key can still be copied and compared.
void KeyWidget::hideTrustButton()
{
    trustButton->hide();
}

QString KeyWidget::keyText(const QByteArray &contactKey, const QByteArray &ownKey)
{
    // Also keeps the at() calls in the loop below within both arrays.
    if (contactKey.size() != keyLength || ownKey.size() != keyLength)
        return {};
    QByteArray combined(keyLength, '\0');
    // For example, contact byte 3C and own byte A5 give 99, and the contact, with the roles
    // swapped, gets 99 too.
    for (int i = 0; i < keyLength; ++i)
        combined[i] = char(contactKey.at(i) ^ ownKey.at(i));
    const QString digits = QString::fromLatin1(combined.toHex().toUpper());
    QString text;
    // Makes four lines of 16 digits, each like "01 23 45 67   89 AB CD EF". The widest interval
    // must be tested first: 16 is also a multiple of 8 and 2, so another order would never reach
    // the line break.
    for (int j = 0; j < digits.size(); ++j) {
        if (j > 0 && j % 16 == 0)
            text += QLatin1Char('\n');
        else if (j > 0 && j % 8 == 0)
            text += QLatin1String("   ");
        else if (j > 0 && j % 2 == 0)
            text += QLatin1Char(' ');
        text += digits.at(j);
    }
    return text;
}

void KeyWidget::showNoticeOnly(const QString &name)
{
    noticeLabel->setText(tr("%0 hasn't updated to the latest version of Zelvo yet.").arg(name));
    noticeLabel->show();
    for (QWidget *widget : std::initializer_list<QWidget *>{trustButton, descriptionLabel, keyLabel, copyButton,
                                                             instructionLabel, compareEdit, warningLabel,
                                                             compareResultLabel})
        widget->hide();
    // Leaves no key from an earlier contact behind the hidden label.
    keyLabel->clear();
}

// Runs on every edit. The old verdict is cleared first, so an emptied field shows none.
void KeyWidget::onTextChanged(QString text)
{
    compareResultLabel->clear();
    if (text.isEmpty())
        return;
    // Both texts are compared as bytes, and fromHex skips characters that are not hex digits, so
    // spacing and letter case do not matter: "99 AB" equals "99ab". A partly entered key counts as
    // not matching.
    const QByteArray shown = QByteArray::fromHex(keyLabel->text().simplified().toLatin1());
    const QByteArray pasted = QByteArray::fromHex(text.toLatin1());
    // Text without a single hex digit decodes to nothing: that matches no key.
    const bool match = !pasted.isEmpty() && pasted == shown;
    compareResultLabel->setText(match ? tr("The keys match") : tr("The keys do not match"));
    compareResultLabel->setStyleSheet(match ? QStringLiteral("color: green;") : QStringLiteral("color: red;"));
    compareResultLabel->style()->polish(compareResultLabel);
}

// The user's Yes alone decides; the result of the compare field is not consulted. Any other answer
// leaves the window open and emits nothing.
void KeyWidget::onTrustButton()
{
    const auto answer = QMessageBox::question(this, tr("Keys verification"),
                                              tr("Are you sure the keys match?\nOtherwise, proceed at your own risk."),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    emit trustClicked();
    close();
}

bool KeyWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == keyLabel && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier)) {
            QApplication::clipboard()->setText(digitsOnly(keyLabel->selectedText()));
            // True stops the event before the label handles the copy itself and overwrites the
            // clipboard.
            return true;
        }
    }
    return false;
}

void KeyWidget::mousePressEvent(QMouseEvent *event)
{
    dragging = false;
    if (event->button() == Qt::LeftButton) {
        // The offset from the window's corner to the pointer stays constant during a drag.
        // Pressing at (510, 320) with the window at (500, 300) stores (10, 20); moving to (600,
        // 400) then puts the window at (590, 380).
        dragOffset = event->screenPos().toPoint() - pos();
        dragging = true;
    }
}

void KeyWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(event->screenPos().toPoint() - dragOffset);
    event->ignore();
}

// A plain QWidget, unlike QDialog, does not close on Escape by itself.
void KeyWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
}
