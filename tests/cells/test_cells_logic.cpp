/*
 * Checks the cell table's behaviour through its public calls. It covers how [cells] entries and
 * the screen rectangle are parsed, how the state file is saved and loaded, how the synchronisation
 * state ages, and how priorities pick free cells and devices. It also checks how door events from
 * a simulated lock controller turn into signals. The anonymous-namespace helpers build
 * configuration sections, device records and past times. Tests that go through
 * StationCore::instance() share one core and its settings, so each sets the timeouts and rates it
 * needs, and the door tests end with stop() then destroy().
 */
#include <cmath>
#include <limits>

#include <QSet>
#include <QSignalSpy>

#include "cells/cells_logic.h"
#include "core/core.h"
#include "jalt/vx_chunk_stream.h"
#include "jalt/vx_value_tree.h"
#include "lock_simulator.h"
#include "storage/database.h"
#include "support/test_support.h"

using Cell = CellsLogic::Cell;
using TestSupport::hex;

namespace
{
// Prepends a "[cells]" header to the given entry lines, parses the text into a value tree and
// returns only the "cells" child, which is the shape initialize() takes.
VXValueTree cellsSection(const QString& entries)
{
    return VXValueTreeConversions::fromText(QStringLiteral("[cells]\n") + entries).child(QStringLiteral("cells"));
}

// Builds a device record with only id, serial "SN<id>", last charge and status filled in; the
// status defaults to workable, so a device is offered unless a test asks otherwise.
DatabaseStructs::Device device(int id, int charge, Constants::DeviceStatus status = Constants::dsWorkable)
{
    DatabaseStructs::Device d;
    d.id = id;
    d.serial = QStringLiteral("SN%1").arg(id);
    d.lastCharge = charge;
    d.status = status;
    return d;
}

// A cell holding a device the database knows.
void putDevice(CellsLogic& logic, int number, const DatabaseStructs::Device& d)
{
    // Only the id and the copied record are set on the cell; nothing is written to the database,
    // so loadFromDatabase() is not involved.
    logic.cells[number].deviceId = d.id;
    logic.cells[number].device = d;
}

QDateTime hoursAgo(double hours)
{
    return QDateTime::currentDateTime().addMSecs(-qint64(hours * 3600 * 1000));
}
} // namespace

// One [cells] entry and the cell it should give; when stored is false the entry must leave the
// table empty, and the other fields are not checked.
struct EntryCase
{
    const char* name;
    const char* entry;
    bool stored;
    int number, board, lock, row, col;
    bool service;
};
class CellEntries : public ::testing::TestWithParam<EntryCase>
{
};

// Each case feeds a single entry line, so a stored entry must be the only cell in the table.
TEST_P(CellEntries, BuildTheCellTable)
{
    const EntryCase& c = GetParam();
    CellsLogic logic;
    logic.initialize(cellsSection(QString::fromUtf8(c.entry)));
    ASSERT_EQ(logic.cellsCount(), c.stored ? 1 : 0);
    if (!c.stored)
        return;
    // With exactly one cell stored, the first value of the map is that cell.
    const Cell cell = logic.getCells().values().first();
    EXPECT_EQ(cell.number, c.number);
    EXPECT_EQ(cell.address.board, c.board);
    EXPECT_EQ(cell.address.lock, c.lock);
    EXPECT_EQ(cell.row, c.row);
    EXPECT_EQ(cell.col, c.col);
    EXPECT_EQ(cell.service, c.service);
}

// The row and column fall back to the address when they are missing or negative, with row taken
// from lock and column from board. For example "board = 1, lock = 2" gives row 2, col 1, and
// "board = 4, lock = 5, row = -1, col = -2" gives row 5, col 4. A missing board or lock reads as
// 0. A negative board or number, a name that is not an integer, and controller keys such as log,
// protocol or address store no cell.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CellEntries,
    ::testing::Values(
        EntryCase{"Full", "7 = board = 1, lock = 2, row = 0, col = 3, service = true\n", true, 7, 1, 2, 0, 3,
                  true},
        EntryCase{"RowAndColFromAddress", "7 = board = 1, lock = 2\n", true, 7, 1, 2, 2, 1, false},
        EntryCase{"NegativeRowTakesLock", "3 = board = 4, lock = 5, row = -1, col = -2\n", true, 3, 4, 5, 5,
                  4, false},
        EntryCase{"MissingBoardIsZero", "9 = lock = 6\n", true, 9, 0, 6, 6, 0, false},
        EntryCase{"MissingLockIsZero", "2 = board = 3\n", true, 2, 3, 0, 0, 3, false},
        EntryCase{"TrailingCommaLeavesNothingOut", "7 = board = 1, lock = 2,\n", true, 7, 1, 2, 2, 1, false},
        EntryCase{"NegativeBoardDropped", "4 = board = -1, lock = 1\n", false, 0, 0, 0, 0, 0, false},
        EntryCase{"NegativeNumberDropped", "-4 = board = 1, lock = 1\n", false, 0, 0, 0, 0, 0, false},
        EntryCase{"NonIntegerNameIgnored", "4a = board = 1, lock = 1\n", false, 0, 0, 0, 0, 0, false},
        EntryCase{"ControllerKeysIgnored", "log = true\nprotocol = v4.0\naddress = tcp:127.0.0.1:9\n", false,
                  0, 0, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen value and the rectangle it should give; an empty QRect means no screen was set.
struct ScreenCase
{
    const char* name;
    const char* value;
    QRect rect;
};
class ScreenEntry : public ::testing::TestWithParam<ScreenCase>
{
};

// The value is placed after "screen = " in an otherwise empty section, so no cells are involved.
TEST_P(ScreenEntry, TakesFourNumbersWithAnySeparator)
{
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("screen = ") + QString::fromUtf8(GetParam().value)));
    EXPECT_EQ(logic.screenRect(), GetParam().rect);
}

