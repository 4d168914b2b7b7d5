// What a run says happened is on disk before it says so: the record in the
// database file, the cell's contents in "station_state.bin", and while
// neither is known for sure, the cell marked unknown in that file.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <dlfcn.h>

#include "storage/database.h"
#include "workflows/workflow_fixture.h"

using DurableRecords = WorkflowTest;

namespace {
const char* const stateFile = "station_state.bin";
using TestSupport::savedCell;

// The lock of board 0 the station commanded open first (-1: none).
int commandedLock(const LockSimulator& sim)
{
    for (const LockSimulator::Frame& frame : sim.frames())
        if (frame.open)
            return frame.lock;
    return -1;
}

const QString notRecorded =
    QStringLiteral("Issue device: The operation could not be recorded yet. Please tell the administrator.");
} // namespace

// The file turned read-only since its last write, which the station has not
// met yet: the run is refused before it begins, and the station knows now
// that it cannot record.
TEST_F(DurableRecords, FileBrokenSinceItsLastWriteBeginsNoRun)
{
    start();
    Database* db = Database::instance();
    db->request(QStringLiteral("PRAGMA query_only = 1"));
    ASSERT_TRUE(db->isWritable());

    EXPECT_FALSE(core->giveLogic.begin(Constants::asStart));
    EXPECT_FALSE(core->returnLogic.begin(Constants::asStart));
    EXPECT_EQ(refusalsLogged(), 2);
    EXPECT_FALSE(db->isWritable());
    EXPECT_FALSE(core->giveLogic.isActive());
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    QTest::qWait(100); // several repeat periods: no door is commanded
    EXPECT_EQ(openFramesOfAllLocks(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

// The file breaks while the person identifies the device: the door the
// return would open stays shut, the person is told, and the cell is not left
// marked.
TEST_F(DurableRecords, FileBrokenDuringTheRunOpensNoDoor)
{
    start();
    Database* db = Database::instance();
    ASSERT_TRUE(core->returnLogic.begin(Constants::asStart));
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EQ(core->activeScreen(), Constants::asIdentifyDevice);
    db->request(QStringLiteral("PRAGMA query_only = 1"));

    core->barCodeReaded(QByteArray("SN-0020\r"));
    ASSERT_EVENTUALLY(returnDone->count() == 1, 5000);
    EXPECT_FALSE(returnDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: The station cannot record now; no cell was opened."});
    QTest::qWait(100); // several repeat periods: no door is commanded
    EXPECT_EQ(openFramesOfAllLocks(), 0);
    EXPECT_FALSE(savedCell(2).unknown);
    EXPECT_FALSE(savedCell(3).unknown);
    EXPECT_FALSE(db->isWritable());
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
}

struct RecordCase
{
    const char* name;
    bool issue; // the issue workflow, or the return of device 20
};

class DurableRun : public WorkflowTest, public ::testing::WithParamInterface<RecordCase>
{
protected:
    // Begins the run with every door jammed and waits for the first open
    // command; gives the commanded lock.
    int beginJammed()
    {
        for (int lock = 0; lock < 3; ++lock)
            sim.setJammed(0, lock, true);
        if (GetParam().issue) {
            core->giveLogic.begin(Constants::asStart);
            core->cardReaded(QStringLiteral("89"));
        } else {
            core->returnLogic.begin(Constants::asStart);
            core->cardReaded(QStringLiteral("89"));
            core->barCodeReaded(QByteArray("SN-0020\r"));
        }
        if (!QTest::qWaitFor([this] { return commandedLock(sim) >= 0; }, 3000))
            return -1;
        return commandedLock(sim);
    }
    const QSignalSpy& done() const { return GetParam().issue ? *giveDone : *returnDone; }
    int expectedDevice() const { return GetParam().issue ? -1 : 20; }
    int operation() const { return GetParam().issue ? Constants::doIssued : Constants::doReturned; }
};

// From the open command on, the file says the cell's contents are unknown;
// once the door was seen open and the record is committed, it holds the
// cell's new contents.
TEST_P(DurableRun, CellIsUncertainOnDiskUntilItsRecordIsCommitted)
{
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s");
    start(options);
    const int lock = beginJammed();
    ASSERT_GE(lock, 0);
    const int number = lock + 1;
    EXPECT_TRUE(savedCell(number).unknown);
    EXPECT_FALSE(savedCell(number).ambiguous);
    EXPECT_FALSE(core->cellsLogic.getCellByNumber(number).unknown);

    sim.setDoor(0, lock, true);
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    ASSERT_EVENTUALLY(!savedCell(number).unknown, 3000);
    EXPECT_EQ(savedCell(number).deviceId, expectedDevice());
    EXPECT_EQ(queuedOperations(), QVector<int>{operation()});

    sim.setDoor(0, lock, false);
    ASSERT_EVENTUALLY(done().count() == 1, 3000);
    EXPECT_TRUE(done().at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});
    EXPECT_FALSE(savedCell(number).unknown);
    EXPECT_FALSE(core->cellsLogic.getCellByNumber(number).unknown);
}

// The file stops taking writes after the door opened: the person is told
// that the operation is not recorded, the station stops working, and the
// record waits in memory until the file takes it.
TEST_P(DurableRun, RecordThatCannotBeCommittedIsNeverSuccessful)
{
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s");
    start(options);
    const int lock = beginJammed();
    ASSERT_GE(lock, 0);
    const int number = lock + 1;
    Database* db = Database::instance();
    db->request(QStringLiteral("PRAGMA query_only = 1"));

    sim.setDoor(0, lock, true);
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    sim.setDoor(0, lock, false);
    ASSERT_EVENTUALLY(done().count() == 1, 5000);
    EXPECT_FALSE(done().at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{notRecorded});
    EXPECT_FALSE(db->isWritable());
    EXPECT_FALSE(core->giveLogic.begin(Constants::asStart));
    // What the file holds of the cell is still the mark.
    EXPECT_TRUE(savedCell(number).unknown);

    db->request(QStringLiteral("PRAGMA query_only = 0"));
    ASSERT_EVENTUALLY(db->isWritable(), 5000);
    EXPECT_EQ(queuedOperations(), QVector<int>{operation()});
    ASSERT_EVENTUALLY(!savedCell(number).unknown, 3000);
    EXPECT_EQ(savedCell(number).deviceId, expectedDevice());
}

// Another program holds the file longer than any write took before, as a
// worn card's slow syncs do: the run begins, its door waits for the file
// while the screen keeps answering and the station keeps working, and opens
// once the file takes the writes. The person is told "Successful".
TEST_F(DurableRecords, SlowWriteIsWaitedForWithTheScreenAnswering)
{
    start();
    Database* db = Database::instance();
    QProcess holder;
    ASSERT_TRUE(TestSupport::startSqliteHolder(holder, QStringLiteral("vesk_station_db.dat"),
                                               TestSupport::writeLockStatements));
    // Whether the station ever took itself for unable to record.
    TestSupport::LoopWatch watch([db] { return db->isWritable(); });

    EXPECT_TRUE(core->giveLogic.begin(Constants::asStart));
    core->cardReaded(QStringLiteral("89"));
    // Past a second and past two, where a wait ended before.
    QTest::qWait(2500);
    EXPECT_EQ(openFramesOfAllLocks(), 0);
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();

    ASSERT_TRUE(TestSupport::endSqliteHolder(holder));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 5000);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 5000);
    EXPECT_TRUE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});
    EXPECT_TRUE(watch.alwaysHeld());
    EXPECT_LT(watch.longestGapMs(), 1000)
        << "the screen did not answer for " << watch.longestGapMs() << " ms";
}

