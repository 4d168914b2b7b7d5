/*
 * Runs a periodic worker on a private QThread. start() stores the turn function and the period and
 * launches Worker, whose run() calls loop(). loop() runs the turns and sleeps through sleepMs(),
 * which stop() and wake() cut short through one mutex and wait condition.
 */
#include "jalt/vx_thread.h"

#include <QThread>

class VXThread::Worker : public QThread
{
public:
    explicit Worker(VXThread* owner)
        : owner(owner)
    {
    }

protected:
    void run() override { owner->loop(); }

private:
    VXThread* owner;
};

VXThread::VXThread() = default;

VXThread::~VXThread()
{
    stopAndWait();
}

void VXThread::start(VXSystemTime turnPeriod)
{
    start(nullptr, turnPeriod);
}

void VXThread::start(std::function<void()> turnFunction, VXSystemTime turnPeriod)
{
    if (isRunning())
        return;
    function = std::move(turnFunction);
    period = turnPeriod;
    stopping.store(false);
    thread = std::make_unique<Worker>(this);
    thread->start();
}

void VXThread::stop()
{
    // Because stopping is set under sleepMutex, a sleeper either sees it before it waits or is
    // already in wait() when wakeAll() comes.
    QMutexLocker locker(&sleepMutex);
    stopping.store(true);
    sleepCondition.wakeAll();
}

bool VXThread::stopAndWait(int timeoutMs)
{
    stop();
    return waitForFinish(timeoutMs);
}

bool VXThread::waitForFinish(int timeoutMs)
{
    if (!thread)
        return true;
    // A thread cannot wait for itself, so a call from the worker returns false instead of blocking
    // forever.
    if (thread.get() == QThread::currentThread())
        return false;
    return thread->wait(timeoutMs < 0 ? ULONG_MAX : ulong(timeoutMs));
}

bool VXThread::isRunning() const
{
    return thread && thread->isRunning();
}

bool VXThread::sleepMs(int ms)
{
    QMutexLocker locker(&sleepMutex);
    if (stopping.load())
        return false;
    if (ms > 0 && !woken)
        sleepCondition.wait(&sleepMutex, ulong(ms));
    woken = false;
    return !stopping.load();
}

void VXThread::wake()
{
    QMutexLocker locker(&sleepMutex);
    woken = true;
    sleepCondition.wakeAll();
}

void VXThread::loop()
{
    while (!stopping.load()) {
        const qint64 turnStart = VXClock::monotonicMSec();
        if (function)
            function();
        else
            run();
        if (period.isZero())
            continue;
        // Example: a period of 100 ms and a 30 ms turn sleep 70 ms; a turn longer than the period
        // starts the next one at once.
        const qint64 left = period.toMSec() - (VXClock::monotonicMSec() - turnStart);
        if (left > 0 && !sleepMs(int(left)))
            break;
    }
    end();
}