// QRect takes x, y, width, height in that order, so "2 / 1 / 3 / 4" is x 2, y 1, width 3, height
// 4; any separator but blanks alone works, and blanks around it are ignored.
INSTANTIATE_TEST_SUITE_P(Table,
                         ScreenEntry,
                         ::testing::Values(ScreenCase{"Commas", "1,0,2,3", QRect(1, 0, 2, 3)},
                                           ScreenCase{"Semicolons", "1;0;2;3", QRect(1, 0, 2, 3)},
                                           ScreenCase{"BlanksAroundSlash", "2 / 1 / 3 / 4",
                                                      QRect(2, 1, 3, 4)},
                                           ScreenCase{"BlanksAfterCommas", "1, 0, 2, 3", QRect(1, 0, 2, 3)},
                                           // Blanks alone do not separate: not four numbers, so no screen.
                                           ScreenCase{"BlanksAloneDoNotSeparate", "1 0 2 3", QRect()},
                                           ScreenCase{"TooFewNumbers", "1,0,2", QRect()},
                                           ScreenCase{"TextAfterTheFourth", "1,0,2,3,4", QRect()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The screen's picture lies over the administration page's grid: the
// cells under it are named, those beside it are not.
TEST(CellsConfig, ScreenOverCellsIsNamed)
{
    // Row defaults to lock and column to board, so cell 1 is at (0,0), cell 2 at (0,1), cell 3 at
    // (1,1) and cell 4 at (2,1). The screen at x 1, y 0, width 1, height 2 spans column 1, rows 0
    // and 1, so it covers cells 2 and 3 but not cell 4 at row 2. It hides no cell, so all four are
    // still counted.
    CellsLogic logic;
    logic.initialize(
        cellsSection(QStringLiteral("screen = 1,0,1,2\n1 = board = 0, lock = 0\n2 = board = 1, lock = 0\n"
                                    "3 = board = 1, lock = 1\n4 = board = 1, lock = 2\n")));
    ASSERT_EVENTUALLY(
        TestSupport::logHas(QStringLiteral("[CellsLogic] [cells] screen = 1,0,1,2: covers cells 2, 3, "
                                           "hidden under it on the administration page")),
        2000);
    EXPECT_EQ(logic.cellsCount(), 4);

    // A second initialize() on the same object replaces the table; at x 2 no configured cell lies
    // under the screen, since both cells are in columns 0 and 1.
    logic.initialize(
        cellsSection(QStringLiteral("screen = 2,0,1,2\n1 = board = 0, lock = 0\n2 = board = 1, lock = 0\n")));
    // The log is written asynchronously, so the line count is read only once the log is known to
    // be written.
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[CellsLogic] [cells] screen")).size(), 1);
}

TEST(CellsConfig, FirstAndLastCountEveryNumberedEntry)
{
    CellsLogic logic;
    // The entry for 2 has a negative board and is dropped, so two cells are stored. Yet 2 still
    // counts as the first number and 9 as the last, so first and last are taken from every
    // numbered entry, not from the stored cells.
    logic.initialize(cellsSection(QStringLiteral("5 = board = 0, lock = 1\n2 = board = -1\n9 = board = 0, lock = 2\n")));
    EXPECT_EQ(logic.cellsCount(), 2);
    EXPECT_TRUE(logic.isCellFirst(2));
    EXPECT_FALSE(logic.isCellFirst(5));
    EXPECT_TRUE(logic.isCellLast(9));
}

// ---- state file -------------------------------------------------------------

TEST(CellsState, SaveAndLoadRoundTrip)
{
    // Both objects use the same section, since load() keeps only saved cells that the
    // configuration already holds.
    const VXValueTree section = cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"));
    CellsLogic first;
    first.initialize(section);
    // A reference into the first table, so the fields set below are what save() writes; its
    // lastOperationDate is read again after the load.
    Cell& c = first.cells[2];
    c.devicePointCellId = 77;
    c.deviceId = 12;
    c.priorityBase = -5;
    c.isLocked = true;
    c.description = QStringLiteral("Замок");
    c.lastOperation = Constants::doReturned;
    c.lastOperationUserId = 4;
    c.lastOperationDate = QDateTime(QDate(2026, 3, 20), QTime(18, 10, 5, 7));
    c.state = CellsLogic::csChanged;
    c.forceReady = true;
    c.opened = true;

    CellsLogic second;
    second.initialize(section);
    // The configuration must be read before load(), because the loaded records are matched against
    // the configured cells.
    second.load(first.save());
    const Cell back = second.getCellByNumber(2);
    EXPECT_EQ(back.devicePointCellId, 77);
    EXPECT_EQ(back.deviceId, 12);
    EXPECT_EQ(back.priorityBase, -5);
    EXPECT_TRUE(back.isLocked);
    EXPECT_EQ(back.description, QStringLiteral("Замок"));
    EXPECT_EQ(back.lastOperation, Constants::doReturned);
    EXPECT_EQ(back.lastOperationUserId, 4);
    EXPECT_EQ(back.lastOperationDate, c.lastOperationDate);
    EXPECT_EQ(back.deviceTouchTime, c.lastOperationDate); // taken on load when unset
    EXPECT_EQ(back.state, CellsLogic::csChanged);
    EXPECT_TRUE(back.forceReady);
    EXPECT_TRUE(back.opened);
    // Whether the door's open state is known is not restored from the file; it stays unknown until
    // the controller reports it.
    EXPECT_FALSE(back.openKnown);
}

// The bytes are built by hand rather than by save(), so the loader is checked against a record
// without the later chunks, including chunk 26.
TEST(CellsState, HandBuiltRecordLoadsWithAddressFromConfiguration)
{
    // One cell: address (5, 9) in the file, number 3, service chunk 15 between
    // 5 and 6, server id 40, ambiguous, and an unknown chunk 30.
    const QByteArray address = hex("82 01 04 05000000 02 04 09000000");
    // The address must be stored as a length-prefixed byte array inside the cell record, so it is
    // first written through a byte stream.
    QByteArray nested; // the address as a length-prefixed record
    VXByteStream nestedStream(&nested);
    nestedStream << address;
    // Chunk 1 of the record is the nested address, preceded by a single length byte; the remaining
    // fields follow as raw chunks.
    const QByteArray cellData = hex("82 01") + QByteArray(1, char(nested.size())) + nested
                                + hex("02 04 03000000 04 04 07000000 05 04 08000000 0f 01 01 06 04 28000000"
                                      "18 01 01 1e 02 abcd");
    QByteArray vector;
    VXByteStream v(&vector);
    // The saved vector is a count followed by each record as a byte array, here one record.
    v << qint32(1) << cellData;
    VXChunkStream stream;
    // The vector goes in as raw chunk 1, the layout that save() produces and load() reads.
    stream.addRaw(1, vector);

    CellsLogic logic;
    // The configuration places cell 3 at board 1, lock 2, row 0, col 1 with no service flag, and
    // the checks below show these win over the address and service chunk in the file.
    logic.initialize(cellsSection(QStringLiteral("3 = board = 1, lock = 2, row = 0, col = 1\n")));
    logic.load(stream.data());
    const Cell cell = logic.getCellByNumber(3);
    EXPECT_EQ(cell.address.board, 1);
    EXPECT_EQ(cell.address.lock, 2);
    EXPECT_EQ(cell.row, 0);
    EXPECT_EQ(cell.col, 1);
    EXPECT_FALSE(cell.service);
    EXPECT_EQ(cell.devicePointCellId, 40);
    EXPECT_TRUE(cell.ambiguous);
    // As with the ambiguous cell in the next test, a record marked ambiguous loads ready to
    // actualize, with its change time set.
    EXPECT_EQ(cell.state, CellsLogic::csReadyActualize);
    EXPECT_TRUE(cell.lastChange.isValid());
    // Such a record, without chunk 26, may hold a cut run's mark, which
    // stations before it kept as the ambiguity: unknown too, from the load.
    EXPECT_TRUE(cell.unknown);
    // The run is not known, but it is given a start time from the load.
    EXPECT_FALSE(cell.unknownRun.isKnown());
    EXPECT_TRUE(cell.unknownRun.since.isValid());
}

// A cell left unknown by a run comes back unknown with that run, restart
// after restart, apart from a device recorded in two cells; a run still at
// its cell is saved as what a power cut would leave.
TEST(CellsState, UnknownCellComesBackWithItsRunApartFromTheAmbiguity)
{
    // Three cells cover the three cases: one unknown with a full run, one only ambiguous, and one
    // given an uncertain run through setUncertain().
    const VXValueTree section = cellsSection(
        QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n3 = board = 0, lock = 2\n"));
    CellsLogic first;
    first.initialize(section);
    CellsLogic::Run run;
    run.operation = Constants::doIssued;
    run.deviceId = 12;
    run.deviceSerial = QStringLiteral("SN-0012");
    run.userId = 4;
    run.userName = QStringLiteral("Анна");
    run.since = QDateTime(QDate(2026, 3, 20), QTime(18, 10, 5, 7));
    // The fields are set directly rather than through the logic, so only what save() writes
    // decides what comes back.
    first.cells[1].unknown = true;
    first.cells[1].unknownRun = run;
    first.cells[2].ambiguous = true;
    CellsLogic::Run returning;
    returning.operation = Constants::doReturned;
    returning.deviceId = 20;
    returning.userId = 4;
    // Cell 3 gets its run through setUncertain(), and after the reload it is unknown and no longer
    // uncertain, as the comment above the test describes.
    first.setUncertain(3, returning);

    CellsLogic second;
    second.initialize(section);
    // Two round trips in a row check that a loaded unknown cell saves the same run again, not only
    // that the first load reads it.
    second.load(first.save());
    CellsLogic third;
    third.initialize(section);
    third.load(second.save());
    for (const CellsLogic* logic : {&second, &third}) {
        const Cell one = logic->getCellByNumber(1);
        EXPECT_TRUE(one.unknown);
        EXPECT_FALSE(one.ambiguous);
        // An unknown cell comes back actual, while an ambiguous one comes back ready to actualize,
        // as checked for cell 2 below.
        EXPECT_EQ(one.state, CellsLogic::csActual);
        EXPECT_EQ(one.unknownRun.operation, Constants::doIssued);
        EXPECT_EQ(one.unknownRun.deviceId, 12);
        EXPECT_EQ(one.unknownRun.deviceSerial, QStringLiteral("SN-0012"));
        EXPECT_EQ(one.unknownRun.userId, 4);
        EXPECT_EQ(one.unknownRun.userName, QStringLiteral("Анна"));
        EXPECT_EQ(one.unknownRun.since, run.since);
        const Cell two = logic->getCellByNumber(2);
        EXPECT_TRUE(two.ambiguous);
        EXPECT_FALSE(two.unknown);
        EXPECT_EQ(two.state, CellsLogic::csReadyActualize);
        const Cell three = logic->getCellByNumber(3);
        EXPECT_TRUE(three.unknown);
        EXPECT_FALSE(three.uncertain);
        EXPECT_EQ(three.unknownRun.operation, Constants::doReturned);
        EXPECT_EQ(three.unknownRun.deviceId, 20);
        EXPECT_TRUE(three.unknownRun.since.isValid());
    }
}

TEST(CellsState, SavedLayoutIsChunkOneVectorOfRecords)
{
    CellsLogic empty;
    // A table that was never initialized still saves a fixed chunk-1 record holding an empty
    // vector.
    EXPECT_EQ(empty.save(), hex("82 01 04 00000000"));

    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("4 = board = 2, lock = 3, service = true\n")));
    VXChunkStream outer;
    // The outer stream must parse, and chunk 1 must decode as a vector of cells, before the raw
    // record is taken apart below.
    ASSERT_TRUE(outer.read(logic.save()));
    QVector<Cell> cells;
    ASSERT_TRUE(outer.get(1, cells));
    ASSERT_EQ(cells.size(), 1);
    // The record itself: chunk ids in declared order, 15 after 5.
    QByteArray record;
    VXByteStream in(outer.chunk(1));
    qint32 count = 0;
    in >> count >> record;
    VXChunkStream fields;
    fields.read(record);
    const QVector<quint32> ids = fields.ids();
    // Chunk 15 comes right after 5, not in numeric order, so the expected list fixes the order in
    // which fields are written.
    EXPECT_EQ(ids, (QVector<quint32>{1,  2,  3,  4,  5,  15, 6,  7,  8,  9,  10, 11,
                                     12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27}));
    // Cell 4 is configured as a service cell, and chunk 15 holds that flag as a single byte.
    EXPECT_EQ(fields.chunk(15), hex("01"));
}

TEST(CellsState, UnconfiguredOrDamagedSavedCellsAreDropped)
{
    CellsLogic source;
    source.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n8 = board = 6, lock = 0\n")));
    // Giving cell 8 a device makes its record differ from an empty one, so dropping it is a real
    // effect.
    source.cells[8].deviceId = 5;
    const QByteArray saved = source.save();

    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n")));
    logic.load(saved);
    EXPECT_EQ(logic.cellsCount(), 1);
    EXPECT_FALSE(logic.getCellByNumber(8).isValid());

    // Every prefix of the saved bytes, from empty to one byte short, must leave the configured
    // cell 1 in place with its configured board, whatever part of the record was cut.
    for (int cut = 0; cut < saved.size(); ++cut) {
        CellsLogic truncated;
        truncated.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n")));
        truncated.load(saved.left(cut));
        EXPECT_EQ(truncated.cellsCount(), 1) << cut;
        EXPECT_EQ(truncated.getCellByNumber(1).address.board, 0) << cut;
    }
}

// ---- synchronisation state ageing ---------------------------------------------

struct AgeingCase
{
    const char* name;
    int state;
    // The state is a plain int, so values outside the enum can be fed in.
    qint64 changedMsAgo; // -1: lastChange unset
    CellsLogic::CellState after;
    bool changeStartsNow;
};
class CellAgeing : public ::testing::TestWithParam<AgeingCase>
{
};

// With a sync interval of a minute: ready half a minute after the change.
TEST_P(CellAgeing, ChangedCellIsReadyAfterHalfTheSyncInterval)
{
    const AgeingCase& c = GetParam();
    // Sets the shared core's interval to one minute, so half of it is 30,000 ms; the value stays
    // set after the test.
    StationCore::instance()->timeouts.sync_interval = VXSystemTime::fromMin(1);
    const QDateTime now(QDate(2026, 3, 20), QTime(12, 0));
    Cell cell;
    cell.number = 4;
    cell.address.board = 0;
    cell.state = CellsLogic::CellState(c.state);
    // A case without a time leaves lastChange unset, and procState() must then start the wait at
    // now.
    if (c.changedMsAgo >= 0)
        cell.lastChange = now.addMSecs(-c.changedMsAgo);
    // procState() takes now from the caller, so the exact 30,000 ms boundary can be reached.
    cell.procState(now);
    EXPECT_EQ(cell.state, c.after);
    if (c.changeStartsNow) {
        EXPECT_EQ(cell.lastChange, now);
    }
}

// With half the interval at 30,000 ms, a change exactly that old still waits and one 1 ms older
// becomes ready. Changing and ready states do not move, and states 7 and -1 are reset to actual
// however old the change.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CellAgeing,
    ::testing::Values(
        AgeingCase{"ChangedAtHalfWaits", CellsLogic::csChanged, 30000, CellsLogic::csChanged, false},
        AgeingCase{"ChangedPastHalfIsReady", CellsLogic::csChanged, 30001, CellsLogic::csReadyActualize,
                   false},
        AgeingCase{"ChangedWithoutTimeStartsWaiting", CellsLogic::csChanged, -1, CellsLogic::csChanged, true},
        AgeingCase{"ChangingNeverAges", CellsLogic::csChanging, 3600000, CellsLogic::csChanging, false},
        AgeingCase{"ReadyStays", CellsLogic::csReadyActualize, 3600000, CellsLogic::csReadyActualize, false},
        AgeingCase{"StateAboveTheRangeIsReset", 7, 3600000, CellsLogic::csActual, false},
        AgeingCase{"NegativeStateIsReset", -1, 3600000, CellsLogic::csActual, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A cell state before following the queue, whether a change of that cell is queued, and the
// expected result.
struct QueueCase
{
    const char* name;
    CellsLogic::CellState before;
    bool changeQueued;
    CellsLogic::CellState after;
    // The comment carries on in the test: when false, lastChange must keep the hour-old value.
    bool changeStartsNow; // else lastChange stays as it was
};
class CellQueue : public ::testing::TestWithParam<QueueCase>
{
};

// The queue read after a restart: a cell whose change is still queued waits
// changing; one left changing by a change the back-end took just before the
// restart waits as an accepted change, from the load on, so that it takes
// the back-end's word half a sync interval later.
TEST_P(CellQueue, CellFollowsWhatWaitsForTheBackend)
{
    const QueueCase& c = GetParam();
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n")));
    // Starting an hour back makes a kept time distinguishable from one set during the call.
    const QDateTime hourAgo = VXDateTime::current().addSecs(-3600);
    logic.cells[1].state = c.before;
    logic.cells[1].lastChange = hourAgo;
    // The current time read before and after the call brackets any time that followQueue() stamps.
    const QDateTime before = VXDateTime::current();
    logic.followQueue(1, c.changeQueued);
    const QDateTime after = VXDateTime::current();
    const Cell cell = logic.getCellByNumber(1);
    EXPECT_EQ(cell.state, c.after);
    if (c.changeStartsNow) {
        EXPECT_GE(cell.lastChange, before);
        EXPECT_LE(cell.lastChange, after);
    } else {
        EXPECT_EQ(cell.lastChange, hourAgo);
    }
}

// A queued change always leaves the cell changing, restarting its time unless it was already
// changing. With nothing queued, only a changing cell moves, to changed, with a fresh time;
// changed, actual and ready cells keep their state and time.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CellQueue,
    ::testing::Values(QueueCase{"ChangingWithItsChangeQueuedStays", CellsLogic::csChanging, true,
                                CellsLogic::csChanging, false},
                      QueueCase{"ChangingWithNothingQueuedIsChanged", CellsLogic::csChanging, false,
                                CellsLogic::csChanged, true},
                      QueueCase{"ChangedWithNothingQueuedKeepsItsTime", CellsLogic::csChanged, false,
                                CellsLogic::csChanged, false},
                      QueueCase{"ChangedWithAChangeQueuedIsChanging", CellsLogic::csChanged, true,
                                CellsLogic::csChanging, true},
                      QueueCase{"ActualWithAChangeQueuedIsChanging", CellsLogic::csActual, true,
                                CellsLogic::csChanging, true},
                      QueueCase{"ActualWithNothingQueuedStays", CellsLogic::csActual, false,
                                CellsLogic::csActual, false},
                      QueueCase{"ReadyWithNothingQueuedStays", CellsLogic::csReadyActualize, false,
                                CellsLogic::csReadyActualize, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellAgeingTick, MovesChangedCellsAndResetsStatesOutOfRange)
{
    StationCore* core = StationCore::instance();
    const VXSystemTime interval = core->timeouts.sync_interval;
    // A 200 ms interval makes half of it 100 ms, far below the tick, so the next pass marks the
    // changed cell ready.
    core->timeouts.sync_interval = VXSystemTime::fromMSec(200);
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("41 = board = 0, lock = 0\n42 = board = 0, lock = 1\n"
                                                 "43 = board = 0, lock = 2\n")));
    // setCellState() stamps lastChange itself, as the next line checks, so the tick has a start to
    // age from.
    logic.setCellState(41, CellsLogic::csChanged);
    EXPECT_TRUE(logic.getCellByNumber(41).lastChange.isValid());
    // An enum value of 9 lies outside the states, so the tick must reset it to actual.
    logic.cells[42].state = CellsLogic::CellState(9);
    logic.setCellState(43, CellsLogic::csChanging);
    // The ageing runs every two seconds.
    EXPECT_EVENTUALLY(logic.getCellByNumber(41).state == CellsLogic::csReadyActualize, 5000);
    EXPECT_EVENTUALLY(logic.getCellByNumber(42).state == CellsLogic::csActual, 5000);
    EXPECT_EQ(logic.getCellByNumber(43).state, CellsLogic::csChanging);
    // The shared interval is put back before the log checks, so later tests see the earlier value.
    core->timeouts.sync_interval = interval;
    // The ready line appears after the state changes, and the log is written asynchronously, so it
    // is awaited first.
    ASSERT_EVENTUALLY(TestSupport::logHas(QStringLiteral("[CellsLogic::Cell 41] Ready to actualize")), 2000);
    EXPECT_TRUE(TestSupport::logHas(QStringLiteral("[CellsLogic::Cell 41] Changed, start ready timeout")));
    EXPECT_TRUE(TestSupport::logHas(QStringLiteral("[CellsLogic::Cell 42] Reset state")));
}

TEST(CellsState, AgesOfFarDatesFromTheFileKeepTheirSide)
{
    // Some 300,000 years away: further than a duration counts in microseconds.
    const QDateTime longAgo(QDate(-300000, 1, 1), QTime(0, 0), Qt::LocalTime);
    const QDateTime farAhead(QDate(300000, 1, 1), QTime(0, 0), Qt::LocalTime);
    const VXValueTree section =
        cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"));
    CellsLogic source;
    source.initialize(section);
    source.cells[1].lastChange = longAgo;
    source.cells[1].deviceTouchTime = farAhead;
    source.cells[2].lastChange = farAhead;
    source.cells[2].deviceTouchTime = longAgo;

    CellsLogic logic;
    logic.initialize(section);
    // Saved and loaded through the file, so the far dates go through the state format before the
    // ages are taken.
    logic.load(source.save());
    putDevice(logic, 1, device(3, 50));
    putDevice(logic, 2, device(4, 50));
    // A hundred thousand years in seconds, about 3.15e12, small enough for a long long but far
    // past any real age.
    const VXSystemTime centuries = VXSystemTime::fromSec(3600LL * 24 * 365 * 100000);
    // A past date gives a large positive elapsed time and a future one a large negative time;
    // neither may wrap to the other side.
    EXPECT_GT(logic.cells[1].lastChangeElapsed(), centuries);
    EXPECT_LT(logic.cells[1].deviceTouchElapsed(), VXSystemTime() - centuries);
    EXPECT_LT(logic.cells[2].lastChangeElapsed(), VXSystemTime() - centuries);
    EXPECT_GT(logic.cells[2].deviceTouchElapsed(), centuries);
}

// ---- choice -----------------------------------------------------------------

TEST(CellsPriority, CellPriorityGrowsFromItsBase)
{
    // At 100/12 per hour a cell gains 100 in twelve hours.
    StationCore::instance()->cell_priority_per_hour = 100.0 / 12.0;
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"
                                                 "3 = board = 0, lock = 2\n4 = board = 0, lock = 3\n")));
    logic.cells[1].priorityBase = 10;
    logic.cells[1].priorityTime = hoursAgo(3);
    logic.cells[2].priorityBase = -20;
    logic.cells[2].priorityTime = hoursAgo(2);
    logic.cells[3].priorityBase = -20;
    logic.cells[3].priorityTime = hoursAgo(30);
    // Cell 1 gets 10 plus 3 × 8.33, which is 35. Cell 2 gets -20 plus 2 × 8.33, about -3.3, which
    // is clamped to 0. Cell 3 gets -20 plus 30 × 8.33, which is 230, clamped to 100. Cell 4 has no
    // priority time and is counted from the epoch, so it reaches 100.
    logic.calculateCellsPriority();
    EXPECT_NEAR(logic.getCellByNumber(1).priority, 35.0, 0.01);
    EXPECT_DOUBLE_EQ(logic.getCellByNumber(2).priority, 0.0);
    EXPECT_DOUBLE_EQ(logic.getCellByNumber(3).priority, 100.0);
    EXPECT_DOUBLE_EQ(logic.getCellByNumber(4).priority, 100.0); // never moved: counted from the epoch
}

