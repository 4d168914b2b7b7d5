#include "workflows/logic_base.h"

#include "core/core.h"
#include "server/server.h"
#include "storage/database.h"
#include "ui/station_mainwindow.h"

namespace {
StationCore* core()
{
    return StationCore::instance();
}

// The longest the screen stops answering for a write: a run waits longer
// for the disk only with the screen answering and showing the wait, up to
// the database's bound for a stalled write.
const int screenWaitMs = 100;
// How often a run that waits for the disk looks again.
const int diskPollMs = 5;
} // namespace

StationLogicBase::StationLogicBase() = default;

StationLogicBase::~StationLogicBase() = default;

void StationLogicBase::init()
{
    StationCore* hub = core();
    connect(hub, &StationCore::logicsTimeoutRequest, this, [this] { onLogicsTimeout(); });
    connect(hub, &StationCore::cancelLogicsRequest, this, [this] { end(); });
    connect(hub, &StationCore::loginSuccessful, this, &StationLogicBase::loginSuccessful);
    connect(hub, &StationCore::loginFailed, this, &StationLogicBase::loginFailed);
    connect(hub, &StationCore::deviceDetected, this, &StationLogicBase::deviceDetected);
    connect(Database::instance(), &Database::devicesChanged, this, [this] {
        if (active && device.isValid())
            device = Database::instance()->deviceByID(device.id);
    });
    connect(hub, &StationCore::cellsChanged, this, [this] {
        if (active && workCell.isValid())
            workCell = core()->cellsLogic.getCellByNumber(workCell.number);
    });
    connect(&hub->cellsLogic, &CellsLogic::cellClosed, this, [this](int number) { onCellClosed(number); });
    connect(&hub->cellsLogic, &CellsLogic::cellOpened, this, [this](int number) { onCellOpened(number); });
    connect(Database::instance(), &Database::committed, this, [this] {
        checkDiskWait();
        logLateRecords();
    });

    bindIndexedTimer(1, [this] { openGiveUp(); });
    setIndexedTimerSingleShot(1, true);
    bindIndexedTimer(2, [this] { openRetry(); });
    bindIndexedTimer(3, [this] { checkDiskWait(); });
}

bool StationLogicBase::begin(Constants::ActiveScreen returnTo)
{
    // A run still showing its closing message has not ended: another begun
    // over it would take its place, and it would never report its end.
    if (active)
        return false;
    // A run the database cannot record never begins: its "Successful" would
    // stand for a record that does not exist.
    // The file may have broken since its last write: one write now tells. A
    // write that is only slow lets the run begin; the door waits for it.
    Database* db = Database::instance();
    if (!db->isWritable() || db->probeWrite(screenWaitMs) == Database::Outcome::Failed) {
        core()->log(QStringLiteral("[StationLogicBase] No run begins: the database cannot record"),
                    StationCore::lcError);
        return false;
    }
    if (!core()->isStateSaved()) {
        core()->log(QStringLiteral("[StationLogicBase] No run begins: the cells cannot be saved"),
                    StationCore::lcError);
        return false;
    }
    ++serial;
    user = DatabaseStructs::User();
    device = DatabaseStructs::Device();
    workCell = CellsLogic::Cell();
    returnScreen = returnTo;
    beganFor = returnTo;
    core()->setQRMode(Constants::qmUser);
    core()->setActiveScreen(Constants::asIdentifyUser);
    active = true;
    result = false;
    closeCellWaiting = false;
    recordTicket = 0;
    logicBegin();
    return true;
}

void StationLogicBase::end()
{
    stopTimeout();
    stopDiskWait();
    if (active && workCell.isValid()) {
        CellsLogic& cells = core()->cellsLogic;
        // A run ended while its cell opens leaves no open command behind.
        if (openCellWaiting)
            cells.cancelOpen(workCell);
        // Nor a record whose commit would settle the cell: a command that
        // went out may open the door now or later, for anyone. One that
        // never went out (the run ended while it waited for the disk before
        // its door) leaves the cell as it was.
        if (cells.endUncertain(workCell.number)) {
            if (cells.getCells().value(workCell.number).unknown)
                core()->log(
                    QStringLiteral("[%1] Cell %2 is unknown: its door was commanded open and the run "
                                   "ended with nothing recorded of what followed. Look into the cell, "
                                   "then press \"Set actual\" on its details")
                        .arg(title)
                        .arg(workCell.number),
                    StationCore::lcWarning);
            core()->saveState();
        }
    }
    closeCellWaiting = false;
    openCellWaiting = false;
    if (!active)
        return;
    // Cleared before the screen changes: the logicsTimeoutRequest that a
    // return to the start or administration screen emits finds this run over.
    active = false;
    core()->setActiveScreen(returnScreen);
    core()->cellController.resetQueryBoard();
    Q_EMIT done(result);
}

