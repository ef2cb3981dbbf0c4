/*
 * Builds the main window and ties it to the network side. The pages, menus and secondary windows
 * are made first and connected afterwards, since the connections need both ends to exist; user
 * actions then leave as signals or calls to NetworkManager, and its answers come back to the pages
 * and dialogs. The contact list's selection mode is shared state between the key handler, which
 * widens it, and the event filter, which narrows it again. Settings are saved on a timer, when the
 * window really closes and when the desktop session ends.
 */
#include "ui/main/MainWindow.h"

#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "client/Tester.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/platform/MyProxyStyle.h"
#include "services/StickerManager.h"
#include "ui/dialogs/DevicesWindow.h"
#include "ui/dialogs/HistoryProgressWidget.h"
#include "ui/dialogs/KeyWidget.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/dialogs/StickerConfigWidget.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/ContactItemDelegate.h"
#include "ui/main/CreateChatWindow.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/PinWidget.h"
#include "ui/main/ProxySettingsWindow.h"
#include "ui/main/NotificationSounds.h"
#include "ui/main/TrayPopupWidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSessionManager>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const QSize defaultSize(210, 600);
// Ten minutes.
const int periodicSaveMs = 600000;
} // namespace

// The order of the steps is fixed by what they use: the contact menu's actions exist before they
// are connected, the contact list before the main page lays it out, the main page and the menu bar
// before buildPages takes them in, and all of them before connectSecondaryWindows and
// applyWindowFonts.
MainWindow::MainWindow(QWidget *parent)
    : TrayWidget(parent)
{
    keyWidget = new KeyWidget(this);
    keyWidget->hide();
    // Made without a parent, so the destructor has to delete it; a new window of this kind needs
    // its own line there.
    settingsDialog = new SettingsDialog;

    proxyDialog = new ProxySettingsWindow(this);
    proxyDialog->setWindowModality(Qt::WindowModal);
    setWindowIcon(QIcon(QStringLiteral(":/icons/main_icon.icns")));

    trayPopupWidget = new TrayPopupWidget;
    contactMenu = new QMenu;
    sounds.reset(new NotificationSounds);

    buildContactMenu();
    connectSettingsDialog();
    startTimers();
    connect(deleteHistoryAction, &QAction::triggered, this, [this] { onDeleteHistoryAction(); });
    // The flood actions and the tester behind them exist only when testing is enabled, so tester
    // must not be relied on elsewhere without that check.
    if (Tester::getEnabled())
        addFloodActions();

    buildMenuBar();
    buildContactList();
    buildHistoryProgress();
    buildMainPage();
    buildPages();
    buildStickerAndDeviceWindows();
    connectSecondaryWindows();

    contactList->viewport()->installEventFilter(this);
    contactList->setIconSize(QSize(32, 16));
    applyWindowFonts();

    resize(defaultSize);
    loadSettings();

    // Reaches just the widgets that are descendants of this window by now, so it has to follow the
    // building steps. Parentless windows such as the settings dialog are not included.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_MacShowFocusRect, false);
}

void MainWindow::connectSettingsDialog()
{
    NetworkManager *network = NetworkManager::instance();
    connect(settingsDialog, &SettingsDialog::needRestart, this, &MainWindow::changeLanguage);
    // The dialog's fields are applied once it is accepted; the password and PIN changes go to the
    // network by signals of their own.
    connect(settingsDialog, &QDialog::accepted, this, &MainWindow::applySettings);
    connect(settingsDialog, &SettingsDialog::passwordChanged, network, &NetworkManager::changePassword);
    connect(settingsDialog, &SettingsDialog::pinCodeSeted, network,
            QOverload<bool, char *, int, QString>::of(&NetworkManager::setPinCode));
    connect(settingsDialog, &SettingsDialog::dpinCodeSeted, network,
            QOverload<bool, char *, int, QString>::of(&NetworkManager::setdPinCode));
    connect(network, &NetworkManager::pinSettingsUpdated, settingsDialog, &SettingsDialog::revertPinSettings);
}

