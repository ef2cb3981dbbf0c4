/*
 * Collects a login and a password and hands them on through signals, as a sign-in or as a new
 * account depending on the tab. Both tabs share the fields and the answer label; switching only
 * swaps which action button is visible. A sent form stays disabled until setAnswer comes without
 * lock or enableInput is called, so whoever receives the signals has to report back.
 */
#include "ui/main/LoginWindow.h"

#include "core/Logging.h"
#include "core/Secret.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/main/PageStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const int minLoginLength = 3;
// Checked for a new account only; a sign-in sends a password of whatever length was typed.
const int minPasswordBytes = 6;
} // namespace

LoginWindow::LoginWindow(QWidget *parent)
    : QWidget(parent)
{
    setProperty("type", "blue");

    answerLabel = makeAnswerLabel(QStringLiteral("Server answer will be here"));

    loginEdit = new QLineEdit;
    loginEdit->setObjectName(QStringLiteral("loginEdit"));
    loginEdit->setPlaceholderText(tr("Login"));
    loginEdit->setProperty("type", "basic");
    loginEdit->setCompleter(nullptr);
    // Up to 25 letters, digits or the signs @ _ . and -. The lower bound of 0 lets the field be
    // emptied again; the minimum length is left to rejectShortLogin.
    loginEdit->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("[A-Za-z0-9\\@_\\.\\-]{0,25}"), Qt::CaseSensitive, QRegExp::RegExp), loginEdit));

    passwordEdit = new SecureLineEdit;
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setPlaceholderText(tr("Password"));
    passwordEdit->setProperty("type", "basic");

    loginButton = new ElidedButton(tr("LOG IN"));
    loginButton->setProperty("type", "basic");
    loginButton->setObjectName(QStringLiteral("loginButton"));

    newAccountButton = new ElidedButton(tr("Create new account"));
    newAccountButton->setProperty("type", "basic");
    newAccountButton->setObjectName(QStringLiteral("newAccountButton"));
    newAccountButton->setCursor(Qt::PointingHandCursor);
    // Hidden explicitly, so that showing the page does not show it too: the page starts on the
    // sign-in tab.
    newAccountButton->hide();

    loginTabButton = new ElidedButton(QStringLiteral("LOGIN"));
    loginTabButton->setObjectName(QStringLiteral("loginTabButton"));
    loginTabButton->setCheckable(true);
    loginTabButton->setChecked(true);
    loginTabButton->setProperty("type", "LoginTabButton");

    registrationTabButton = new ElidedButton(QStringLiteral("REGISTRATION"));
    registrationTabButton->setObjectName(QStringLiteral("registrationTabButton"));
    registrationTabButton->setCheckable(true);
    registrationTabButton->setProperty("type", "LoginTabButton");
    // The page's actions are read whole: where they need more than the window's width, the
    // window grows.
    for (ElidedButton *button : {loginButton, newAccountButton, loginTabButton, registrationTabButton})
        button->setKeepWhole(true);

    // Exclusive, so a click on the tab that is already checked does not uncheck it.
    tabGroup = new QButtonGroup(this);
    tabGroup->setExclusive(true);
    tabGroup->addButton(loginTabButton);
    tabGroup->addButton(registrationTabButton);

    auto *tabRow = new QHBoxLayout;
    tabRow->addWidget(loginTabButton);
    tabRow->addWidget(registrationTabButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addLayout(tabRow);
    layout->addSpacing(92);
    layout->addWidget(loginEdit);
    layout->addSpacing(4);
    layout->addWidget(passwordEdit);
    layout->addSpacing(10);
    layout->addWidget(loginButton);
    layout->addWidget(newAccountButton);
    layout->addWidget(answerLabel);
    layout->addStretch();

    connect(loginButton, &QPushButton::clicked, this, &LoginWindow::trylogin);
    connect(newAccountButton, &QPushButton::clicked, this, &LoginWindow::tryRegistrate);
    connect(loginTabButton, &QPushButton::clicked, this, &LoginWindow::onLoginTabClicked);
    connect(registrationTabButton, &QPushButton::clicked, this, &LoginWindow::onRegTabClicked);
}

