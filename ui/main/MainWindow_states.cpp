// Connection, login and lock states: the state bits, the page shown, and what the
// client's connection, login, PIN and key-generation signals change in the window.
#include "core/RunOnThread.h"
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/platform/DockBadge.h"
#include "ui/chat/ChatWindow.h"
#include "ui/dialogs/DevicesWindow.h"
#include "ui/dialogs/KeyWidget.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/dialogs/StickerConfigWidget.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/CreateChatWindow.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/PinWidget.h"
#include "ui/main/NotificationSounds.h"
#include "ui/main/TrayPopupWidget.h"
#include "ui/main/WaitingDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>

namespace {
const QSize profileIconSize(16, 16);

QIcon resourceIcon(const char *path)
{
    return QIcon(QString::fromLatin1(path));
}

QList<ChatWindow *> liveWindows(const QMap<quint32, QPointer<ChatWindow>> &table)
{
    QList<ChatWindow *> windows;
    for (const QPointer<ChatWindow> &window : table) {
        if (window)
            windows << window.data();
    }
    return windows;
}
} // namespace

bool MainWindow::isLockedOut() const
{
    return (stateFlags & Locked) || pages->currentIndex() == PinPage;
}

void MainWindow::setAccountActionsEnabled(bool enabled)
{
    for (QAction *action : {myDevicesAction, newGroupChatAction, lockAction})
        action->setEnabled(enabled);
}

void MainWindow::setProfileIcon(const QString &path)
{
    profileButton->setIcon(Utils::getScaledIcon(path, profileIconSize));
}

void MainWindow::showWithoutConnection()
{
    if (!firstConnection)
        return;
    // The first login result chooses the page as usual.
    if (!(stateFlags & LoggedIn) && pages->currentIndex() == MainPage)
        pages->setCurrentIndex(LoginPage);
    activate();
}

void MainWindow::onConnected()
{
    deviceListRequested = false;
    if (firstConnection) {
        firstConnection = false;
        activate();
    }
    setProfileIcon(QStringLiteral(":/icons/user-online.png"));
    online = true;
    stateFlags |= Connected;
    setIcon(resourceIcon(Chat::getGlobalUnreadCount() != 0 ? ":/icons/tray-new-message.png"
                                                        : ":/icons/tray-online.png"));
}

void MainWindow::onDisconnected()
{
    settingsDialog->setlogined(false);
    myDevicesAction->setEnabled(false);
    setProfileIcon(QStringLiteral(":/icons/user-offline.png"));
    stateFlags &= ~(Connected | LoggedIn);
    online = false;
    devicesWindow->clear();
    setIcon(resourceIcon(":/icons/tray-offline.png"));
    searchTimer->stop();
}

void MainWindow::onReconnecting()
{
    setProfileIcon(QStringLiteral(":/icons/Connecting_status.png"));
}

void MainWindow::setlogined(bool logined)
{
    devicesWindow->clear();
    keyWidget->hide();
    deviceListRequested = false;

    if (logined) {
        qCDebug(lcUi) << "version" << QCoreApplication::applicationVersion() << "user" << User::getMyId()
                      << "device" << User::getMyDeviceId();
        // Fingerprints: the keys themselves would name the account wherever the log goes, and
        // the whole PEM text is many lines of it.
        const auto fingerprint = [](const QString &key) {
            return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        };
        qCDebug(lcUi) << "public key" << fingerprint(User::getMyPublicKey());
        qCDebug(lcUi) << "signing key" << fingerprint(User::getMyPublicEddsaKey());
        stateFlags |= LoggedIn;
        if (stateFlags & Locked) {
            stateFlags &= ~Locked;
            pages->setCurrentIndex(MainPage);
            pinWidget->enableInput();
            setAccountActionsEnabled(true);
            // After LOGOUT on the PIN page another account may have signed in: the
            // locked account's list and decrypted windows must not reach it.
            if (User::getMyId() == lockedAccountId)
                showAllHidden();
            else
                clear();
        }
        qCDebug(lcUi) << "unread messages" << Chat::getGlobalUnreadCount();
        setIcon(resourceIcon(":/icons/tray-new-message.png"));
        setAccountActionsEnabled(true);
        pages->setCurrentIndex(MainPage);
        if (pinSentOffline) {
            pinSentOffline = false;
            // The connection was made only to check the PIN.
            emit tryDisconnect();
        }
        setProfileName();
        settingsDialog->setlogined(true);
        settingsDialog->revertPinSettings();
    } else {
        setAccountActionsEnabled(false);
        emit closeAddUserDialog();
        createChatWindow->hide();
        stateFlags &= ~LoggedIn;
        settingsDialog->setlogined(false);
        setProfileName();
        // Coming from the account's pages (a log-out, a refused session), the page starts
        // over on the LOGIN tab: the REGISTRATION tab of a sign-up earlier in this run
        // would take Enter for another sign-up.
        if (pages->currentIndex() != LoginPage)
            loginWindow->showLoginTab();
        pages->setCurrentIndex(LoginPage);
        // A locked account keeps its list and hidden windows for its own next log-in.
        if (!(stateFlags & Locked))
            clear();
    }

    if (welcomePending) {
        welcomePending = false;
        sounds->playWelcome();
    }
}