// On a disk whose every sync takes a fifth of a second (ctest runs this
// case with the slow_fsync library preloaded), the record is committed
// while the door stands open, and the save that lifts the cell's mark is
// still under way when the door closes: "Successful" waits for it, so that
// a cut after the message finds the cell settled.
TEST_F(DurableRecords, SuccessfulWaitsForTheCellsSaveOnASlowDisk)
{
    if (!dlsym(RTLD_DEFAULT, "slow_fsync_set_delay_ms"))
        GTEST_SKIP() << "runs with the slow_fsync library preloaded";
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s");
    start(options);
    bool markedAtTheEnd = true;
    QObject::connect(&core->giveLogic, &StationLogicBase::done,
                     [&markedAtTheEnd] { markedAtTheEnd = TestSupport::cellInFile(1, QString::fromLatin1(stateFile)).unknown; });
    for (int lock = 0; lock < 3; ++lock)
        sim.setJammed(0, lock, true);
    ASSERT_TRUE(core->giveLogic.begin(Constants::asStart));
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(commandedLock(sim) == 0, 5000);
    sim.setDoor(0, 0, true);
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    ASSERT_EVENTUALLY(queuedOperations() == QVector<int>{Constants::doIssued}, 5000);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 5000);
    EXPECT_TRUE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});
    EXPECT_FALSE(markedAtTheEnd);
}