void MainWindow::startTimers()
{
    // While a server search is on, it runs again once edits and list changes settle.
    searchTimer = new QTimer(this);
    searchTimer->setObjectName(QStringLiteral("serverSearchTimer"));
    searchTimer->setSingleShot(true);
    // Starting a running timer counts the interval afresh: starts at 0, 100 and 250 ms lead to one
    // search, at 550 ms.
    searchTimer->setInterval(300);
    connect(searchTimer, &QTimer::timeout, this, [this] { startServerSearch(); }, Qt::DirectConnection);
    saveTimer = new QTimer(this);
    saveTimer->setSingleShot(true);
    saveTimer->setInterval(500);
    periodicSaveTimer = new QTimer(this);
    connect(saveTimer, &QTimer::timeout, this, &MainWindow::saveSettings);
    // The periodic timer does not save by itself but starts the short one, so a save that is
    // already pending and the periodic one merge into a single write half a second later.
    connect(periodicSaveTimer, &QTimer::timeout, saveTimer, QOverload<>::of(&QTimer::start));
    periodicSaveTimer->start(periodicSaveMs);
}

// Called after buildContactMenu, which puts these two entries at the end of the contact menu.
void MainWindow::addFloodActions()
{
    QAction *startFloodAction = contactMenu->addAction(tr("Start flood"));
    QAction *stopFloodAction = contactMenu->addAction(tr("Stop flood"));
    tester = new Tester(this);
    connect(startFloodAction, &QAction::triggered, this, [this] { startFlood(); });
    connect(stopFloodAction, &QAction::triggered, this, [this] { stopFlood(); });
}

