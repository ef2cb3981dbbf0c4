#include "client/Tester.h"

#include "client/Chat.h"
#include "core/Utils.h"

bool Tester::enabled = false;

namespace {
// The largest message text the send path takes.
const int floodTextLength = 65535;
const qlonglong minimumInterval = 100;
} // namespace

Tester::Tester(QObject *parent)
    : QObject(parent)
    , timer(this)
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
    timer.start(int(qMax(ms, minimumInterval)));
}

void Tester::stop()
{
    timer.stop();
}

void Tester::onT1()
{
    for (const QSharedPointer<Chat> &chat : qAsConst(chats)) {
        // Made on the chat's thread like a typed one; the tick waits for each message to
        // exist, so a flood never runs ahead of the worker.
        if (chat)
            chat->sendTextAsyncTest(Utils::randomString(floodTextLength).toUtf8());
    }
    ++ticks;
}

void Tester::onT1_2()
{
}