TEST(CellsPriority, DevicePriorityIsTheLargerOfRestAndCharge)
{
    // At 100/24 per hour a device gains 100 in a day.
    StationCore::instance()->device_priority_per_hour = 100.0 / 24.0;
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"
                                                 "3 = board = 0, lock = 2\n")));
    putDevice(logic, 1, device(11, 40));
    logic.cells[1].deviceTouchTime = hoursAgo(12);
    putDevice(logic, 2, device(12, 150));
    logic.cells[2].deviceTouchTime = QDateTime::currentDateTime();
    putDevice(logic, 3, device(13, -5));
    logic.cells[3].deviceTouchTime = QDateTime::currentDateTime();
    // Device 11 has 12 hours × 4.17, which is 50, above its charge of 40, so it gets 50. Device
    // 12's charge of 150 is clamped to 100. Device 13 was touched just now and its charge of -5 is
    // clamped, so it gets about 0.
    logic.calculateDevicesPriority();
    EXPECT_NEAR(logic.getCellByNumber(1).device.priority, 50.0, 0.01);
    EXPECT_DOUBLE_EQ(logic.getCellByNumber(2).device.priority, 100.0);
    EXPECT_NEAR(logic.getCellByNumber(3).device.priority, 0.0, 0.01);
}

TEST(CellsPriority, InfiniteRateGivesFullPriorityNeverNaN)
{
    StationCore* core = StationCore::instance();
    core->cell_priority_per_hour = std::numeric_limits<double>::infinity();
    core->device_priority_per_hour = std::numeric_limits<double>::infinity();
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n")));
    // One second back keeps the elapsed time above zero, so the rate times the elapsed time is
    // infinite, never infinity times zero.
    logic.cells[1].priorityTime = QDateTime::currentDateTime().addSecs(-1);
    putDevice(logic, 2, device(5, 10));
    logic.cells[2].deviceTouchTime = QDateTime::currentDateTime().addSecs(-1);
    logic.calculateCellsPriority();
    logic.calculateDevicesPriority();
    EXPECT_DOUBLE_EQ(logic.getCellByNumber(1).priority, 100.0);
    EXPECT_DOUBLE_EQ(logic.getCellByNumber(2).device.priority, 100.0);
    // getFreeCell() is checked too, because the chosen cell's priority must not be NaN either.
    EXPECT_FALSE(std::isnan(logic.getFreeCell().priority));
}