void StationLogicBase::endRun(int runSerial)
{
    if (runSerial == serial)
        end();
}

void StationLogicBase::setWorkCell(const CellsLogic::Cell& cell)
{
    workCell = cell;
    if (cell.isValid())
        core()->cellController.setQueryBoard(cell.address.board);
    else
        core()->cellController.resetQueryBoard();
}

void StationLogicBase::startCellOpen()
{
    // Until the record of what happened is committed, a power cut leaves the
    // cell's contents unknown: that is on disk before the command goes out,
    // and so is the proof that the file takes the record. Both are written
    // at once, off this thread; the open-cell page shows the wait.
    core()->cellsLogic.setUncertain(workCell.number, cellRun());
    Database* db = Database::instance();
    diskFailures = db->batchFailures();
    diskProbe = db->queueProbe();
    core()->saveState(&diskState);
    core()->setActiveScreen(Constants::asOpenCell);
    // The workflows run without a window too (tests, off-screen start).
    if (StationMainWindow* window = core()->mainWindow)
        window->pageOpenCell->setCellNumber(workCell.number);
    startDiskWait(DiskWait::BeforeOpen);
}

void StationLogicBase::sendOpenCommand()
{
    openCellWaiting = true;
    if (workCell.number == givenUpCell)
        givenUpCell = -1;
    core()->cellsLogic.openCell(workCell, false);
    openTime.reset();
    startTimeout();
}

void StationLogicBase::startDiskWait(DiskWait what)
{
    diskWait = what;
    diskWaitTime.reset();
    startIndexedTimerMs(3, diskPollMs);
    checkDiskWait();
}

void StationLogicBase::stopDiskWait()
{
    diskWait = DiskWait::None;
    stopIndexedTimer(3);
}

void StationLogicBase::checkDiskWait()
{
    if (diskWait == DiskWait::None)
        return;
    Database* db = Database::instance();
    const bool stalled = diskWaitTime.elapsed_m() > db->stalledWriteBound();
    const int runSerial = serial;
    if (diskWait == DiskWait::BeforeOpen) {
        const Database::Outcome probe = db->outcomeOf(diskProbe, diskFailures);
        const FileWriter::Outcome state = core()->stateOutcome(diskState);
        const bool failed = probe == Database::Outcome::Failed || state == FileWriter::Outcome::Failed;
        if (!failed && !stalled
            && (probe == Database::Outcome::Pending || state == FileWriter::Outcome::Pending))
            return;
        stopDiskWait();
        if (!failed && !stalled) {
            sendOpenCommand();
            return;
        }
        core()->cellsLogic.liftUncertain(workCell.number);
        core()->saveState();
        core()->log(QStringLiteral("[%1] Cell %2 not opened: the station cannot record%3")
                        .arg(title)
                        .arg(workCell.number)
                        .arg(failed ? QString()
                                    : QStringLiteral(", no write finished within %1 s")
                                          .arg(db->stalledWriteBound() / 1000.0)),
                    StationCore::lcError);
        showMessageThenEnd(tr("The station cannot record now; no cell was opened."));
        return;
    }
    if (diskWait == DiskWait::Record) {
        const Database::Outcome record = db->outcomeOf(recordTicket, diskFailures);
        if (record == Database::Outcome::Pending && !stalled)
            return;
        stopDiskWait();
        if (record != Database::Outcome::Committed) {
            recordNotCommitted();
            return;
        }
        // The cell's mark is lifted on disk before the person is told, so
        // that a cut after the message finds the cell settled: the save
        // that lifted it (here, or when the commit was heard) is waited for.
        core()->settleCells();
        diskState = core()->lastStateTicket();
        if (core()->stateOutcome(diskState) == FileWriter::Outcome::Pending) {
            startDiskWait(DiskWait::Settle);
            return;
        }
    } else if (diskWait == DiskWait::Settle) {
        // A state file that cannot be written stops the station; the record
        // is in, so the run succeeded.
        if (core()->stateOutcome(diskState) == FileWriter::Outcome::Pending && !stalled)
            return;
        stopDiskWait();
    }
    result = true;
    closeCellDone();
    endRun(runSerial);
}

