#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QTextEdit>

class Message;

// The chat window's message input box. Locked, it keeps taking text but sends nothing;
// the style sheets follow the dynamic property "locked".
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

    // The chat's message lifetime in seconds, shown without being reported.
    void setCheckedTimer(int seconds) { checkedTimer = seconds; }
    int getCheckedTimer() const { return checkedTimer; }
    // Pasted texts equal to a key (compared upper-cased) are refused: a participant's key.
    void setInsertFilterMap(const QMap<QString, uint> &map);
    QMap<QString, uint> getInsertFilterMap() const { return insertFilterMap; }

signals:
    void smileClickled();
    void timerValueUpdated(uint seconds);
    void insertFiltered(uint userId);

private:
    void setLocked(bool locked);

    QSharedPointer<Message> editingMessage;
    int checkedTimer = 0;
    QMap<QString, uint> insertFilterMap;
};