struct ChargedCase
{
    const char* name;
    int charge;
    double hoursInCell;
    // When set, the device counts as charged whatever its charge or resting time.
    bool forceReady;
    // Chooses the lower offscreen charge threshold.
    bool offscreen;
    bool charged;
};
class DeviceCharged : public ::testing::TestWithParam<ChargedCase>
{
};

TEST_P(DeviceCharged, ByThresholdTimeOrForce)
{
    const ChargedCase& c = GetParam();
    StationCore* core = StationCore::instance();
    // Thresholds are 70 on screen and 30 offscreen, with a rest of 7200 s, which is two hours.
    core->min_return_device_charge = 70;
    core->min_return_device_charge_offscreen = 30;
    core->min_return_device_time = 7200;
    core->offscreen = c.offscreen;
    Cell cell;
    cell.number = 1;
    cell.address.board = 0;
    cell.device = device(3, c.charge);
    cell.lastOperationDate = hoursAgo(c.hoursInCell);
    cell.forceReady = c.forceReady;
    EXPECT_EQ(cell.isDeviceCharged(), c.charged);
    // The offscreen flag lives on the shared core, so it is cleared for later tests.
    core->offscreen = false;
}

// A charge of 70 meets the threshold. A charge of 55 counts only after the two-hour rest, so 3
// hours passes and 1 hour fails. A forced cell passes at a charge of 5. Offscreen, 35 passes and
// 25 fails against 30.
INSTANTIATE_TEST_SUITE_P(Table, DeviceCharged,
                         ::testing::Values(ChargedCase{"AboveThreshold", 70, 0, false, false, true},
                                           ChargedCase{"BelowThresholdRested", 55, 3, false, false, true},
                                           ChargedCase{"BelowThresholdFresh", 55, 1, false, false, false},
                                           ChargedCase{"ForcedReady", 5, 0, true, false, true},
                                           ChargedCase{"OffscreenThreshold", 35, 0, false, true, true},
                                           ChargedCase{"OffscreenBelow", 25, 0, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FreeCase
{
    const char* name;
    int deviceId; // of cell 1, a device the database does not know
    bool free;
};
class CellFree : public ::testing::TestWithParam<FreeCase>
{
};

// Cell 2 is always free, so freeCellsCount() is 2 when cell 1 is free and 1 otherwise, and
// getFreeCell() must then pick cell 2.
TEST_P(CellFree, IdsBelowOneNameNoDevice)
{
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n")));
    logic.cells[1].deviceId = GetParam().deviceId;
    EXPECT_EQ(logic.getCellByNumber(1).isFree(), GetParam().free);
    EXPECT_EQ(logic.freeCellsCount(), GetParam().free ? 2 : 1);
    if (!GetParam().free) {
        EXPECT_EQ(logic.getFreeCell().number, 2);
    }
}

// Ids -1 and 0 mean no device; 1 and any other positive id mean the cell is occupied, even if the
// device record is unknown.
INSTANTIATE_TEST_SUITE_P(Table, CellFree,
                         ::testing::Values(FreeCase{"NeverHeldOne", -1, true},
                                           FreeCase{"EmptyAtTheBackend", 0, true},
                                           // Restored from the state file, not loaded yet: it may be inside.
                                           FreeCase{"DeviceOne", 1, false},
                                           FreeCase{"UnknownDevice", 999, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellsChoice, HighestPriorityFreeCellWinsAndASingleOneGetsNoJitter)
{
    StationCore::instance()->cell_priority_per_hour = 100.0 / 24.0;
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n")));
    // At 100/24 per hour, 9.6 hours gives 40 and 21.6 hours gives 90, so cell 2 wins.
    logic.cells[1].priorityTime = hoursAgo(40.0 * 24 / 100);
    logic.cells[2].priorityTime = hoursAgo(90.0 * 24 / 100);
    EXPECT_EQ(logic.getFreeCell().number, 2);
    putDevice(logic, 2, device(4, 100));
    // A priority time ten seconds ahead gives a negative amount that is clamped to 0; as the only
    // free cell, cell 1 gets no random jitter, so its priority is exactly 0.
    logic.cells[1].priorityTime = QDateTime::currentDateTime().addSecs(10);
    const Cell only = logic.getFreeCell();
    EXPECT_EQ(only.number, 1);
    EXPECT_DOUBLE_EQ(only.priority, 0.0);
}

TEST(CellsChoice, TiesAreBrokenAtRandomAmongTheBest)
{
    StationCore::instance()->device_priority_per_hour = 100.0 / 24.0;
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"
                                                 "3 = board = 0, lock = 2\n")));
    const QDateTime now = QDateTime::currentDateTime();
    putDevice(logic, 1, device(1, 100));
    putDevice(logic, 2, device(2, 100));
    // Devices touched just now take their charge as priority: 100, 100 and 95, so only cells 1 and
    // 2 tie for the best.
    putDevice(logic, 3, device(3, 95));
    for (int n : {1, 2, 3})
        logic.cells[n].deviceTouchTime = now;
    QSet<int> chosen;
    // Two hundred draws make it near certain that both tied cells show up, while cell 3 must never
    // appear.
    for (int i = 0; i < 200; ++i)
        chosen.insert(logic.getAvailableDevice(false).number);
    EXPECT_EQ(chosen, (QSet<int>{1, 2}));
}

TEST(CellsChoice, UnavailableCellsAreNeverChosenUnlessAnyIsAsked)
{
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"
                                                 "3 = board = 0, lock = 2, service = true\n4 = board = 0, lock = 3\n"
                                                 "5 = board = 0, lock = 4\n")));
    // Device 4 is put in repair; cells 1, 2 and 3 are made unavailable by being locked, ambiguous
    // and service, so cell 5 is the only plain choice.
    for (int n = 1; n <= 5; ++n)
        putDevice(logic, n, device(n, 100, n == 4 ? Constants::dsInRepair : Constants::dsWorkable));
    logic.cells[1].isLocked = true;
    logic.cells[2].ambiguous = true;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(logic.getAvailableDevice(false).number, 5);
    QSet<int> any;
    // With the any flag set, every cell holding a device can be picked, including locked,
    // ambiguous, service and in-repair ones.
    for (int i = 0; i < 300; ++i)
        any.insert(logic.getAvailableDevice(true).number);
    EXPECT_EQ(any, (QSet<int>{1, 2, 3, 4, 5}));
    // With device 5 in repair too, no cell is left to offer, and two devices in cells are in
    // repair.
    putDevice(logic, 5, device(5, 100, Constants::dsInRepair));
    EXPECT_FALSE(logic.getAvailableDevice(false).isValid());
    EXPECT_EQ(logic.problemDevicesInCellsCount(), 2);
}

