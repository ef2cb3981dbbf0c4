#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QTextEdit>

class Message;
class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;

// The chat window's message input box, with the sticker button and the message-lifetime
// button in its corner. Locked, it keeps taking text but sends nothing; the style sheets
// follow the dynamic property "locked".
//
// GUI thread.
class CustomTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit CustomTextEdit(QWidget *parent = nullptr);

    void lock();
    void unlock();
    bool isLocked() const;

    // The own message being edited in the box; null when none.
    QSharedPointer<Message> getEditingMessage() const { return editingMessage; }
    void setEditingMessage(const QSharedPointer<Message> &message) { editingMessage = message; }
    bool isEditing() const { return !editingMessage.isNull(); }
    // false leaves editing and empties the box without a textChanged; true does nothing.
    void setEditMode(bool editing);

    // The chat's message lifetime in seconds, shown without being reported; a value that no
    // menu entry has changes nothing.
    void setCheckedTimer(int seconds);
    int getCheckedTimer() const { return checkedTimer; }
    // Pasted texts equal to a key (compared upper-cased) are refused: a participant's key.
    void setInsertFilterMap(const QMap<QString, uint> &map);
    QMap<QString, uint> getInsertFilterMap() const { return insertFilterMap; }

    QSize minimumSizeHint() const override;

signals:
    void smileClickled();
    void timerValueUpdated(uint seconds);
    void insertFiltered(uint userId);

public slots:
    // The sender is the lifetime action.
    void setNewTime(bool checked);

protected:
    void dropEvent(QDropEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void setLocked(bool locked);
    void showTimerMenu();
    void showTimerLabel(int seconds);

    QActionGroup *timerGroup = nullptr;
    QLabel *timerLabel = nullptr;
    QSharedPointer<Message> editingMessage;
    QPushButton *smileButton = nullptr;
    QMap<QString, uint> insertFilterMap;
    QPushButton *timerButton = nullptr;
    QMenu *timerMenu = nullptr;
    int checkedTimer = 0;
};
