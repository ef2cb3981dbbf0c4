#pragma once

#include <QDialog>
#include <QHash>
#include <QWeakPointer>

class QDialogButtonBox;
class QListWidget;
class User;

// Chooses the users whose links may show images automatically. Users live on
// the worker thread; their autoload flag is atomic, so it is written from here,
// and the network manager is only reached through queued calls. GUI thread.
class SelectUserWidget : public QDialog
{
    Q_OBJECT

public:
    explicit SelectUserWidget(QWidget *parent = nullptr);

signals:
    void updateUserList();

private slots:
    void updateList(QHash<quint32, QWeakPointer<User>> users);
    void search(QString search_str);
    void onSelectAll(bool value);
    void saveSettings();

private:
    QDialogButtonBox *buttonBox;
    QListWidget *userList;
};
