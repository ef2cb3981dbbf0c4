#include "core/Tester.h"

bool Tester::enabled = false;

Tester::Tester(QObject *parent)
    : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &Tester::onT1);
}

bool Tester::getEnabled()
{
    return enabled;
}

void Tester::init(bool value)
{
    enabled = value;
}

void Tester::start(QList<QSharedPointer<Chat>> newChats, qlonglong ms)
{
    ticks = 0;
    if (!enabled)
        return;
    timer.stop();
    chats = newChats;
    timer.start(int(qMax<qlonglong>(ms, 100)));
}

void Tester::stop()
{
    timer.stop();
}

void Tester::onT1()
{
    // TODO: the flood text goes out once Chat has its test send path (flood tester issue).
    ++ticks;
}
