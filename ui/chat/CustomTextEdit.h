#pragma once

#include <QSharedPointer>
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

signals:
    void smileClickled();
    void timerValueUpdated(uint seconds);
    void insertFiltered(uint userId);

private:
    void setLocked(bool locked);

    QSharedPointer<Message> editingMessage;
};