void MainWindow::buildContactList()
{
    contactList = new QListWidget;
    contactList->setViewMode(QListView::ListMode);
    contactList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Double click is not an edit trigger, because it is connected to onContactActivate; editing
    // starts with the platform's edit key or from code.
    contactList->setEditTriggers(QAbstractItemView::EditKeyPressed);
    contactList->setItemDelegate(new ContactItemDelegate(contactList));
    // The view measures one item and takes its size for the rest, so the delegate must give all
    // rows the same height.
    contactList->setUniformItemSizes(true);
    contactList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contactList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    contactList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void MainWindow::buildHistoryProgress()
{
    NetworkManager *network = NetworkManager::instance();
    historyProgressWidget = new HistoryProgressWidget;
    // Queued, so the widget is updated from its own event loop and the emitter does not wait for
    // it.
    connect(network, &NetworkManager::messagesStatsReceived, historyProgressWidget,
            &HistoryProgressWidget::setProgress, Qt::QueuedConnection);
    connect(network, &NetworkManager::historyDownloadFinished, historyProgressWidget,
            &HistoryProgressWidget::setFinished, Qt::QueuedConnection);
    connect(historyProgressWidget, &HistoryProgressWidget::stopped, network,
            &NetworkManager::stopDownloadingAllHistory, Qt::QueuedConnection);
    connect(network, &NetworkManager::eddsaGenerationStart, this, &MainWindow::onStartKeyGeneration,
            Qt::QueuedConnection);
    connect(network, &NetworkManager::eddsaGenerationFinished, this, &MainWindow::onFinishedKeyGeneration,
            Qt::QueuedConnection);
    connect(network, &NetworkManager::passwordChanged, this, &MainWindow::onPasswordChanged, Qt::QueuedConnection);
    // The manager is looked up when the download is started, not when the connection is made, and
    // a missing one is skipped. The call is then queued to the manager's thread instead of running
    // in this one.
    connect(historyProgressWidget, &HistoryProgressWidget::started, this, [] {
        if (NetworkManager *manager = NetworkManager::instance())
            queueOnThreadOf(manager, [manager] { manager->downloadAllHistory(true); });
    });
}

void MainWindow::buildPages()
{
    loginWindow = new LoginWindow;
    pages = new QStackedWidget;
    pinWidget = new PinWidget;
    // The order of these calls gives the page numbers: 0 for the main page, 1 for the login page,
    // 2 for the PIN page. The constants used with setCurrentIndex and currentIndex must match it.
    pages->addWidget(mainPage);
    pages->addWidget(loginWindow);
    pages->addWidget(pinWidget);
    pages->setCurrentIndex(MainPage);
    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->setMenuBar(menuBar);
    windowLayout->addWidget(pages);
    // At least 100 wide, and as wide as the pages need to show their actions whole: a
    // minimum set on the window itself would win over the pages'.
    windowLayout->addStrut(100);
}

void MainWindow::buildStickerAndDeviceWindows()
{
    NetworkManager *network = NetworkManager::instance();
    devicesWindow = new DevicesWindow;
    // Has this window as its parent, unlike its two neighbours, and so is not deleted by hand in
    // the destructor.
    createChatWindow = new CreateChatWindow(this, false);
    stickerConfigWidget = new StickerConfigWidget;
    stickerConfigWidget->hide();
    connect(stickerConfigWidget, &StickerConfigWidget::changesAccepted, network,
            &NetworkManager::configureStickers, Qt::QueuedConnection);
    connect(network, &NetworkManager::stickersConfigured, stickerConfigWidget,
            &StickerConfigWidget::onStickersUpdated);
    // Without a sticker manager the configuration window simply gets no notice of the initial
    // load.
    if (StickerManager *stickers = StickerManager::instance())
        connect(stickers, &StickerManager::initFinished, stickerConfigWidget, &StickerConfigWidget::onStickersInit,
                Qt::QueuedConnection);
}

void MainWindow::applyWindowFonts()
{
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        qCDebug(lcUi) << "Screen: logical dpi" << screen->logicalDotsPerInch() << "physical dpi"
                 << screen->physicalDotsPerInch() << "ratio" << screen->devicePixelRatio();
    }
    QFont windowFont = font();
    // One of the two sizes reads -1, depending on whether the font was set in points or in pixels;
    // from here on it is set in pixels.
    qCDebug(lcUi) << "Window font: point size" << windowFont.pointSizeF() << "pixel size" << windowFont.pixelSize();
    windowFont.setPixelSize(14);
    setFont(windowFont);
    profileButton->setFont(windowFont);
    menuBar->setFont(windowFont);
    // A menu without a parent inherits no font from the window, so it is given one directly.
    appMenu->setFont(windowFont);
    searchLine->setFont(windowFont);
    // The same font object is reused, so the larger size must come last or the widgets above would
    // get it too.
    windowFont.setPixelSize(16);
    searchButton->setFont(windowFont);
}

// Deletes by hand only what has no parent. The windows made with this one as parent, such as
// proxyDialog and createChatWindow, are deleted by the base class after this body has run, so
// deleting them here is not needed.
MainWindow::~MainWindow()
{
    qCDebug(lcUi) << "Main window destroyed";
    // Key windows that are children of this one end after its members: they must not
    // reach keyWidgets then.
    for (KeyWidget *window : qAsConst(keyWidgets))
        disconnect(window, &QObject::destroyed, this, nullptr);
    // The parentless windows and menus are the main window's for its whole life;
    // they end with it.
    delete trayPopupWidget;
    delete settingsDialog;
    delete historyProgressWidget;
    delete devicesWindow;
    delete stickerConfigWidget;
    delete contactMenu;
    // Its style goes with it, as the menu's child. The button that opens this menu never owned it.
    delete profileMenu;
    delete appMenu;
    delete settingsMenu;
}

void MainWindow::buildContactMenu()
{
    createGroupChatAction = contactMenu->addAction(tr("Create group chat"));
    userInfoAction = contactMenu->addAction(tr("User info"));
    openDialogAction = contactMenu->addAction(tr("Open dialog"));
    deleteAction = contactMenu->addAction(tr("Delete"));
    renameAction = contactMenu->addAction(tr("Rename"));
    muteAction = contactMenu->addAction(tr("Mute"));
    deleteHistoryAction = contactMenu->addAction(tr("Delete history"));
    // A hidden action takes no place in the menu, but its connection to activateSelectedWindow is
    // made all the same.
    openDialogAction->setVisible(false);
}