// What an unknown cell holds may be gone, or something it does not record
// may be in it: no issue, return or batch of the administrator goes there.
TEST(CellsChoice, UnknownCellIsChosenForNothingNotEvenTheBatch)
{
    CellsLogic logic;
    logic.initialize(cellsSection(
        QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n3 = board = 0, lock = 2\n")));
    putDevice(logic, 1, device(1, 100));
    putDevice(logic, 2, device(2, 100));
    logic.cells[2].unknown = true;
    logic.cells[3].unknown = true;
    QSet<int> issued;
    QSet<int> batch;
    // Unknown cells are excluded both with and without the any flag, unlike the locked and service
    // cells above.
    for (int i = 0; i < 100; ++i) {
        issued.insert(logic.getAvailableDevice(false).number);
        batch.insert(logic.getAvailableDevice(true).number);
    }
    EXPECT_EQ(issued, QSet<int>{1});
    EXPECT_EQ(batch, QSet<int>{1});
    // Cell 3 is unknown and empty, so no cell counts as free.
    EXPECT_FALSE(logic.getFreeCell().isValid());
    EXPECT_EQ(logic.freeCellsCount(), 0);
    EXPECT_EQ(logic.availableDevicesInCellsCount(), 1);
}

TEST(CellsChoice, LockedServiceAndAmbiguousCellsAreNotFree)
{
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n2 = board = 0, lock = 1, service = true\n"
                                                 "3 = board = 0, lock = 2\n")));
    logic.cells[1].isLocked = true;
    logic.cells[3].ambiguous = true;
    EXPECT_FALSE(logic.getFreeCell().isValid());
    EXPECT_EQ(logic.lockedCellsCount(), 1);
}