struct SlowRecordCase
{
    const char* name;
    // How long the record is held up after the door's close.
    int heldMs;
    bool inTime; // within the stalled-write bound (a second here)
};

class SlowRecord : public WorkflowTest, public ::testing::WithParamInterface<SlowRecordCase>
{
};

// The run's record is held up in the file past the door's close. In time,
// it is "Successful"; later, the person is told that it is not recorded yet,
// and once it is after all, the log says so.
TEST_P(SlowRecord, IsToldAsItEnds)
{
    const SlowRecordCase& c = GetParam();
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s");
    start(options);
    Database::instance()->setStalledWriteBound(1000);
    for (int lock = 0; lock < 3; ++lock)
        sim.setJammed(0, lock, true);
    ASSERT_TRUE(core->giveLogic.begin(Constants::asStart));
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(commandedLock(sim) == 0, 3000);

    QProcess holder;
    ASSERT_TRUE(TestSupport::startSqliteHolder(holder, QStringLiteral("vesk_station_db.dat"),
                                               TestSupport::writeLockStatements));
    sim.setDoor(0, 0, true);
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    sim.setDoor(0, 0, false);
    QTest::qWait(c.heldMs);
    ASSERT_TRUE(TestSupport::endSqliteHolder(holder));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 5000);
    EXPECT_EQ(giveDone->at(0).at(0).toBool(), c.inTime);
    EXPECT_EQ(messages, QStringList{c.inTime ? QStringLiteral("Issue device: Successful") : notRecorded});
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssued});
    const QString late = QStringLiteral("[Issue device] Cell 1: the operation was recorded after all");
    if (c.inTime) {
        ASSERT_TRUE(TestSupport::logWritten());
        EXPECT_FALSE(TestSupport::logHas(late));
    } else {
        EXPECT_EVENTUALLY(TestSupport::logHas(late), 5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         SlowRecord,
                         ::testing::Values(SlowRecordCase{"InTime", 300, true},
                                           SlowRecordCase{"AfterTheBound", 1800, false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table,
                         DurableRun,
                         ::testing::Values(RecordCase{"Issue", true}, RecordCase{"Return", false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// How a run ends after its open command went out, before anything was
// recorded of what the door did.
enum class RunEnd
{
    GiveUp,  // max_try_open_cell passed
    Cancel,  // the person pressed Cancel
    TimeOut, // goto_start passed without a touch
};

struct EndCase
{
    const char* name;
    bool issue; // the issue of device 12, or the return of device 20
    RunEnd end;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunEndedAfterItsCommand : public WorkflowTest, public ::testing::WithParamInterface<EndCase>
{
};
} // namespace

// A slow lock: the run ends while its door is commanded, and the door opens
// a moment later for whoever stands there. Nothing records what was taken
// or put in: the cell is unknown in memory and on disk, also once the run's
// failure record is committed, and the next person is not sent to it.
TEST_P(RunEndedAfterItsCommand, LeavesItsCellUnknown)
{
    const EndCase& c = GetParam();
    Options options;
    options.maxTryOpenCell = QString::fromLatin1(c.end == RunEnd::GiveUp ? "300 ms" : "3 s");
    if (c.end == RunEnd::TimeOut)
        options.gotoStart = QStringLiteral("300 ms");
    start(options);
    for (int lock = 0; lock < 3; ++lock)
        sim.setJammed(0, lock, true);
    const QSignalSpy& done = c.issue ? *giveDone : *returnDone;
    StationLogicBase& logic = c.issue ? static_cast<StationLogicBase&>(core->giveLogic) : core->returnLogic;
    logic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    if (!c.issue)
        core->barCodeReaded(QByteArray("SN-0020\r"));
    ASSERT_EVENTUALLY(commandedLock(sim) >= 0, 3000);
    const int lock = commandedLock(sim);
    const int number = lock + 1;
    if (c.end == RunEnd::Cancel)
        Q_EMIT core->cancelLogicsRequest();
    ASSERT_EVENTUALLY(done.count() == 1, 5000);
    EXPECT_FALSE(done.at(0).at(0).toBool());

    sim.setJammed(0, lock, false);
    sim.setDoor(0, lock, true);
    ASSERT_EVENTUALLY(core->cellsLogic.isCellOpened(number), 3000);
    sim.setDoor(0, lock, false);
    ASSERT_EVENTUALLY(!core->cellsLogic.isCellOpened(number), 3000);
    // Only a give-up records anything: its failure, which tells nothing of
    // the door.
    const QVector<int> recorded = c.end != RunEnd::GiveUp ? QVector<int>()
                                  : c.issue               ? QVector<int>{Constants::doIssueFailed}
                                                          : QVector<int>{Constants::doReturnFailed};
    ASSERT_EVENTUALLY(queuedOperations() == recorded, 3000);
    ASSERT_TRUE(core->settleCells());

    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(number);
    EXPECT_TRUE(cell.unknown);
    EXPECT_FALSE(cell.isAmbiguous());
    EXPECT_FALSE(cell.isFree());
    EXPECT_FALSE(cell.isAvailableDevice());
    const CellsLogic::Cell saved = savedCell(number);
    EXPECT_TRUE(saved.unknown);
    EXPECT_FALSE(saved.ambiguous);
    EXPECT_EQ(saved.unknownRun.operation, c.issue ? Constants::doIssued : Constants::doReturned);
    EXPECT_EQ(saved.unknownRun.deviceId, c.issue ? 12 : 20);
    EXPECT_EQ(saved.unknownRun.userId, 4);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(
        TestSupport::logLinesAfter(QStringLiteral("[Issue device] Cell %1 is unknown: ").arg(number)).size(),
        1);

    // The next person: no device to issue, or the other free cell. The same
    // sticker within half a second would be a second read of the first scan.
    QTest::qWait(600);
    messages.clear();
    sim.clearFrames();
    logic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    if (c.issue) {
        ASSERT_EVENTUALLY(done.count() == 2, 3000);
        EXPECT_EQ(messages, QStringList{"Issue device: No free cells"});
        EXPECT_EQ(openFramesOfAllLocks(), 0);
    } else {
        core->barCodeReaded(QByteArray("SN-0020\r"));
        ASSERT_EVENTUALLY(commandedLock(sim) >= 0, 3000);
        EXPECT_NE(commandedLock(sim), lock);
        Q_EMIT core->cancelLogicsRequest();
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         RunEndedAfterItsCommand,
                         ::testing::Values(EndCase{"IssueGivenUp", true, RunEnd::GiveUp},
                                           EndCase{"IssueCancelled", true, RunEnd::Cancel},
                                           EndCase{"IssueTimedOut", true, RunEnd::TimeOut},
                                           EndCase{"ReturnGivenUp", false, RunEnd::GiveUp},
                                           EndCase{"ReturnCancelled", false, RunEnd::Cancel},
                                           EndCase{"ReturnTimedOut", false, RunEnd::TimeOut}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that ends before its open command left the station (the link was
// down all along) leaves its cell as it was.
TEST_F(DurableRecords, RunEndedBeforeItsCommandWentOutLeavesTheCellKnown)
{
    Options options;
    options.linkDown = true;
    options.maxTryOpenCell = QStringLiteral("3 s");
    start(options);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EQ(core->activeScreen(), Constants::asOpenCell);
    Q_EMIT core->cancelLogicsRequest();
    ASSERT_EQ(giveDone->count(), 1);
    EXPECT_FALSE(core->cellsLogic.getCellByNumber(1).unknown);
    EXPECT_FALSE(savedCell(1).unknown);
    EXPECT_EQ(core->cellsLogic.getCellByNumber(1).deviceId, 12);
}

// A lock that opens just after the run gave up on it: the warning says so,
// and what the cell holds stays unknown, counted from the opening, here and
// in the file.
TEST_F(DurableRecords, OpeningAfterTheGiveUpLeavesTheCellUnknown)
{
    start();
    sim.setJammed(0, 0, true);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_FALSE(core->cellsLogic.getCellByNumber(1).isAmbiguous());
    const QDateTime gaveUp = core->cellsLogic.getCellByNumber(1).unknownRun.since;

    QTest::qWait(20); // a later time for the opening
    sim.setDoor(0, 0, true);
    ASSERT_EVENTUALLY(
        TestSupport::logHas(QStringLiteral("[Issue device] Cell 1 opened after the open timeout")), 3000);
    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(1);
    EXPECT_TRUE(cell.unknown);
    EXPECT_FALSE(cell.isAmbiguous());
    EXPECT_FALSE(cell.isAvailableDevice());
    EXPECT_FALSE(cell.isFree());
    // Data made before the opening tells nothing of it.
    EXPECT_GT(cell.unknownRun.since, gaveUp);
    EXPECT_TRUE(savedCell(1).unknown);
    EXPECT_EQ(savedCell(1).unknownRun.since, cell.unknownRun.since);
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssueFailed});

    sim.setDoor(0, 0, false);
    messages.clear();
    sim.clearFrames();
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 2, 3000);
    EXPECT_EQ(messages, QStringList{"Issue device: No free cells"});
    EXPECT_EQ(openFramesOfAllLocks(), 0);
}

// A folder where "station_state.bin" belongs: one error line per run of
// failures, no run begins (its cell could not be marked), and the file is
// written as soon as it can be.
TEST_F(DurableRecords, StateFileThatCannotBeWrittenIsToldOnceAndWrittenWhenItCan)
{
    start();
    const QString cantWrite = QStringLiteral("[StationCore] Can't write station_state.bin: ");
    QFile::remove(QString::fromLatin1(stateFile));
    ASSERT_TRUE(QDir().mkdir(QString::fromLatin1(stateFile)));

    // The writer reports the failure; a second save fails again, unsaid.
    core->saveState();
    ASSERT_EVENTUALLY(!core->isStateSaved(), 3000);
    EXPECT_FALSE(core->saveState());
    sim.setDoor(0, 2, true); // a change of a cell: tried again
    ASSERT_EVENTUALLY(core->cellsLogic.isCellOpened(3), 3000);
    sim.setDoor(0, 2, false);
    ASSERT_EVENTUALLY(!core->cellsLogic.isCellOpened(3), 3000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(cantWrite).size(), 1);
    EXPECT_FALSE(core->isStateSaved());
    EXPECT_FALSE(core->giveLogic.begin(Constants::asStart));
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[StationLogicBase] No run begins: the cells cannot "
                                                        "be saved"))
                  .size(),
              1);

    ASSERT_TRUE(QDir().rmdir(QString::fromLatin1(stateFile)));
    ASSERT_EVENTUALLY(QFileInfo(QString::fromLatin1(stateFile)).isFile(), 5000);
    EXPECT_EVENTUALLY(core->isStateSaved(), 3000);
    EXPECT_EQ(savedCell(1).number, 1);
    EXPECT_EVENTUALLY(TestSupport::logHas(QStringLiteral("[StationCore] station_state.bin written again")),
                      3000);

    // A second run of failures is told again.
    ASSERT_TRUE(QFile::remove(QString::fromLatin1(stateFile)));
    ASSERT_TRUE(QDir().mkdir(QString::fromLatin1(stateFile)));
    core->saveState();
    ASSERT_EVENTUALLY(!core->isStateSaved(), 3000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(cantWrite).size(), 2);
    ASSERT_TRUE(QDir().rmdir(QString::fromLatin1(stateFile)));
}