void MainWindow::buildMenuBar()
{
    menuBar = new QMenuBar;
    menuBar->clear();
    // A menu bar inside the window here; the roles only matter to a native one.
    menuBar->setNativeMenuBar(false);

    appMenu = new QMenu(tr("Zelvo"));
    myDevicesAction = appMenu->addAction(tr("My devices"));
    newGroupChatAction = appMenu->addAction(tr("Create group chat"));
    syncAction = appMenu->addAction(tr("Sync chat history"));
    deleteAllAction = appMenu->addAction(tr("Delete all local history"));
    importAction = appMenu->addAction(tr("Import history"));
    exportAction = appMenu->addAction(tr("Export history"));
    lockAction = appMenu->addAction(tr("Lock Zelvo"));
    logoutAction = appMenu->addAction(tr("Log out"));
    aboutAction = appMenu->addAction(tr("About Zelvo"));
    appMenu->addSeparator()->setEnabled(false);
    reportAction = appMenu->addAction(tr("Send bug report"));
    // An explicit role keeps Qt from guessing one from the entry's text. The loop covers the
    // entries added so far, so the role of the About entry has to be set after it or it would be
    // overwritten.
    for (QAction *action : appMenu->actions())
        action->setMenuRole(QAction::ApplicationSpecificRole);
    aboutAction->setMenuRole(QAction::AboutRole);

    settingsMenu = new QMenu(tr("Settings"));
    settingsAction = settingsMenu->addAction(tr("Settings"));
    settingsAction->setMenuRole(QAction::PreferencesRole);
    proxyAction = settingsMenu->addAction(tr("Proxy"));
    proxyAction->setMenuRole(QAction::ApplicationSpecificRole);

    menuBar->addMenu(appMenu);
    menuBar->addMenu(settingsMenu);

    // The other entries are connected in connectSecondaryWindows, once the windows they open have
    // been built.
    connect(deleteAllAction, &QAction::triggered, this, [this] { onDeleteAllLocalHistoryAction(); });
    connect(reportAction, &QAction::triggered, this, [this] { onSendBugReportAction(); });

}