// Both actions call this before they fetch the password, so a refused login leaves no password
// buffer to release. Two characters are refused, three pass.
bool LoginWindow::rejectShortLogin()
{
    if (loginEdit->text().size() >= minLoginLength)
        return false;
    setAnswer(tr(" Login must be at least 3 characters long"), false, false);
    return true;
}

void LoginWindow::trylogin()
{
    if (rejectShortLogin())
        return;
    char *pass = nullptr;
    const int length = passwordEdit->getSecureText(&pass);
    emit loginButtonClicked(loginEdit->text(), pass, size_t(length), nullptr, 0);
    passwordEdit->secureClear();
    // The order matters: without lock setAnswer enables the inputs, so disableInput has to follow
    // it or the form could be sent twice.
    setAnswer(tr("Authorizing, please wait"), true, false);
    disableInput();
}

void LoginWindow::tryRegistrate()
{
    if (rejectShortLogin())
        return;
    char *pass = nullptr;
    const int length = passwordEdit->getSecureText(&pass);
    if (length >= minPasswordBytes) {
        emit registrateButtonClicked(loginEdit->text(), pass, size_t(length));
        passwordEdit->secureClear();
        disableInput();
        return;
    }
    setAnswer(tr("Password must be at least 6 characters long"), false, false);
    // No signal took this buffer, so it is released here. On the branch above it belongs to the
    // receiver and must not be touched after the emit.
    releaseSecret(pass, size_t(length));
}

void LoginWindow::onLoginTabClicked()
{
    loginButton->show();
    newAccountButton->hide();
}

void LoginWindow::showLoginTab()
{
    // setChecked emits no clicked signal, so the buttons are swapped by the direct call that
    // follows.
    loginTabButton->setChecked(true);
    onLoginTabClicked();
}

void LoginWindow::onRegTabClicked()
{
    loginButton->hide();
    newAccountButton->show();
}

void LoginWindow::setAnswer(QString text, bool ok, bool lock)
{
    // A set lock leaves the inputs as they are; it does not disable them.
    if (!lock)
        enableInput();
    showAnswer(answerLabel, text, ok);
    // The focus is set from the event loop, after the caller has finished: if that caller disabled
    // the field meanwhile, as trylogin does, the request has no effect. A page that is not visible
    // leaves the focus alone.
    if (isVisible())
        QTimer::singleShot(0, passwordEdit, [this] { passwordEdit->setFocus(); });
}

void LoginWindow::setInputEnabled(bool enabled)
{
    // The tab buttons are left out, so the tab can still be changed while an answer is awaited.
    for (QWidget *input : std::initializer_list<QWidget *>{loginEdit, passwordEdit, loginButton, newAccountButton})
        input->setEnabled(enabled);
}

void LoginWindow::disableInput()
{
    setInputEnabled(false);
}

void LoginWindow::enableInput()
{
    setInputEnabled(true);
}

void LoginWindow::clearPass()
{
    passwordEdit->secureClear();
}

QSize LoginWindow::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    // The layout leaves hidden widgets out of its hint, so the other tab's button is added by
    // hand. With a layout width of 180 and buttons of 150 and 230 the result is 230.
    for (const ElidedButton *button : {loginButton, newAccountButton})
        size.setWidth(qMax(size.width(), button->sizeHint().width()));
    return size;
}

void LoginWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return;
    qCDebug(lcUi) << "Return pressed in the sign-in window";
    // The tabs show one of the two buttons at a time, so Return acts for the current tab. While
    // the form is disabled neither qualifies and the key does nothing.
    for (ElidedButton *button : {loginButton, newAccountButton}) {
        if (button->isVisible() && button->isEnabled()) {
            QTimer::singleShot(0, button, [button] { emit button->clicked(); });
            return;
        }
    }
}

void LoginWindow::paintEvent(QPaintEvent *)
{
    paintStyledBackground(this);
}
