/*
 * Takes a PIN, hands it on by signal and waits with its inputs disabled until an answer arrives.
 * unlock() checks the length, disables the inputs and emits the PIN; setAnswer() shows the result
 * and, unless told to lock, enables them again. Enter, window activation, clicks and showing the
 * page all lead back to the PIN field or its buttons.
 */
#include "ui/main/PinWidget.h"

#include "core/Logging.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/main/PageStyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QRegExpValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const int pinLength = 4;
} // namespace

PinWidget::PinWidget(QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    setProperty("type", "blue");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

    answerLabel = makeAnswerLabel(tr("Server answer will be here"));

    pinEdit = new SecureLineEdit;
    pinEdit->setObjectName(QStringLiteral("pinEdit"));
    pinEdit->setProperty("type", "basic");
    pinEdit->setEchoMode(QLineEdit::Password);
    pinEdit->setPlaceholderText(tr("PIN code"));
    // An incomplete entry such as "12" is only intermediate to the validator and stays in the
    // field, so unlock() has to check the length itself.
    pinEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9]{4,4}")), pinEdit));
    pinEdit->setMaxSize(pinLength);

    unlockButton = new ElidedButton(tr("UNLOCK"));
    unlockButton->setProperty("type", "basic");
    unlockButton->setObjectName(QStringLiteral("loginButton"));

    logoutButton = new ElidedButton(tr("LOGOUT"));
    logoutButton->setProperty("type", "link");
    logoutButton->setObjectName(QStringLiteral("newAccountButton"));
    logoutButton->setCursor(Qt::PointingHandCursor);
    // Read whole, as on the login page.
    unlockButton->setKeepWhole(true);
    logoutButton->setKeepWhole(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addSpacing(92);
    layout->addWidget(pinEdit);
    layout->addSpacing(10);
    layout->addWidget(unlockButton);
    layout->addSpacing(10);
    layout->addWidget(logoutButton);
    layout->addSpacing(5);
    layout->addWidget(answerLabel);
    layout->addStretch();

    pinEdit->setFocus(Qt::OtherFocusReason);

    connect(unlockButton, &QPushButton::clicked, unlockButton, [this] { unlock(); }, Qt::DirectConnection);
    connect(logoutButton, &QPushButton::clicked, this, &PinWidget::logout);
    // After the log-out above has run.
    connect(logoutButton, &QPushButton::clicked, this, [this] { pinEdit->secureClear(); }, Qt::DirectConnection);
}

void PinWidget::unlock()
{
    const int typed = pinEdit->text().size();
    // Lengths 0 and 4 go on; 1 to 3 digits are refused here and the inputs stay enabled.
    if (typed != 0 && typed != pinLength) {
        setAnswer(tr("PIN code must be 4 digits long!"), false, false);
        return;
    }
    // Must come before the emit: a receiver that answers at once through setAnswer() enables the
    // inputs again, and disabling them afterwards would leave the page stuck.
    disableInput();
    char *pin = nullptr;
    const int length = pinEdit->getSecureText(&pin);
    // From here the buffer is the receiver's, so it is neither read nor freed below.
    emit pinEntered(pin, length);
    pinEdit->secureClear();
}

void PinWidget::setAnswer(QString text, bool ok, bool lock)
{
    // With lock set the inputs are left as they are, not disabled: after unlock() they simply stay
    // off.
    if (!lock)
        enableInput();
    showAnswer(answerLabel, text, ok);
}

void PinWidget::setInputEnabled(bool enabled)
{
    // LOGOUT goes with the others, so no log-out starts from this page while a PIN awaits its
    // answer.
    for (QWidget *input : std::initializer_list<QWidget *>{pinEdit, unlockButton, logoutButton})
        input->setEnabled(enabled);
}

void PinWidget::enableInput()
{
    setInputEnabled(true);
    // A disabled field loses the keyboard focus and cannot take it, so the focus is asked for
    // after enabling.
    setFoucusToPin();
}

void PinWidget::disableInput()
{
    setInputEnabled(false);
}

void PinWidget::setFoucusToPin()
{
    // Runs from the event loop, after the current event has finished its own focus changes. With
    // pinEdit as context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, pinEdit, [this] { pinEdit->setFocus(Qt::OtherFocusReason); });
}

void PinWidget::clearPin()
{
    pinEdit->secureClear();
}

bool PinWidget::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::MouseButtonPress)
        setFoucusToPin();
    return result;
}

void PinWidget::keyPressEvent(QKeyEvent *event)
{
    // Other keys end here without reaching the base class, so they are not passed on to the
    // parent.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return;
    qCDebug(lcUi) << "Return pressed in the PIN window";
    ElidedButton *target = nullptr;
    // Enter in the PIN field counts as UNLOCK. While the inputs are disabled no target is found
    // and Enter does nothing.
    if ((pinEdit->hasFocus() || unlockButton->hasFocus()) && unlockButton->isEnabled())
        target = unlockButton;
    else if (logoutButton->hasFocus() && logoutButton->isEnabled())
        target = logoutButton;
    if (target)
        QTimer::singleShot(0, target, [target] { emit target->clicked(); });
}

void PinWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    setFoucusToPin();
}

void PinWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFoucusToPin();
}

void PinWidget::paintEvent(QPaintEvent *)
{
    paintStyledBackground(this);
}
