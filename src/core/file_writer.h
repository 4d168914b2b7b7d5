#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QObject>
#include <QString>

// Replaces a file (VXFile::writeAll: written aside, synced, renamed, its
// folder synced) on a thread of its own, so that the thread that hands the
// bytes over never waits for the disk. Only the newest bytes are written:
// each hand-over gets a ticket, and a ticket is written once its bytes or
// newer ones are on disk.
class FileWriter : public QObject
{
    Q_OBJECT
public:
    explicit FileWriter(const QString& path);
    // Writes what was handed over last, then ends the thread.
    ~FileWriter() override;

    enum class Outcome
    {
        Pending,
        Written,
        // The write that would have carried the ticket failed; newer bytes
        // may still be written.
        Failed,
    };

    quint64 write(const QByteArray& bytes);
    // The ticket of the last hand-over (0: none yet).
    quint64 lastTicket() const;
    Outcome outcomeOf(quint64 ticket) const;
    // Blocks until every hand-over was tried or ms have passed; true when the
    // last one is on disk.
    bool flush(int ms);
    // How long the write under way has taken so far (0: none runs).
    qint64 busyForMs() const;

Q_SIGNALS:
    // After each try, on the writer's thread: the last ticket it carried,
    // and why it failed when it did.
    void tried(quint64 ticket, bool written, const QString& error);

private:
    void run();

    const QString path;
    mutable std::mutex mutex;
    std::condition_variable changed;
    QByteArray waiting;
    quint64 handedOver = 0;
    quint64 triedUpTo = 0;
    quint64 writtenUpTo = 0;
    quint64 failedUpTo = 0;
    qint64 busySinceMs = 0;
    bool stopping = false;
    std::thread thread;
};