void MainWindow::lockZelvo()
{
    if (!User::getPinSet()) {
        QMessageBox::warning(this, tr("Warning"), tr("PIN code is not set"), QMessageBox::Ok);
        return;
    }
    stateFlags |= Locked;
    lockedAccountId = User::getMyId();
    setFocus(Qt::OtherFocusReason);
    raise();
    pinWidget->setAnswer(tr("Please enter PIN code"), true, false);
    onNeedPinCode();
    emit clearPin();
    emit tryConnect();
}

void MainWindow::onNeedPinCode()
{
    myDevicesAction->setEnabled(false);
    newGroupChatAction->setEnabled(false);
    createChatWindow->hide();
    devicesWindow->hide();
    setIcon(resourceIcon(":/icons/tray-offline.png"));
    pages->setCurrentIndex(PinPage);
    lockAction->setEnabled(false);
    hideAllWindows();
    queueOnThreadOf(this, [this] { trayPopupWidget->clear(); });  // after pop-ups still on their way
    settingsDialog->close();
    pinWidget->activateWindow();
    pinWidget->setFoucusToPin();
}

void MainWindow::hideAllWindows()
{
    for (const auto *table : {&openChatWindows, &userChatWindows}) {
        for (ChatWindow *window : liveWindows(*table))
            window->hide();
    }
    for (QObject *root : std::initializer_list<QObject *>{this, settingsDialog}) {
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if ((widget->windowFlags() & Qt::Window) || widget->windowModality() != Qt::NonModal)
                widget->hide();
        }
    }
    stickerConfigWidget->hide();
    settingsDialog->hide();
    emit closeAddUserDialog();
}

void MainWindow::showAllHidden()
{
    // A one-to-one window is in both tables; showing it twice does no harm.
    for (const auto *table : {&openChatWindows, &userChatWindows}) {
        for (ChatWindow *window : liveWindows(*table)) {
            if (window->isMinimized()) {
                window->show();
                window->showMinimized();
            } else {
                window->showNormal();
            }
        }
    }
}

void MainWindow::doLogout()
{
    emit logout(tr("Successfully logged out"), true);
    stateFlags &= ~LoggedIn;
    setlogined(false);
    setIcon(resourceIcon((stateFlags & Connected) ? ":/icons/tray-online.png" : ":/icons/tray-offline.png"));
    DockBadge::setBadgeLabelText(QString());
    queueOnThreadOf(this, [this] { trayPopupWidget->clear(); });  // after pop-ups still on their way
    settingsDialog->close();
}

void MainWindow::onAccountDataCleared()
{
    // The client logs out by itself too (a signing key that needs the password): no page of
    // the account may stay. After the window's own log-out the login page is there already.
    if (pages->currentIndex() != LoginPage)
        setlogined(false);
}

void MainWindow::clear()
{
    contactList->clear();
    for (auto *table : {&openChatWindows, &userChatWindows}) {
        for (ChatWindow *window : liveWindows(*table))
            window->deleteLater();
        table->clear();
    }
    createChatWindow->clear();
    pinWidget->clearPin();
    loginWindow->clearPass();
    serverSearchMode = false;
    searchLine->clear();
}

void MainWindow::setProfileName()
{
    const QString nickname = User::getMyNickname();
    const QString login = User::getMyLogin();
    const QString text = (!nickname.isEmpty() && nickname != login) ? nickname + QStringLiteral("(%0)").arg(login)
                                                                      : login;
    profileButton->setText(text);
    settingsDialog->setNickname(nickname);
}

void MainWindow::showAccountResult(const QString &title, const QString &text)
{
    QWidget *parent = settingsDialog->isVisible() ? static_cast<QWidget *>(settingsDialog) : this;
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // The error text comes from the server.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::onPinCodeChanged(bool ok, QString errorString)
{
    if (ok)
        showAccountResult(tr("PIN code"), tr("PIN code has been updated successfully"));
    else
        showAccountResult(tr("Failed to update PIN code"), errorString);
}

void MainWindow::onPasswordChanged(bool res)
{
    if (res)
        showAccountResult(tr("Password"), tr("Password successfully changed"));
    else
        showAccountResult(tr("Failed to change password"), tr("Incorrect password. Please try again.."));
}

void MainWindow::onStartKeyGeneration()
{
    if (++keyGenerationBalance <= 0) {
        // Its finish has run already and enabled everything again.
        qCDebug(lcUi) << "key generation finished before its start was shown";
        return;
    }
    if (keyGenerationDialog)
        return;
    settingsDialog->setEnabled(false);
    const QString text = tr("Generating signing key, please wait...\n It may take a few minutes");
    loginWindow->setAnswer(text, true, true);
    pinWidget->setAnswer(text, true, true);
    setEnabled(false);

    keyGenerationDialog = new WaitingDialog(tr("Generating keys. Please wait and do not close Zelvo.\n"
                                               "It may take a few minutes"));
    WindowPlacement::centreOn(keyGenerationDialog, this);
    // onFinishedKeyGeneration closes it from inside this loop.
    keyGenerationDialog->exec();
    delete keyGenerationDialog;
}

void MainWindow::onFinishedKeyGeneration()
{
    --keyGenerationBalance;
    setEnabled(true);
    settingsDialog->setEnabled(true);
    const QString text = tr("Signing key has been generated successfully");
    loginWindow->setAnswer(text, true, false);
    pinWidget->setAnswer(text, true, false);
    if (keyGenerationBalance <= 0 && keyGenerationDialog)
        keyGenerationDialog->close();
}