TEST(CellsChoice, DuplicateDeviceMakesBothCellsAmbiguous)
{
    CellsLogic logic;
    // Device 12 is already in cell 8, so recording it again in cell 3 puts one device in two
    // cells.
    logic.initialize(cellsSection(QStringLiteral("3 = board = 0, lock = 2\n8 = board = 0, lock = 7\n")));
    putDevice(logic, 8, device(12, 80));
    DatabaseStructs::User user;
    user.id = 5;
    // Both cells become ambiguous, and the other cell is marked changed so that it is synchronised
    // again.
    EXPECT_TRUE(logic.setCellUserDevice(3, user, device(12, 80)));
    EXPECT_TRUE(logic.getCellByNumber(3).ambiguous);
    EXPECT_TRUE(logic.getCellByNumber(8).ambiguous);
    EXPECT_EQ(logic.getCellByNumber(8).state, CellsLogic::csChanged);
    EXPECT_EQ(logic.getCellByNumber(3).lastOperationUserId, 5);
}

TEST(CellsChoice, IssueClearsTheDeviceAndForcedReady)
{
    CellsLogic logic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n")));
    putDevice(logic, 1, device(7, 20));
    logic.setCellForceReady(1, true);
    DatabaseStructs::User user;
    user.id = 9;
    // An empty device record stands for an issue: the cell loses its device and forced-ready flag
    // and becomes free, and the call returns false, unlike the duplicate case.
    EXPECT_FALSE(logic.setCellUserDevice(1, user, DatabaseStructs::Device()));
    const Cell cell = logic.getCellByNumber(1);
    EXPECT_EQ(cell.deviceId, -1);
    EXPECT_FALSE(cell.forceReady);
    EXPECT_TRUE(cell.isFree());
}

// The cells keep copies of their device and user records: a change of the
// records reaches them at once, so a device put in repair is no longer
// offered and the screens are told.
TEST(CellsRefresh, CopiesFollowTheDatabaseSignals)
{
    StationCore* core = StationCore::instance();
    // Uses the core's own cell table, because the database signals are connected to that one.
    CellsLogic& logic = core->cellsLogic;
    logic.initialize(cellsSection(QStringLiteral("1 = board = 0, lock = 0\n")));
    Database* db = Database::instance();
    db->addDevice(device(12, 100));
    DatabaseStructs::User anna;
    anna.id = 4;
    anna.login = QStringLiteral("anna");
    db->addUser(anna);
    logic.cells[1].deviceId = 12;
    logic.cells[1].lastOperationUserId = 4;
    // Fills the device and user copies of each cell from the database, so the device is available
    // before the change.
    logic.loadFromDatabase();
    ASSERT_EQ(logic.getAvailableDevice(false).number, 1);

    // Adding the same id again, now in repair, and blocking the user change only the database; the
    // cell copies keep the old values until a signal arrives.
    db->addDevice(device(12, 100, Constants::dsInRepair));
    anna.isBlocked = true;
    db->addUser(anna);
    // The spy is created after setup, so it counts only the refresh caused by the signal below.
    QSignalSpy cellsChanged(core, &StationCore::cellsChanged);
    Q_EMIT db->devicesChanged();
    EXPECT_EQ(logic.getCellByNumber(1).device.status, Constants::dsInRepair);
    EXPECT_FALSE(logic.getAvailableDevice(false).isValid());
    EXPECT_EQ(logic.problemDevicesInCellsCount(), 1);
    // One devicesChanged gives exactly one cellsChanged from the core.
    EXPECT_EQ(cellsChanged.count(), 1);

    // devicesChanged refreshed only device copies; the user copy is updated by usersChanged alone.
    EXPECT_FALSE(logic.getCellByNumber(1).user.isBlocked);
    Q_EMIT db->usersChanged();
    EXPECT_TRUE(logic.getCellByNumber(1).user.isBlocked);
}

