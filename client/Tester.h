#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>

class Chat;

// A debugging aid that floods chats with messages; it exists only when the
// program was started with the debug option.
//
// GUI thread.
class Tester : public QObject
{
    Q_OBJECT

public:
    explicit Tester(QObject *parent = nullptr);

    static bool getEnabled();
    int getTicks() const { return ticks; }

public slots:
    static void init(bool value);
    void start(QList<QSharedPointer<Chat>> chats, qlonglong ms);
    void stop();
    void onT1();
    // A second tick slot that nothing connects; it does nothing.
    void onT1_2();

private:
    static bool enabled;
    int ticks = 0;
    QTimer timer;
    QList<QSharedPointer<Chat>> chats;
};
