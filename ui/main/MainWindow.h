#pragma once

#include "ui/chat/ChatWindowInfo.h"
#include "ui/main/TrayWidget.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <memory>

class Chat;
class ChatWindow;
class ClearLineEdit;
class ContactListWidgetItem;
class CreateChatWindow;
class DevicesWindow;
class ElidedButton;
class HistoryProgressWidget;
class KeyWidget;
class LoginWindow;
class Message;
class PinWidget;
class ReportDialog;
class ProxySettingsWindow;
class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QSessionManager;
class QStackedWidget;
class SettingsDialog;
class NotificationSounds;
class StickerConfigWidget;
class Tester;
class TrayPopupWidget;
class User;
class WaitingDialog;

// The one top-level window of the client and the controller of the user
// interface: the main page (account button, search, contact list), the login
// and PIN pages, the menus, and every long-lived secondary window, built once.
// Closing it hides it to the tray (TrayWidget).
//
// GUI thread: every method, slot and signal.
class MainWindow : public TrayWidget
{
    Q_OBJECT

public:
    // The state bits of stateFlags.
    enum StateFlag { Connected = 1, LoggedIn = 2, Locked = 4 };
    // The pages of `pages`.
    enum Page { MainPage = 0, LoginPage = 1, PinPage = 2 };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Loads the seven notification sounds from their settings.
    void reloadSounds();
    // The sound of a new or sent message (the notification sounds choose it).
    void playMessageSound(const QSharedPointer<Message> &message, bool isGroup, bool isOwnChat);

    // Read access for the entry point's wiring and for tests.
    TrayPopupWidget *getTrayPopupWidget() const { return trayPopupWidget; }
    SettingsDialog *getSettingsDialog() const { return settingsDialog; }
    StickerConfigWidget *getStickerConfigWidget() const { return stickerConfigWidget; }
    HistoryProgressWidget *getHistoryProgressWidget() const { return historyProgressWidget; }
    CreateChatWindow *getCreateChatWindow() const { return createChatWindow; }
    LoginWindow *getLoginWindow() const { return loginWindow; }
    PinWidget *getPinWidget() const { return pinWidget; }
    QStackedWidget *getPages() const { return pages; }
    QListWidget *getContactList() const { return contactList; }
    QMenu *getContactMenu() const { return contactMenu; }
    QMenuBar *getMenuBar() const { return menuBar; }
    ClearLineEdit *getSearchLine() const { return searchLine; }
    ElidedButton *getSearchButton() const { return searchButton; }
    int getStateFlags() const { return stateFlags; }
    // The open window of a chat, and the open one-to-one window with a user; null when none.
    ChatWindow *chatWindow(quint32 chatId) const;
    ChatWindow *chatWindowWithUser(quint32 userId) const;
    // The open key windows, by user.
    QMap<quint32, KeyWidget *> getKeyWidgets() const { return keyWidgets; }

signals:
    void tryConnect();
    void tryDisconnect();
    void sendPinCode(char *pin, int pinlen);
    void clearPin();
    void logout(QString message, bool success);
    void getDeviceList();
    void nicknameChanged(QString nickname);
    void closeAddUserDialog();
    void createChat(QList<quint32> ids, QString name);
    void trustClicked(uint id);
    void sendBugReport(QString login, QString comment);
    void searchButtonClicked(QString text);
    void deleteContact(qlonglong id);
    void deleteHistory(uint id, qulonglong serverid);
    void deleteLocalHistory(uint id, qulonglong serverid);
    void deleteAllLocalHistory();
    void changeMute(uint id, bool newMuteState);
    void customNicknameChanged(uint id, QString name);
    void addUsersToChat(QList<quint32> ids, uint chatId);
    void importHistory(QString filepath, QString password, QString username);
    void exportHistory(QString filepath, QString password, QString username);
    void getMessagesStats();
    void addItemToAddLists(QSharedPointer<Chat> chat);
    void resorted();
    void closeGroupKeySelectWindow(uint id);
    // Emitted right before the language-change restart starts the new copy: the
    // single-instance guard must be free by then (connect it directly).
    void releaseSingleInstance();
    // The user chose to go on with an empty database after the damaged one was found.
    void startWithEmptyDatabase();

public slots:
    void activate() override;
    // No connection came in the first seconds of the start (the dock's stand-in): shows the
    // window with the login page, which tells the connection's state. Nothing once connected.
    void showWithoutConnection();