// ---- door events from the simulated controller --------------------------------

TEST(CellsDoors, OpenAndCloseGiveOneSignalEachAndTheFirstSampleNone)
{
    // A simulated controller on a pseudo-terminal with door board 1, lock 3 open before the
    // station starts.
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString path = sim.listenPty();
    sim.setDoor(1, 3, true); // already open at start: no signal for it,
    sim.dropAnswers(25);     // even when the boards answer only after some samples
    // Cells 5 and 6 map to the simulator's doors at (1,3) and (2,0); polling at 50 Hz makes each
    // sample about 20 ms.
    TestSupport::writeConfig(QStringLiteral("[timeouts]\nopen_silence = 20 ms\n"
                                            "[cells]\naddress = %1\ntick_time = 50 Hz\n"
                                            "5 = board = 1, lock = 3\n6 = board = 2, lock = 0\n")
                                 .arg(path));
    StationCore* core = StationCore::instance();
    CellsLogic& logic = core->cellsLogic;
    QSignalSpy opened(&logic, &CellsLogic::cellOpened);
    QSignalSpy closed(&logic, &CellsLogic::cellClosed);
    QSignalSpy changed(&logic, &CellsLogic::cellChanged);
    // init() reads the written configuration and starts polling; the spies are created before it
    // so no signal can be missed.
    core->init();
    ASSERT_EVENTUALLY(logic.isCellOpened(5), 3000);
    QTest::qWait(400); // two door samples more: still nothing signalled
    // The door open at the first answer marks cell 5 opened but is its starting state, so no
    // signal of any kind is sent.
    EXPECT_EQ(opened.count() + closed.count() + changed.count(), 0);

    sim.setDoor(1, 3, false);
    ASSERT_EVENTUALLY(closed.count() == 1, 3000);
    EXPECT_EQ(closed.first().first().toInt(), 5);
    sim.setDoor(2, 0, true);
    ASSERT_EVENTUALLY(opened.count() == 1, 3000);
    EXPECT_EQ(opened.first().first().toInt(), 6);
    QTest::qWait(400); // later samples repeat nothing
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(opened.count(), 1);
    // cellChanged fires once for each real change: one close and one open.
    EXPECT_EQ(changed.count(), 2);
    // An opening sets the cell's priority time.
    EXPECT_TRUE(logic.getCellByNumber(6).priorityTime.isValid());
    EXPECT_EQ(logic.openCells(), (VXVector<int>{6}));
    // stop() comes before destroy(), so the shared core is ready for the next test.
    core->stop();
    core->destroy();
}

TEST(CellsDoors, DoorTheStationOpenedBeforeItsBoardFirstAnswersIsAnOpening)
{
    // The link comes up only after the open command, so the board's first
    // answer already reports the door open.
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString path = sim.listenTcp();
    // The simulator refuses connections, so the open command is issued while the link is down.
    sim.setAccepting(false);
    TestSupport::writeConfig(QStringLiteral("[timeouts]\nopen_cell_min_interval = 20 ms\nopen_silence = 20 ms\n"
                                            "[cells]\naddress = %1\ntick_time = 50 Hz\nreconnect_delay = 20 ms\n"
                                            "5 = board = 1, lock = 3\n6 = board = 1, lock = 4\n")
                                 .arg(path));
    StationCore* core = StationCore::instance();
    CellsLogic& logic = core->cellsLogic;
    QSignalSpy opened(&logic, &CellsLogic::cellOpened);
    core->init();
    // Waits until the controller has reported a disconnect, so the open below is certain to come
    // before any answer.
    ASSERT_EVENTUALLY(
        !TestSupport::logLinesAfter(QStringLiteral("[CellController] Disconnected (")).isEmpty(), 3000);
    // Opens cell 5 while the link is down; the command goes out once the link comes up.
    logic.openCell(logic.getCellByNumber(5), false);
    sim.setDoor(1, 4, true); // standing open, not by the station: no opening
    sim.setAccepting(true);
    ASSERT_EVENTUALLY(opened.count() == 1, 3000);
    EXPECT_EQ(opened.first().first().toInt(), 5);
    ASSERT_FALSE(sim.frames().isEmpty());
    // The first frame the simulator receives is the open command.
    EXPECT_TRUE(sim.frames().first().open);
    // Cell 6 is reported open, yet it was not opened by the station, so it adds no cellOpened.
    EXPECT_TRUE(logic.isCellOpened(6));
    QTest::qWait(400); // two door samples more
    EXPECT_EQ(opened.count(), 1);
    core->stop();
    core->destroy();
}

struct CancelledOpenCase
{
    const char* name;
    // Whether the command reached the lock before the cancel: the link is
    // up but the board answers nothing until the cancel.
    bool writtenFirst;
    int openings; // cellOpened of the cell once its board answers
};
class CancelledOpen : public ::testing::TestWithParam<CancelledOpenCase>
{
};

// The board has not answered yet when the station opens cell 5, so its first
// report decides whether the door was opened by the station. A command that
// never went out opened nothing: the door standing open at the board's
// first answer is its starting state, as if the station had never tried.
TEST_P(CancelledOpen, CountsAsAnOpeningOnlyWhenTheCommandWentOut)
{
    const CancelledOpenCase& c = GetParam();
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString path = sim.listenTcp();
    // With answers dropped the link stays up but the board is silent; with connections refused the
    // command cannot be sent at all.
    if (c.writtenFirst)
        sim.dropAnswers(std::numeric_limits<int>::max());
    else
        sim.setAccepting(false);
    TestSupport::writeConfig(
        QStringLiteral("[timeouts]\nopen_cell_min_interval = 20 ms\nopen_silence = 20 ms\n"
                       "[cells]\naddress = %1\ntick_time = 50 Hz\nreconnect_delay = 20 ms\n"
                       "5 = board = 1, lock = 3\n")
            .arg(path));
    StationCore* core = StationCore::instance();
    CellsLogic& logic = core->cellsLogic;
    QSignalSpy opened(&logic, &CellsLogic::cellOpened);
    core->init();
    // Writing first needs a connected link; the other case waits for a reported disconnect, as in
    // the test above.
    if (c.writtenFirst)
        ASSERT_EVENTUALLY(core->cellController.isConnected(), 3000);
    else
        ASSERT_EVENTUALLY(
            !TestSupport::logLinesAfter(QStringLiteral("[CellController] Disconnected (")).isEmpty(), 3000);
    logic.openCell(logic.getCellByNumber(5), false);
    if (c.writtenFirst) {
        ASSERT_EVENTUALLY(sim.isDoorOpen(1, 3), 3000);
    } else {
        sim.setDoor(1, 3, true); // opened by hand, or never shut
    }
    // The cancel comes before the board's first answer, so that answer decides whether the opening
    // counts.
    logic.cancelOpen(logic.getCellByNumber(5));
    // Lets the board answer and the link connect, so the first report arrives after the cancel.
    sim.dropAnswers(0);
    sim.setAccepting(true);
    // Either way the door is open by now, and the cell's opened flag follows the board's report.
    ASSERT_EVENTUALLY(logic.getCellByNumber(5).opened, 3000);
    QTest::qWait(400); // two door samples more
    EXPECT_EQ(opened.count(), c.openings);
    EXPECT_TRUE(logic.getCellByNumber(5).lastOpened);
    int openFrames = 0;
    for (const LockSimulator::Frame& frame : sim.frames())
        openFrames += frame.open ? 1 : 0;
    // An open frame is seen only if the command went out before the cancel.
    EXPECT_EQ(openFrames, c.writtenFirst ? 1 : 0);
    core->stop();
    core->destroy();
}

