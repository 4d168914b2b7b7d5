#include "cells/cellcontroller.h"

#include "cells/cellcontroller_protocol_v1_7.h"
#include "cells/cellcontroller_protocol_v4_0.h"
#include "core/core.h"
#include "jalt/vx_io_device.h"

namespace {
StationCore* core()
{
    return StationCore::instance();
}
} // namespace

CellController::CellController()
{
    implementations.append(new CellControllerProtocol::V_1_7::Implementation());
    implementations.append(new CellControllerProtocol::V_4_0::Implementation());
    for (CellControllerBase* protocol : implementations)
        QObject::connect(
            protocol, &CellControllerBase::applyStatesRequest, this,
            [this, protocol](int size) { applyAnswer(protocol, size); }, Qt::DirectConnection);
    reconnectTimer.setSingleShot(true);
    QObject::connect(&reconnectTimer, &QTimer::timeout, this, &CellController::reconnect);
}

CellController::~CellController()
{
    // Not a word to the log here: the hub's log writer may be gone already.
    VXThread::stopAndWait();
    close();
    delete device;
    device = nullptr;
    qDeleteAll(implementations);
}

void CellController::init(const VXString& name)
{
    implementation = nullptr;
    for (CellControllerBase* protocol : implementations) {
        if (protocol->name() == name) {
            implementation = protocol;
            break;
        }
    }
    if (implementation)
        core()->log(QStringLiteral("[CellController] Use ") + name + QStringLiteral(" implementation"),
                    StationCore::lcInfo);
    else
        core()->log(QStringLiteral("[CellController] Can`t find implementation ") + name
                        + QStringLiteral(" (v1.7 or v4.0): no lock controller, no cell opens"),
                    StationCore::lcError);
}

void CellController::open(const VXString& path)
{
    if (!implementation)
        return;
    close();
    VXMutexLocker locker(&deviceMutex);
    delete device;
    QString whyNot;
    device = VXIODevice::createFromFullPath(path, &whyNot);
    const int generation = ++linkGeneration;
    for (CellControllerBase* protocol : implementations)
        protocol->setDevice(nullptr);
    {
        VXMutexLocker statesLocker(&statesMutex);
        awaited.clear();
    }
    if (!device) {
        if (path.isEmpty())
            core()->log(
                QStringLiteral("[CellController] Can`t create device: [cells] address is empty (%1), no "
                               "cell opens")
                    .arg(whyNot),
                StationCore::lcError);
        else
            core()->log(QStringLiteral("[CellController] Can`t create device %1 (%2)").arg(path, whyNot),
                        StationCore::lcError);
        return;
    }
    downReported.store(false);
    outageRetries.store(0);
    if (VXEthernet* ethernet = dynamic_cast<VXEthernet*>(device)) {
        ethernet->connect(QStringLiteral("connected"), [this](const unsigned char*, long) {
            ++reconnects;
            downReported.store(false);
            outageRetries.store(0);
            core()->log("[CellController] Connected", StationCore::lcInfo);
        });
        ethernet->connect(
            QStringLiteral("disconnected"), [this, ethernet, generation](const unsigned char*, long) {
                // Once per outage: a controller switched off is retried
                // every reconnect_delay for hours.
                if (!downReported.exchange(true))
                    core()->log(QStringLiteral("[CellController] Disconnected (%1): trying again "
                                               "every %2 ms")
                                    .arg(ethernet->openError())
                                    .arg(core()->timeouts.reconnect_delay.toMSec()),
                                StationCore::lcWarning);
                ethernet->setReopenEnabled(false);
                linkLost(generation);
            });
        core()->log(QStringLiteral("[CellController] Connect to ") + ethernet->peerAddress(),
                    StationCore::lcInfo);
        ethernet->connect(true);
    } else {
        // Said either way: a port that is missing now (or lost later) is
        // opened once it appears, and that is said too.
        const QString opened = QStringLiteral("[CellController] Opened ") + device->path();
        device->connect(QStringLiteral("opened"),
                        [opened](const unsigned char*, long) { core()->log(opened, StationCore::lcInfo); });
        // Said when it goes; the retries until it is back are quiet.
        VXIODevice* port = device;
        device->connect(QStringLiteral("lost"), [port](const unsigned char*, long) {
            core()->log(
                QStringLiteral("[CellController] Lost %1 (%2): trying again every %3 ms")
                    .arg(port->path(), port->openError(), QString::number(VXIODevice::retryIntervalMs)),
                StationCore::lcWarning);
        });
        if (device->isOpened())
            core()->log(opened, StationCore::lcInfo);
        else
            core()->log(
                QStringLiteral("[CellController] Can`t open %1 (%2): trying again every %3 ms")
                    .arg(device->path(), device->openError(), QString::number(VXIODevice::retryIntervalMs)),
                StationCore::lcError);
        device->setReopenEnabled(true);
    }
    implementation->setDevice(device);
    device->startThreadedRead();
}