    // Connection, login and lock states (MainWindow_states.cpp).
    void setlogined(bool logined);
    void onConnected();
    void onDisconnected();
    void onReconnecting();
    void lockZelvo();
    void onNeedPinCode();
    void onPinCodeChanged(bool ok, QString errorString);
    void onPasswordChanged(bool res);
    // The account database is damaged: asks whether to set it aside and start empty.
    void onDatabaseDamaged(QString text);
    // The store could not write for a full disk: the user is told as of other store errors.
    void onStorageFull(QString text);
    void onStartKeyGeneration();
    void onFinishedKeyGeneration();
    void doLogout();
    // The client dropped the account's data (NetworkManager::loggedout), whoever logged out.
    void onAccountDataCleared();
    void clear();
    void setProfileName();
    void hideAllWindows();
    void showAllHidden();

    // Contact list (MainWindow_contacts.cpp).
    void onContactListReceived(QList<QSharedPointer<Chat>> chats);
    void addContactToList(QSharedPointer<Chat> chat);
    void sortList();
    void activateSelectedWindow();

    // Contact search (MainWindow_search.cpp).
    void onSearchComplete(QList<QSharedPointer<User>> users);

    // Chat-window bookkeeping (MainWindow_chatwindows.cpp).
    void activateDialogById(const uint &id);
    void saveSettings();
    void loadSettings();

    // New-message notifications (MainWindow_notifications.cpp).
    void newMessage(QSharedPointer<Message> message);
    void clearReadAlert();
    void onMessagesRemoved(QList<quint64> ids);
    void onMessageEdited(QByteArray newText, qulonglong serverId);

    // Menus and actions (MainWindow_actions.cpp).
    void showStickerConfig(QPoint point);
    void onImportAction();
    void onExportAction();
    void onDownloadAllHistoryAction();
    // The session manager's save request (connect it directly: it cannot be queued).
    void onCommitDataRequest(QSessionManager &manager);
    // A problem report ended (FileTransferer::bugReportFinished): the report dialog that
    // waits for it closes, or shows why it was not sent.
    void onBugReportFinished(bool sent, QString failure);

private slots:
    void showAbout();
    void changeLanguage();
    void applySettings();

    void onItemChanged(QListWidgetItem *item);
    void onContactActivate(QModelIndex index);
    void onSearchEdited(QString text);
    void onSearchButtonClicked();
    void showContextMenu(QPoint pos);
    void onDeleteAction();
    void onRenameAction();
    void muteContact();
    void showUserKeyWidget();
    void showSettings();
    void showProxySettings();
    void createGroupChat();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The steps of the constructor.
    void connectSettingsDialog();
    // The server-search and settings-save timers.
    void startTimers();
    // The flood tester's entries in the contact menu (only with -d).
    void addFloodActions();
    void buildContactList();
    // The full-history download window and the key-generation and password results.
    void buildHistoryProgress();
    // The main, login and PIN pages under the menu bar.
    void buildPages();
    void buildStickerAndDeviceWindows();
    void applyWindowFonts();
    void buildContactMenu();
    void buildMenuBar();
    void buildMainPage();
    void connectSecondaryWindows();

    // Handlers bound to menu entries and timers (not slots).
    void onPinEntered(char *pin, int pinlen);
    // Locked or on the PIN page: new messages and contacts then show no pop-up and
    // open no window (sounds and sorting may go on).
    bool isLockedOut() const;
    void setAccountActionsEnabled(bool enabled);
    void setProfileIcon(const QString &path);
    // The PIN and password results: plain text, over the settings dialog while it is open.
    void showAccountResult(const QString &title, const QString &text);
    void startServerSearch();
    void onDeleteHistoryAction();
    void onDeleteAllLocalHistoryAction();
    void onSendBugReportAction();
    void startFlood();
    void stopFlood();

    // State
    int stateFlags = 0;
    bool online = false;
    bool firstActivation = true;
    bool firstConnection = true;
    bool deviceListRequested = false;
    bool welcomePending = true;
    bool pinSentOffline = false;
    bool commitSaved = false;
    // The account that was signed in when the client was locked: only its own next
    // log-in gets the hidden chat windows back.
    quint32 lockedAccountId = 0;
    // The key-generation waiting dialog while it runs, and starts less finishes seen:
    // a start whose finish ran first must not open a dialog nothing would close.
    QPointer<WaitingDialog> keyGenerationDialog;
    // The problem-report dialog while it is open.
    QPointer<ReportDialog> reportDialog;
    int keyGenerationBalance = 0;
    bool restoreDialogsPending = true;
    QByteArray savedGeometry;
    bool serverSearchMode = false;
    QMap<quint32, QPointer<ChatWindow>> openChatWindows;
    QMap<quint32, QPointer<ChatWindow>> userChatWindows;
    QMap<quint32, KeyWidget *> keyWidgets;