void StationLogicBase::recordNotCommitted()
{
    const int runSerial = serial;
    core()->cellsLogic.counterIncCloseOk();
    core()->log(QStringLiteral("[%1] Cell %2: the operation could not be recorded yet, it waits in memory")
                    .arg(title)
                    .arg(workCell.number),
                StationCore::lcError);
    if (!Database::instance()->isDropped(recordTicket))
        lateRecords.append({recordTicket, workCell.number});
    showMessage(tr("The operation could not be recorded yet. Please tell the administrator."));
    endRun(runSerial);
}

void StationLogicBase::logLateRecords()
{
    Database* db = Database::instance();
    for (auto it = lateRecords.begin(); it != lateRecords.end();) {
        if (db->committedTicket() < it->ticket) {
            ++it;
            continue;
        }
        // The administrator was told to look for it: it is not lost.
        if (!db->isDropped(it->ticket))
            core()->log(
                QStringLiteral("[%1] Cell %2: the operation was recorded after all").arg(title).arg(it->cell),
                StationCore::lcWarning);
        it = lateRecords.erase(it);
    }
}

void StationLogicBase::startTimeout()
{
    startIndexedTimer(1, core()->timeouts.max_try_open_cell);
    startIndexedTimer(2, core()->timeouts.reopen_cell);
}

void StationLogicBase::stopTimeout()
{
    stopIndexedTimer(1);
    stopIndexedTimer(2);
}

void StationLogicBase::setCloseCellWaiting(bool waiting)
{
    closeCellWaiting = waiting;
}

void StationLogicBase::setUser(const DatabaseStructs::User& u)
{
    user = u;
}

void StationLogicBase::openRetry()
{
    // A repeat due with the give-up would open a door nobody waits for any
    // more. Both timers may be due in the same turn of the event loop, in
    // either order, and coarse timers fire up to a twentieth of their period
    // off, so a repeat that close to the give-up sends nothing.
    const StationCore::Timeouts& timeouts = core()->timeouts;
    if (!openCellWaiting
        || openTime.elapsed_m() + timeouts.reopen_cell.toMSec() / 10 >= timeouts.max_try_open_cell.toMSec())
        return;
    core()->log(QStringLiteral("[CellsLogic] Open and wait cell %1 retry").arg(workCell.number),
                StationCore::lcInfo);
    core()->cellsLogic.openCell(workCell, false);
}

void StationLogicBase::openGiveUp()
{
    const int runSerial = serial;
    stopTimeout();
    openCellWaiting = false;
    // A repeat still waiting for the controller would open the door for
    // nobody.
    core()->cellsLogic.cancelOpen(workCell);
    givenUpCell = workCell.number;
    givenUpTime.reset();
    StationCore* hub = core();
    if (hub->reset_cell_priority_on_error) {
        hub->cellsLogic.touchCell(workCell);
        hub->log(QStringLiteral("[CellsLogic] Reset priority for %1").arg(workCell.number),
                 StationCore::lcInfo);
    }
    if (hub->block_on_open_timeout)
        hub->setCellBlocked(workCell, true, tr("Open timeout"));
    openCellTimeout();
    endRun(runSerial);
}

void StationLogicBase::onLogicsTimeout()
{
    // The inactivity time-out sent the station to the start screen while
    // the run waited for its user: the run ends there, also a run for the
    // administration, so that nothing goes on for somebody who has left.
    // A run that is showing its closing message when the message's time
    // runs out goes back where it began.
    if (active && messageSerial != serial && core()->activeScreen() == Constants::asStart)
        returnScreen = Constants::asStart;
    // The door is closed and the record on its way: the run tells the
    // person its outcome once the record is in, or at the bound.
    if (diskWait == DiskWait::Record || diskWait == DiskWait::Settle)
        return;
    if (!closeCellWaiting) {
        end();
        return;
    }
    // Cleared before the hook shows its message: a door closing while the
    // message is up must not also count as a successful close.
    const int runSerial = serial;
    setCloseCellWaiting(false);
    closeCellTimeout();
    endRun(runSerial);
}