void CellController::close()
{
    ++linkGeneration;
    if (reconnectTimer.isActive())
        reconnectTimer.stop();
    VXMutexLocker locker(&deviceMutex);
    if (!device)
        return;
    device->stopAndWait();
    device->close();
}

bool CellController::isConnected() const
{
    // The device pointer changes only on the main thread under deviceMutex;
    // the poll thread calls this while holding that mutex.
    if (!device)
        return false;
    if (const VXEthernet* ethernet = dynamic_cast<const VXEthernet*>(device))
        return ethernet->isConnected();
    return device->isOpened();
}

void CellController::setBoards(const VXVector<int>& list)
{
    boards = list;
    boardsCount = boards.size();
    boardIndex = 0;
}

void CellController::setDisconnectTimeout(VXSystemTime timeout)
{
    diagnostics.setDisconnectTimeout(timeout);
    silenceLimitMs.store(timeout.toMSec());
}

void CellController::start(VXSystemTime period)
{
    QStringList names;
    for (int board : boards)
        names.append(QString::number(board));
    core()->log(QStringLiteral("[CellController] Start %1 ms, %2 boards (%3)")
                    .arg(period.toMSec())
                    .arg(boardsCount)
                    .arg(names.join(QStringLiteral(", "))),
                StationCore::lcInfo);
    // From here on the boards are asked: a controller that never answers is
    // lost as much as one that stopped answering.
    if (implementation && device)
        diagnostics.awaitAnswers();
    VXThread::start(period);
}

void CellController::unlock(int board, int lock)
{
    VXMutexLocker locker(&queueMutex);
    for (const PendingOpen& pending : queue)
        if (pending.board == board && pending.lock == lock)
            return;
    queue.enqueue(PendingOpen{board, lock, VXClock::monotonicMSec()});
}

void CellController::cancelUnlock(int board, int lock)
{
    VXMutexLocker locker(&queueMutex);
    for (int i = queue.size() - 1; i >= 0; --i)
        if (queue.at(i).board == board && queue.at(i).lock == lock)
            queue.removeAt(i);
}

int CellController::openWrites(int board, int lock) const
{
    VXMutexLocker locker(&queueMutex);
    return writes.value(qMakePair(board, lock));
}

qint64 CellController::lastOpenWriteMs(int board, int lock) const
{
    VXMutexLocker locker(&queueMutex);
    return lastWrites.value(qMakePair(board, lock), -1);
}

VXMap<int, VXVector<bool>> CellController::openStates() const
{
    VXMutexLocker locker(&statesMutex);
    return states;
}

bool CellController::isOpened(int board, int lock) const
{
    VXMutexLocker locker(&statesMutex);
    if (!states.contains(board))
        return false;
    const VXVector<bool> flags = states.value(board);
    return lock >= 0 && lock < flags.size() && flags.at(lock);
}

void CellController::setQueryBoard(int board)
{
    queryBoard.store(board);
}

