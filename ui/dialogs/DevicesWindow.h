#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

// The devices of the own account: a table redrawn from User::getMyDevices whenever
// the client reports a change, and a context menu whose actions become one signal
// each. Passwords leave it only as new[] buffers with their lengths, owned by the
// receiver.
//
// GUI thread.
class DevicesWindow : public QWidget
{
    Q_OBJECT

public:
    // Columns of the table.
    enum Column {
        IdColumn,
        ActivityColumn,
        LoggedInColumn,
        NameColumn,
        InfoColumn,
        IpColumn,
        LastLoginColumn,
        CreatedColumn,
        ColumnCount
    };

    explicit DevicesWindow(QWidget *parent = nullptr);

signals:
    void deleteDevice(uint id, char *passkey, int passkey_len);
    void lockDevice(uint id, char *passkey, int passkey_len);
    void unlockDevice(uint id);
    void closeSessionDevice(uint id);
    void lockAllDevices(bool disallow, char *passkey, int passkey_len);
    void changeDeviceName(qulonglong id, QString name);

public slots:
    void onDevicesUpdated();
    // A password-confirmed request was refused.
    void onErrorDeviceUpdated();
    void clear();
    // Single presence changes; an id no row carries changes nothing.
    void setDeviceActivity(qlonglong id, bool online);
    void setDeviceSess(qlonglong id, bool loggedIn);

private slots:
    void onContextMenuRequest(QPoint pos);
    void onTreeWidgetItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onItemChanged(QTreeWidgetItem *item);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Every column as wide as its contents, but the device description wraps in the room the
    // others leave (down to its longest word): ids, addresses and times are read whole.
    void fitColumns();
    QTreeWidgetItem *findRow(qlonglong id) const;
    // Asks for the account password; false when cancelled.
    bool askPassword(const QString &title, char **password, int *length);
    // The device entries: each acts on menuDeviceId (nothing when it is -1) once the
    // user confirmed, with the password or with Yes to the question (%0: the id; No is
    // the default).
    void runPasswordAction(const QString &title, void (DevicesWindow::*signal)(uint, char *, int));
    void runQuestionAction(const QString &question, void (DevicesWindow::*signal)(uint));
    void onPreventNewDevices(bool checked);

    QTreeWidget *deviceTree = nullptr;
    QMenu *deviceMenu = nullptr;
    // The device under the pointer at the last context-menu request; -1 when that
    // request was over no row.
    qint64 menuDeviceId = -1;
    QAction *preventNewDevicesAction = nullptr;
    QAction *deleteAction = nullptr;
    QAction *logOutAction = nullptr;
    QAction *lockAction = nullptr;
    QAction *unlockAction = nullptr;
};