void StationLogicBase::onCellClosed(int number)
{
    if (!active || !workCell.isValid() || !closeCellWaiting || number != workCell.number)
        return;
    setCloseCellWaiting(false);
    // The door was open for seconds: the record is normally in the file
    // long since. Otherwise the close-cell page says that it is being
    // recorded while the run waits, the screen answering.
    diskFailures = Database::instance()->batchFailures();
    startDiskWait(DiskWait::Record);
    StationMainWindow* window = core()->mainWindow;
    if (window && (diskWait == DiskWait::Record || diskWait == DiskWait::Settle))
        window->pageCloseCell->showRecording();
}

void StationLogicBase::onCellOpened(int number)
{
    if (active && workCell.isValid() && openCellWaiting && number == workCell.number) {
        openCellWaiting = false;
        stopTimeout();
        // A repeat still waiting for the controller would open the door
        // again, after the user may already have closed it.
        core()->cellsLogic.cancelOpen(workCell);
        openCellDone();
        return;
    }
    if (number != givenUpCell)
        return;
    givenUpCell = -1;
    // The lock carried out a command of the run after the run had given up
    // and recorded the failure: the door is open, but nobody is issued or
    // returns anything. The controller drops commands older than the
    // give-up time, so a later opening is someone else's.
    if (givenUpTime.elapsed_m() <= 2 * core()->timeouts.max_try_open_cell.toMSec()) {
        core()->log(QStringLiteral("[%1] Cell %2 opened after the open timeout").arg(title).arg(number),
                    StationCore::lcWarning);
        // Something may have been taken or put in: the cell is unknown, and
        // data made before this moment does not tell.
        core()->cellsLogic.markOpenedLate(number, cellRun());
        core()->saveState();
    }
}

void StationLogicBase::loginSuccessful(DatabaseStructs::User u, QString password)
{
    Q_UNUSED(password);
    if (!active)
        return;
    user = u;
    core()->setQRMode(Constants::qmNone);
    if (u.isBlocked) {
        const int runSerial = serial;
        const QString text = tr("User is blocked");
        core()->log(QStringLiteral("[%1] %2").arg(title, text), StationCore::lcError);
        showMessage(text);
        endRun(runSerial);
        return;
    }
    core()->restartGoToStartTimer();
    userAccepted();
}

void StationLogicBase::loginFailed(DatabaseStructs::User u, QString password)
{
    Q_UNUSED(u);
    Q_UNUSED(password);
    if (!active)
        return;
    const int runSerial = serial;
    const QString text = tr("Invalid user");
    core()->log(QStringLiteral("[%1] %2").arg(title, text), StationCore::lcError);
    core()->setQRMode(Constants::qmNone);
    showMessage(text);
    endRun(runSerial);
}

void StationLogicBase::deviceDetected(DatabaseStructs::Device d)
{
    if (!active)
        return;
    device = d;
    core()->setQRMode(Constants::qmNone);
    core()->restartGoToStartTimer();
    deviceAccepted();
}

void StationLogicBase::showMessage(const QString& text)
{
    // A run of the administration that the time-out has ended on the start
    // page: the administrator has gone, and the message would wait there for
    // the next person. The log and the records keep what happened.
    if (beganFor != Constants::asStart && core()->activeScreen() == Constants::asStart)
        return;
    const int previous = messageSerial;
    messageSerial = serial;
    core()->showMessage(title, text);
    messageSerial = previous;
}

void StationLogicBase::showMessageThenEnd(const QString& text)
{
    const int runSerial = serial;
    showMessage(text);
    endRun(runSerial);
}

void StationLogicBase::recordDeviceHolder(int holderId)
{
    Database* db = Database::instance();
    db->lock();
    const DatabaseStructs::Device fresh = db->deviceByID(device.id);
    if (fresh.isValid())
        device = fresh;
    db->setDeviceUser(device.id, holderId);
    device.userId = holderId;
    db->unlock();
}

void StationLogicBase::queueOperation(Constants::DeviceOperation operation,
                                      const CellsLogic::Cell& cell,
                                      const QString& comment)
{
    recordTicket = Database::instance()->queueChange(
        Server::makeOperation(operation, device.id, user.id, cell, comment));
    // A failure or a time-out says nothing of what the door let happen.
    if (cell.isValid() && operation == runOperation())
        core()->cellsLogic.setUncertainTicket(cell.number, recordTicket);
}

CellsLogic::Run StationLogicBase::cellRun() const
{
    CellsLogic::Run run;
    run.operation = runOperation();
    run.deviceId = device.id;
    run.deviceSerial = device.serial;
    run.userId = user.id;
    run.userName = user.name;
    return run;
}