// A cancel while the link is down gives no opening; one after the command went out gives one.
INSTANTIATE_TEST_SUITE_P(Table,
                         CancelledOpen,
                         ::testing::Values(CancelledOpenCase{"WhileTheLinkIsDown", false, 0},
                                           CancelledOpenCase{"AfterTheCommandWentOut", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellsDoors, OpenCellQueuesItsLockOnTheController)
{
    LockSimulator sim(LockSimulator::Protocol::V4_0);
    const QString path = sim.listenTcp();
    TestSupport::writeConfig(
        QStringLiteral("[timeouts]\nopen_cell_min_interval = 20 ms\nopen_silence = 20 ms\n"
                       "[cells]\nprotocol = v4.0\naddress = %1\ntick_time = 50 Hz\n"
                       "1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"
                       "3 = board = 0, lock = 2, service = true\n")
            .arg(path));
    StationCore* core = StationCore::instance();
    core->init();
    // Cell 2 is locked after init(), so openAll() must skip it along with the service cell 3.
    core->cellsLogic.cells[2].isLocked = true;
    core->cellsLogic.openAll();
    ASSERT_EVENTUALLY(sim.isDoorOpen(0, 0), 3000);
    QTest::qWait(200); // ten poll periods: the locked and service cells stay shut
    EXPECT_FALSE(sim.isDoorOpen(0, 1));
    EXPECT_FALSE(sim.isDoorOpen(0, 2));
    // Opening cell 1 also sets its priority time.
    EXPECT_TRUE(core->cellsLogic.getCellByNumber(1).priorityTime.isValid());
    core->stop();
    core->destroy();
}

TEST(CellsConfig, AddressTheProtocolCannotReachIsReportedAndNotPolled)
{
    TestSupport::writeConfig(
        QStringLiteral("[cells]\nprotocol = v1.7\n1 = board = 0, lock = 0\n17 = board = 17, lock = 3\n"));
    StationCore::instance()->init();
    ASSERT_EVENTUALLY(TestSupport::logHas(QStringLiteral(
                          "[CellsLogic] Cell 17: board 17, lock 3 cannot be reached with protocol v1.7")),
                      2000);
    ASSERT_EVENTUALLY(TestSupport::logHas(QStringLiteral("[CellController] Start 100 ms, 1 boards (0)")),
                      2000);
}

struct ProtocolReachCase
{
    const char* name;
    const char* protocol;
    QSet<int> chosen; // of cells 1 (board 0, lock 0), 2 (board 16) and 3 (lock 16)
};
class ProtocolReach : public ::testing::TestWithParam<ProtocolReachCase>
{
};

// v1.7 reaches only boards and locks 0 to 15, so cells 2 and 3 are never chosen; v4.0 reaches all
// three.
TEST_P(ProtocolReach, CellsItCannotAddressAreNeverChosen)
{
    TestSupport::writeConfig(QStringLiteral("[cells]\nprotocol = %1\n1 = board = 0, lock = 0\n"
                                            "2 = board = 16, lock = 0\n3 = board = 0, lock = 16\n")
                                 .arg(GetParam().protocol));
    StationCore* core = StationCore::instance();
    core->init();
    CellsLogic& logic = core->cellsLogic;
    // No priority time yet: every free cell stands at 100, and a tie is
    // broken at random.
    QSet<int> free;
    // All three priorities tie, so 200 random draws should reach every cell that can be chosen.
    for (int i = 0; i < 200; ++i)
        free.insert(logic.getFreeCell().number);
    EXPECT_EQ(free, GetParam().chosen);
    EXPECT_EQ(logic.freeCellsCount(), GetParam().chosen.size());

    for (int n = 1; n <= 3; ++n)
        putDevice(logic, n, device(n, 100));
    QSet<int> issued;
    QSet<int> batch;
    for (int i = 0; i < 200; ++i) {
        issued.insert(logic.getAvailableDevice(false).number);
        batch.insert(logic.getAvailableDevice(true).number);
    }
    EXPECT_EQ(issued, GetParam().chosen);
    EXPECT_EQ(batch, GetParam().chosen);
    EXPECT_EQ(logic.availableDevicesInCellsCount(), GetParam().chosen.size());
    // Cells restored from the state file follow the configuration too.
    logic.load(logic.save());
    for (int n = 1; n <= 3; ++n)
        putDevice(logic, n, device(n, 100));
    EXPECT_EQ(logic.availableDevicesInCellsCount(), GetParam().chosen.size());
    core->stop();
    core->destroy();
}

// With v1.7 only cell 1 can be chosen; with v4.0 all three can.
INSTANTIATE_TEST_SUITE_P(Table, ProtocolReach,
                         ::testing::Values(ProtocolReachCase{"FourBitsOfV17", "v1.7", {1}},
                                           ProtocolReachCase{"ByteOfV40", "v4.0", {1, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellsChoice, AmbiguityBlocksCellsWithAServerIdWhenConfigured)
{
    // block_on_ambiguous makes an ambiguity lock both cells, but only cells with a server id can
    // be locked.
    TestSupport::writeConfig(QStringLiteral("[general]\nblock_on_ambiguous = true\n"
                                            "[cells]\n3 = board = 0, lock = 2\n8 = board = 0, lock = 7\n"
                                            "9 = board = 0, lock = 8\n"));
    StationCore* core = StationCore::instance();
    core->init();
    CellsLogic& logic = core->cellsLogic;
    logic.cells[3].devicePointCellId = 103;
    logic.cells[8].devicePointCellId = 108;
    putDevice(logic, 8, device(12, 80));
    putDevice(logic, 9, device(13, 80)); // no server id: cannot be blocked
    DatabaseStructs::User user;
    user.id = 5;
    // Device 12 in cells 3 and 8, which both have server ids, locks both, and cell 8 gets the
    // description "Ambiguous device".
    EXPECT_TRUE(logic.setCellUserDevice(3, user, device(12, 80)));
    EXPECT_TRUE(logic.getCellByNumber(3).isLocked);
    EXPECT_TRUE(logic.getCellByNumber(8).isLocked);
    EXPECT_EQ(logic.getCellByNumber(8).description, QStringLiteral("Ambiguous device"));
    // Cell 9 has no server id, so the duplicate does not lock it, and the core logs the
    // uninitialized-id error checked below.
    EXPECT_TRUE(logic.setCellUserDevice(9, user, device(12, 80)));
    EXPECT_FALSE(logic.getCellByNumber(9).isLocked);
    // The log file is written by its own thread; the error comes last.
    ASSERT_EVENTUALLY(TestSupport::logHas(QStringLiteral("[StationCore] Error: can`t change lock status, uninitialized cell ID!")), 2000);
    EXPECT_TRUE(TestSupport::logHas(QStringLiteral("[StationCore] Cell 8 lock (Ambiguous device)")));
    EXPECT_TRUE(TestSupport::logHas(QStringLiteral("[CellsLogic::Cell 3] Ambiguous state true")));
    core->stop();
    core->destroy();
}