void CellController::resetQueryBoard()
{
    queryBoard.store(-1);
}

int CellController::receiveQuality() const
{
    return diagnostics.state().quality;
}

VXDiagnostics::State CellController::diagnosticsState() const
{
    return diagnostics.state();
}

bool CellController::canAddress(int board, int lock) const
{
    return !implementation || implementation->canAddress(board, lock);
}

VXString CellController::protocolName() const
{
    return implementation ? implementation->name() : VXString();
}

void CellController::expectAnswer(int board)
{
    VXMutexLocker locker(&statesMutex);
    // Answers that never came are forgotten in time.
    if (awaited.size() >= 8)
        awaited.removeFirst();
    awaited.append(board);
}

void CellController::applyAnswer(CellControllerBase* protocol, int size)
{
    diagnostics.received(size);
    int asked = -1;
    int named = -1;
    {
        VXMutexLocker locker(&statesMutex);
        ++answers;
        named = protocol->answerBoard();
        // Answers come in the order of the commands; one that comes late
        // for an earlier command is still its board's. An answer naming no
        // board written to is another board's, set to the wrong address:
        // its doors are not the named board's doors.
        const int at = awaited.indexOf(named);
        if (at < 0 && !awaited.isEmpty()) {
            asked = awaited.takeFirst();
            if (misnamed.contains(asked))
                return;
            misnamed.insert(asked);
        } else {
            if (at >= 0)
                awaited.remove(0, at + 1);
            misnamed.remove(named);
            protocol->applyStates(states);
            return;
        }
    }
    core()->log(QStringLiteral("[CellController] Board %1 answered as board %2, answer not applied")
                    .arg(asked)
                    .arg(named),
                StationCore::lcWarning);
}

void CellController::linkLost(int generation)
{
    // On the link's read thread: the timer lives on the main thread.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != linkGeneration.load() || !device || device->isClosed())
                return;
            reconnectTimer.start(int(core()->timeouts.reconnect_delay.toMSec()));
        },
        Qt::QueuedConnection);
}

void CellController::reconnect()
{
    VXEthernet* ethernet = dynamic_cast<VXEthernet*>(device);
    if (!ethernet || ethernet->isClosed())
        return;
    // The first retry of an outage is said; the next ones would only repeat it.
    if (outageRetries.fetch_add(1) == 0)
        core()->log("[CellController] Reconnect ...", StationCore::lcInfo);
    ethernet->setReopenEnabled(true);
    ethernet->connect(true);
}

void CellController::watchSilence()
{
    const bool silent = diagnostics.state().quality == VXDiagnostics::qFailure;
    if (silent == silenceReported)
        return;
    silenceReported = silent;
    const QString path = device->path();
    if (silent)
        core()->log(
            QStringLiteral("[CellController] No answer from the lock controller at %1 (protocol %2) for "
                           "%3 ms: no controller there, a controller of the other protocol, or (serial) "
                           "another speed")
                .arg(path, implementation->name())
                .arg(silenceLimitMs.load()),
            StationCore::lcError);
    else
        core()->log(QStringLiteral("[CellController] The lock controller at %1 answers again").arg(path),
                    StationCore::lcInfo);
}

void CellController::dropStaleCommands(qint64 nowMs)
{
    // A workflow gives up on a door after max_try_open_cell and records the
    // failure; opening that door once the link is back would leave a cell
    // open that nobody waits for. A workflow still waiting queues its
    // command again.
    const qint64 limitMs = core()->timeouts.max_try_open_cell.toMSec();
    VXMutexLocker locker(&queueMutex);
    for (int i = queue.size() - 1; i >= 0; --i) {
        const PendingOpen pending = queue.at(i);
        const qint64 waitedMs = nowMs - qMax(pending.queuedAtMs, downSinceMs);
        if (waitedMs <= limitMs)
            continue;
        queue.removeAt(i);
        core()->log(QStringLiteral("[CellController] Drop open board %1  lock %2: waited %3 ms for the link")
                        .arg(pending.board)
                        .arg(pending.lock)
                        .arg(waitedMs),
                    StationCore::lcWarning);
    }
}