    // Secondary windows, built once.
    KeyWidget *keyWidget = nullptr;
    SettingsDialog *settingsDialog = nullptr;
    ProxySettingsWindow *proxyDialog = nullptr;
    TrayPopupWidget *trayPopupWidget = nullptr;
    HistoryProgressWidget *historyProgressWidget = nullptr;
    DevicesWindow *devicesWindow = nullptr;
    CreateChatWindow *createChatWindow = nullptr;
    StickerConfigWidget *stickerConfigWidget = nullptr;
    LoginWindow *loginWindow = nullptr;
    PinWidget *pinWidget = nullptr;
    Tester *tester = nullptr;

    std::unique_ptr<NotificationSounds> sounds;

    // Frame
    QStackedWidget *pages = nullptr;
    QWidget *mainPage = nullptr;
    ElidedButton *profileButton = nullptr;
    QMenu *profileMenu = nullptr;
    QAction *onlineAction = nullptr;
    QAction *offlineAction = nullptr;
    ClearLineEdit *searchLine = nullptr;
    ElidedButton *searchButton = nullptr;
    QListWidget *contactList = nullptr;
    QLabel *hiddenLabel = nullptr;
    QMenuBar *menuBar = nullptr;
    QMenu *appMenu = nullptr;
    QMenu *settingsMenu = nullptr;
    QAction *myDevicesAction = nullptr;
    QAction *newGroupChatAction = nullptr;
    QAction *lockAction = nullptr;
    QAction *syncAction = nullptr;
    QAction *deleteAllAction = nullptr;
    QAction *importAction = nullptr;
    QAction *exportAction = nullptr;
    QAction *logoutAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *reportAction = nullptr;
    QAction *settingsAction = nullptr;
    QAction *proxyAction = nullptr;

    QMenu *contactMenu = nullptr;
    QAction *createGroupChatAction = nullptr;
    QAction *userInfoAction = nullptr;
    QAction *openDialogAction = nullptr;
    QAction *deleteAction = nullptr;
    QAction *renameAction = nullptr;
    QAction *muteAction = nullptr;
    QAction *deleteHistoryAction = nullptr;

    QTimer *searchTimer = nullptr;
    QTimer *saveTimer = nullptr;
    QTimer *periodicSaveTimer = nullptr;

    // Contact list and search (MainWindow_contacts.cpp, MainWindow_search.cpp).
public slots:
    void openUnreadChats(QList<QSharedPointer<Chat>> chats);

private slots:
    void clearSearch();
    void localSearch(QString text);
    void selectFirst();

private:
    // Raises the chat's window, or makes one.
    void openChat(const QSharedPointer<Chat> &chat);
    // The one-to-one row of a peer; null when none.
    ContactListWidgetItem *rowOfPeer(uint userId) const;
    // Set while a received contact list is put in: no new-contact sound then.
    bool rebuildingList = false;
    // While the list is rebuilt: the one-to-one rows made so far, by user; each received
    // chat finds its peer's row here instead of in every row.
    QHash<uint, ContactListWidgetItem *> rebuiltRows;

    // Chat-window bookkeeping (MainWindow_chatwindows.cpp).
public slots:
    void restoreDialogs();
    void removeWidget(ChatWindowInfo info);
    // Records the state of every open chat window.
    void updateChatInfo();
    void activateDialogWithUser(QSharedPointer<User> user);

private:
    // Never shows the window: the caller does.
    ChatWindow *createNewChatWindow(const QSharedPointer<Chat> &chat);
    // Saved chat-window state by chat id.
    QMap<qint64, ChatWindowInfo> chatWindowInfos;
    uint lastChatId = 0;

    // Group-chat creation and adding users (MainWindow_groups.cpp).
private slots:
    // Asks a chat window's participants panel which contacts to add, next to point.
    void showAddUserDialog(QPoint point);

    // Devices window (MainWindow_devices.cpp).
private:
    // The device requests to the messaging client and its device signals back.
    void connectDevicesWindow();

    // New-message notifications and contact-list actions (MainWindow_notifications.cpp,
    // MainWindow_actions.cpp).
private slots:
    // The key window of a one-to-one chat's peer, or the member picker of a group chat,
    // over the anchor.
    void showKeyWidgetAtPoint(QSharedPointer<Chat> chat, QWidget *parent);
    // One key window per user: asking again re-anchors the open one.
    void showKeyWidgetAtPointByUser(QSharedPointer<User> user, QWidget *parent);

private:
    // The tray icon and the dock badge for the unread total; offline forces the offline icon.
    void setUnreadIndicators(bool offline);
    // The chats of the selected rows, in list order.
    QList<QSharedPointer<Chat>> selectedChats() const;
    void runHistoryFile(bool import);
};
