/*
 * Keeps only the newest bytes handed over, each write() numbering its hand-over with a ticket.
 * run() on the owned thread copies those bytes, writes them with the mutex released, then records
 * the newest ticket they carried as tried and as written or failed. outcomeOf() and flush()
 * compare those marks with the tickets handed over.
 */
#include "core/file_writer.h"

#include <chrono>

#include "jalt/vx_file.h"

namespace {
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

FileWriter::FileWriter(const QString& path)
    : path(path)
    , thread([this] { run(); })
{}

FileWriter::~FileWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // run() returns only once every hand-over was tried, so the last bytes are written before the
    // join returns.
    thread.join();
}

quint64 FileWriter::write(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Bytes not yet taken are replaced: tickets 3 and 4 before a wake write only 4's bytes, and
    // ticket 3 then counts as Written.
    waiting = bytes;
    changed.notify_all();
    return ++handedOver;
}

quint64 FileWriter::lastTicket() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return handedOver;
}

FileWriter::Outcome FileWriter::outcomeOf(quint64 ticket) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (writtenUpTo >= ticket)
        return Outcome::Written;
    return failedUpTo >= ticket ? Outcome::Failed : Outcome::Pending;
}

bool FileWriter::flush(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return triedUpTo == handedOver; });
    return writtenUpTo == handedOver;
}

qint64 FileWriter::busyForMs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return busySinceMs == 0 ? 0 : steadyMs() - busySinceMs;
}

void FileWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || triedUpTo != handedOver; });
        if (triedUpTo == handedOver)
            return;
        const QByteArray bytes = waiting;
        const quint64 ticket = handedOver;
        busySinceMs = steadyMs();
        // The disk write runs unlocked, so write() never waits for it.
        lock.unlock();
        QString error;
        const bool written = VXFile::writeAll(path, bytes, &error);
        lock.lock();
        busySinceMs = 0;
        triedUpTo = ticket;
        (written ? writtenUpTo : failedUpTo) = ticket;
        changed.notify_all();
        lock.unlock();
        // Emitted unlocked, so a receiver may call outcomeOf() or write() without deadlock.
        Q_EMIT tried(ticket, written, error);
        lock.lock();
    }
}
