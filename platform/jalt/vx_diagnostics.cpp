/*
 * Keeps a polled link's packet counts and last-answer time under one mutex, so received calls and
 * state reads may come from different threads; state rates the link by comparing that answer's age
 * with the disconnect timeout.
 */
#include "jalt/vx_diagnostics.h"

void VXDiagnostics::setDisconnectTimeout(VXSystemTime timeout)
{
    QMutexLocker locker(&mutex);
    disconnectTimeout = timeout;
}

void VXDiagnostics::awaitAnswers()
{
    QMutexLocker locker(&mutex);
    if (awaitedSinceMs < 0)
        awaitedSinceMs = VXClock::monotonicMSec();
}

void VXDiagnostics::received(long size)
{
    QMutexLocker locker(&mutex);
    ++packets;
    // A negative or zero size still counts as a packet but adds no bytes.
    bytes += size > 0 ? size : 0;
    lastMs = VXClock::monotonicMSec();
}

VXDiagnostics::State VXDiagnostics::state() const
{
    QMutexLocker locker(&mutex);
    State result;
    result.packets = packets;
    result.bytes = bytes;
    const qint64 timeout = disconnectTimeout.toMSec();
    if (packets == 0) {
        // Before any packet, the link fails only once answers were awaited for the whole timeout;
        // otherwise it stays unknown.
        if (awaitedSinceMs >= 0 && VXClock::monotonicMSec() - awaitedSinceMs >= timeout)
            result.quality = qFailure;
        return result;
    }
    const qint64 age = VXClock::monotonicMSec() - lastMs;
    result.sinceLastMs = age;
    // With a 5000 ms timeout, an age of 3000 ms is bad, 1500 ms average and 1000 ms good.
    if (age >= timeout)
        result.quality = qFailure;
    else if (age * 2 > timeout)
        result.quality = qBad;
    else if (age * 4 > timeout)
        result.quality = qAverage;
    else
        result.quality = qGood;
    return result;
}