bool CellController::keepFailedOpen(const PendingOpen& pending, qint64 nowMs)
{
    // A write lost with the link goes out once it is back (dropStaleCommands
    // decides after the outage). A write that failed or was cut short while
    // the link still looks up, a stalled line, is tried again after the
    // command interval, until a workflow would have given up on the door.
    if (!isConnected())
        return true;
    const qint64 waitedMs = nowMs - pending.queuedAtMs;
    if (waitedMs > core()->timeouts.max_try_open_cell.toMSec()) {
        core()->log(QStringLiteral("[CellController] Drop open board %1  lock %2: not written for %3 ms")
                        .arg(pending.board)
                        .arg(pending.lock)
                        .arg(waitedMs),
                    StationCore::lcWarning);
        return false;
    }
    core()->log(QStringLiteral("[CellController] Open board %1  lock %2 not written, sending again")
                    .arg(pending.board)
                    .arg(pending.lock),
                StationCore::lcWarning);
    commandTimer.reset();
    return true;
}

void CellController::run()
{
    VXMutexLocker deviceLocker(&deviceMutex);
    const qint64 nowMs = VXClock::monotonicMSec();
    if (!implementation || !isConnected()) {
        if (downSinceMs < 0)
            downSinceMs = nowMs;
        return;
    }
    if (downSinceMs >= 0) {
        dropStaleCommands(nowMs);
        downSinceMs = -1;
    }
    watchSilence();

    const StationCore::Timeouts& timeouts = core()->timeouts;
    if (commandTimer.elapsed() >= timeouts.open_cell_min_interval) {
        // The command stays queued while it is written: a cancel meanwhile
        // removes it, a repeat is not queued twice, and a failed write
        // leaves it in place.
        bool have = false;
        PendingOpen pending;
        qint64 previousWriteMs = -1;
        {
            VXMutexLocker queueLocker(&queueMutex);
            if (!queue.isEmpty()) {
                pending = queue.head();
                have = true;
                // Counted before the write: a cancel while the frame goes
                // out must take the lock as possibly opened.
                const auto key = qMakePair(pending.board, pending.lock);
                ++writes[key];
                previousWriteMs = lastWrites.value(key, -1);
                lastWrites[key] = nowMs;
            }
        }
        if (have) {
            if (implementation->canAddress(pending.board, pending.lock))
                expectAnswer(pending.board);
            const bool sent = implementation->openLock(pending.board, pending.lock);
            if (!sent) {
                // Nothing or a piece of a frame went out: the lock opened
                // nothing.
                VXMutexLocker queueLocker(&queueMutex);
                const auto key = qMakePair(pending.board, pending.lock);
                --writes[key];
                if (previousWriteMs < 0)
                    lastWrites.remove(key);
                else
                    lastWrites[key] = previousWriteMs;
            }
            // A refused address is dropped (the protocol logged it).
            const bool refused = !sent && !implementation->canAddress(pending.board, pending.lock);
            if (sent || refused || !keepFailedOpen(pending, nowMs))
                cancelUnlock(pending.board, pending.lock);
            if (sent) {
                ++commands;
                commandTimer.reset();
                queryTimer.reset();
            }
            if (!refused)
                return;
        }
    }

    if (queryTimer.elapsed() < timeouts.open_silence)
        return;
    int board = queryBoard.load();
    if (board < 0) {
        if (boardsCount < 1)
            return;
        boardIndex = (boardIndex + 1) % boardsCount;
        if (boardIndex < 0 || boardIndex >= boards.size())
            return;
        board = boards.at(boardIndex);
    }
    if (implementation->canAddress(board, 0))
        expectAnswer(board);
    if (implementation->queryBoard(board))
        ++requests;
}