void MainWindow::buildMainPage()
{
    profileButton = new ElidedButton;
    profileButton->setObjectName(QStringLiteral("profileButton"));
    profileButton->setIcon(Utils::getScaledIcon(QStringLiteral(":/icons/user-offline.png"), QSize(16, 16)));
    profileButton->setIconSize(QSize(16, 16));

    profileMenu = new QMenu;
    onlineAction = profileMenu->addAction(
        Utils::getScaledIcon(QStringLiteral(":/icons/user-online.png"), QSize(16, 16)), QStringLiteral("Online"));
    offlineAction = profileMenu->addAction(
        Utils::getScaledIcon(QStringLiteral(":/icons/user-offline.png"), QSize(16, 16)), QStringLiteral("Offline"));
    auto *menuStyle = new MyProxyStyle;
    // setStyle does not take ownership, so the style is made a child of the menu and ends with it.
    menuStyle->setParent(profileMenu);
    profileMenu->setStyle(menuStyle);
    profileButton->setMenu(profileMenu);

    searchLine = new ClearLineEdit(Utils::getScaledIcon(QStringLiteral(":/icons/close_widget.png"), QSize(16, 16)));
    searchLine->setObjectName(QStringLiteral("searchLine"));
    searchLine->setCustomPlaceHolderText(tr("Search"));
    searchLine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    searchButton = new ElidedButton(tr("Search in Zelvo"));
    searchButton->setProperty("type", "basic");
    // Its visibility also steers keyPressEvent: while the button is hidden, Return in the search
    // line goes straight to the selected contact.
    searchButton->hide();
    searchButton->setCursor(Qt::PointingHandCursor);
    searchButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    hiddenLabel = new QLabel;
    hiddenLabel->hide();

    mainPage = new QWidget;
    mainPage->setProperty("type", "blue");
    auto *pageLayout = new QVBoxLayout(mainPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(profileButton);
    pageLayout->addWidget(searchLine);
    pageLayout->addWidget(searchButton);
    pageLayout->addWidget(contactList);
    pageLayout->addWidget(hiddenLabel);
}

void MainWindow::connectSecondaryWindows()
{
    NetworkManager *network = NetworkManager::instance();

    // A queued signal carries just the pointer, so the password buffer has to stay valid until
    // signUp or signIn runs. That is why the login page gives the buffer away instead of freeing
    // it after the emit.
    connect(loginWindow, &LoginWindow::registrateButtonClicked, network,
            QOverload<QString, char *, size_t>::of(&NetworkManager::signUp), Qt::QueuedConnection);
    connect(loginWindow, &LoginWindow::loginButtonClicked, network,
            QOverload<QString, char *, size_t, char *, int>::of(&NetworkManager::signIn), Qt::QueuedConnection);
    // Server answers go to the login page here and to the PIN page below, whichever of them is on
    // screen.
    connect(network, &NetworkManager::serverAnswer, loginWindow, &LoginWindow::setAnswer, Qt::QueuedConnection);
    connect(pinWidget, &PinWidget::logout, this, &MainWindow::doLogout);
    // Runs inside the emit, so the offline flag is set and the PIN passed on before the PIN page
    // continues.
    connect(pinWidget, &PinWidget::pinEntered, this, [this](char *pin, int length) { onPinEntered(pin, length); },
            Qt::DirectConnection);
    connect(network, &NetworkManager::serverAnswer, pinWidget, &PinWidget::setAnswer, Qt::QueuedConnection);

    connect(aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
    connect(syncAction, &QAction::triggered, this, &MainWindow::onDownloadAllHistoryAction);
    connect(openDialogAction, &QAction::triggered, this, &MainWindow::activateSelectedWindow);
    connect(deleteAction, &QAction::triggered, this, &MainWindow::onDeleteAction);
    connect(renameAction, &QAction::triggered, this, &MainWindow::onRenameAction);
    connect(userInfoAction, &QAction::triggered, this, &MainWindow::showUserKeyWidget);
    connect(muteAction, &QAction::triggered, this, &MainWindow::muteContact);
    connect(createGroupChatAction, &QAction::triggered, this, &MainWindow::createGroupChat);
    connect(importAction, &QAction::triggered, this, &MainWindow::onImportAction);
    connect(exportAction, &QAction::triggered, this, &MainWindow::onExportAction);
    connect(contactList, &QWidget::customContextMenuRequested, this, &MainWindow::showContextMenu);
    connect(searchLine, &QLineEdit::textChanged, this, &MainWindow::onSearchEdited);
    connect(profileButton, &QPushButton::clicked, profileButton, &QPushButton::showMenu, Qt::DirectConnection);
    connect(logoutAction, &QAction::triggered, this, &MainWindow::doLogout);
    connect(onlineAction, &QAction::triggered, this, [this] {
        if (!(stateFlags & LoggedIn))
            emit tryConnect();
    }, Qt::DirectConnection);
    connect(offlineAction, &QAction::triggered, this, &MainWindow::tryDisconnect);
    connect(contactList, &QAbstractItemView::doubleClicked, this, &MainWindow::onContactActivate);
    connect(searchButton, &QPushButton::clicked, this, &MainWindow::onSearchButtonClicked);
    // The flag keeps repeated clicks from asking again for as long as it is set. Showing the
    // window is a connection of its own, so it happens on every click, whether or not a request is
    // sent.
    connect(myDevicesAction, &QAction::triggered, this, [this] {
        if (!deviceListRequested) {
            deviceListRequested = true;
            emit getDeviceList();
        }
    }, Qt::DirectConnection);
    connect(myDevicesAction, &QAction::triggered, devicesWindow, [this] {
        // show leaves a minimized window minimized, so that case needs showNormal.
        if (devicesWindow->isMinimized())
            devicesWindow->showNormal();
        else
            devicesWindow->show();
        devicesWindow->activateWindow();
        devicesWindow->raise();
        WindowPlacement::centreOn(devicesWindow, this);
    });
    connect(settingsAction, &QAction::triggered, this, &MainWindow::showSettings);
    connect(proxyAction, &QAction::triggered, this, &MainWindow::showProxySettings);
    // Slots run in the order they were connected, so the form is reset before the next connection
    // shows it. The reset happens even if the window then stays closed.
    connect(newGroupChatAction, &QAction::triggered, createChatWindow, &CreateChatWindow::reset);
    connect(newGroupChatAction, &QAction::triggered, this, [this] {
        // Both flags are required: with a connection but no finished log-in the window does not
        // open.
        if ((stateFlags & Connected) && (stateFlags & LoggedIn))
            createChatWindow->show();
    }, Qt::DirectConnection);
    connect(lockAction, &QAction::triggered, this, &MainWindow::lockZelvo);
    connect(contactList, &QListWidget::itemChanged, this, &MainWindow::onItemChanged);
    connect(createChatWindow, &CreateChatWindow::createChat, this, &MainWindow::createChat);
    connectDevicesWindow();
    connect(this, &MainWindow::trustClicked, network, &NetworkManager::trustUser, Qt::QueuedConnection);
    connect(this, &MainWindow::logout, devicesWindow, &QWidget::hide);
    connect(trayPopupWidget, &TrayPopupWidget::clicked, this, [this](const QVariant &data) {
        // Null data means that no dialog belongs to the popup; otherwise it holds the dialog's id.
        if (!data.isNull())
            activateDialogById(data.toUInt());
    }, Qt::DirectConnection);
}

void MainWindow::reloadSounds()
{
    sounds->reload();
}

void MainWindow::activate()
{
    TrayWidget::activate();
    // Geometry is handled on the first activation only, so later ones keep the size and place the
    // user has chosen. Nothing saved, or saved data that Qt refuses, gives the default size.
    if (firstActivation) {
        firstActivation = false;
        if (!savedGeometry.isEmpty()) {
            const bool restored = restoreGeometry(savedGeometry);
            qCDebug(lcUi) << "Window geometry restored:" << restored;
            if (restored)
                return;
        }
        resize(defaultSize);
    }
    if (pages->currentIndex() == PinPage)
        pinWidget->setFoucusToPin();
}

void MainWindow::showAbout()
{
    QMessageBox box(this);
    box.setText(tr("Version: %0").arg(QCoreApplication::applicationVersion()) + QLatin1Char('\n')
                + tr("End-to-end encrypted messenger"));
    box.setIconPixmap(QPixmap(QStringLiteral(":/icons/main_icon.png")));
    box.setWindowModality(Qt::WindowModal);
    // Takes the question mark button out of the title bar on platforms that add one to dialogs.
    box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    box.exec();
}

void MainWindow::changeLanguage()
{
    // The new copy must find no running copy, or it would activate this one and
    // quit while this one ends: release the single-instance guard first.
    emit releaseSingleInstance();
    // The same command line: a copy started against a test server (-t) comes back to it.
    QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program's own path, which startDetached supplies itself: a list of
    // the path and -t becomes just -t. Left in, the path would reach the new copy as an extra
    // argument.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // Detached, so the new process goes on when this one ends.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
    realClose();
}

void MainWindow::applySettings()
{
    reloadSounds();
    // A disconnection empties the field while the dialog is open: nothing to apply then.
    const QString nickname = settingsDialog->getNickname();
    // An unchanged nickname is not sent, so accepting the dialog for another setting causes no
    // request.
    if (settingsDialog->isLogined() && nickname != User::getMyNickname())
        emit nicknameChanged(nickname);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qCDebug(lcUi) << "Main window asked to close";
    // A close that does not end the program saves nothing here. When the session handler has
    // already saved, the flag prevents a second save on the way out.
    if (quitting && !commitSaved)
        saveSettings();
    TrayWidget::closeEvent(event);
}

void MainWindow::onCommitDataRequest(QSessionManager &manager)
{
    qCDebug(lcUi) << "The desktop session ends: saving the settings";
    saveSettings();
    // Set before realClose, since the close event that follows checks it. A window that is already
    // quitting is not closed again.
    commitSaved = true;
    if (!quitting)
        realClose();
    manager.release();
}

// Watches presses on the contact list to decide its selection mode before the list handles them.
// It returns false on all paths, so the list still gets the press and selects with the mode set
// here.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != contactList->viewport() || event->type() != QEvent::MouseButtonPress)
        return false;
    auto *press = static_cast<QMouseEvent *>(event);
    // A press with another button on a selected contact keeps the selection, so with three
    // contacts selected the context menu can act on all three. The same press on an unselected
    // contact goes on to the mode check below.
    if (press->button() != Qt::LeftButton) {
        QListWidgetItem *item = contactList->itemAt(press->localPos().toPoint());
        if (item && item->isSelected())
            return false;
    }
    // A press without Ctrl or Shift ends the wider selection that keyPressEvent switched on.
    if (!(press->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        contactList->setSelectionMode(QAbstractItemView::SingleSelection);
    return false;
}

// Gets the keys that the focused child did not use itself, so the arrows typed in the search line
// can move the selection in the list while the focus stays where it is.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    const int rows = contactList->count();
    switch (event->key()) {
    case Qt::Key_Escape:
        searchLine->clear();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (searchButton->isVisible() && searchLine->hasFocus()) {
            // One visible row is enough to count as a local match, and Return then activates the
            // selection. If the filter has hidden all rows, or the list is empty, Return presses
            // the server search button instead.
            for (int row = 0; row < rows; ++row) {
                if (!contactList->item(row)->isHidden()) {
                    activateSelectedWindow();
                    event->accept();
                    return;
                }
            }
            searchButton->click();
        } else {
            activateSelectedWindow();
        }
        break;
    case Qt::Key_Up:
        if (searchLine->hasFocus() && rows > 0) {
            // With no current row the search starts one past the end, so the first step lands on
            // the last row. From row 3 with row 2 hidden and row 1 visible it stops at 1; from row
            // 0 it leaves the selection as it is.
            int row = contactList->currentRow() < 0 ? rows : contactList->currentRow();
            do {
                --row;
                if (row < 0)
                    break;
                contactList->setCurrentRow(row);
            } while (contactList->item(row)->isHidden() && row > 0);
        }
        break;
    case Qt::Key_Down:
        if (searchLine->hasFocus() && rows > 0) {
            const int current = contactList->currentRow();
            // With no current row, -1, the search starts at row 0. The selection moves along with
            // the search, so running off the end has to put it back: of 5 rows with 2 current and
            // 3 and 4 hidden, it passes 3 and 4 and returns to 2.
            for (int row = current + 1;; ++row) {
                if (row >= rows) {
                    contactList->setCurrentRow(current);
                    break;
                }
                contactList->setCurrentRow(row);
                if (!contactList->item(row)->isHidden())
                    break;
            }
        }
        break;
    case Qt::Key_Shift:
        // A range needs a row to start from, so Shift changes the mode only when something is
        // selected.
        if (!contactList->selectedItems().isEmpty())
            contactList->setSelectionMode(QAbstractItemView::ContiguousSelection);
        break;
    case Qt::Key_Control:
        // In this mode a click toggles one contact and keeps the others selected, until a press
        // without modifiers resets it in eventFilter.
        contactList->setSelectionMode(QAbstractItemView::MultiSelection);
        break;
    case Qt::Key_F2:
        onRenameAction();
        break;
    default:
        break;
    }
}

void MainWindow::onPinEntered(char *pin, int pinlen)
{
    // A PIN entered without a connection is still passed on, and the flag records that it was. It
    // is set before the emit, so a slot that runs at once already sees it.
    if (!(stateFlags & Connected))
        pinSentOffline = true;
    emit sendPinCode(pin, pinlen);
}
