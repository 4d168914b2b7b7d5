// What the lock controller and the back-end report about the cells is what
// the workflows go by: a door standing open, a device listed in two cells or
// held by somebody, and a board answering under another board's address.

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "storage/database.h"
#include "workflows/workflow_fixture.h"

namespace {
int logCount(const QString& text)
{
    EXPECT_TRUE(TestSupport::logWritten());
    int count = 0;
    for (const QString& line : TestSupport::logLines())
        if (line.endsWith(QStringLiteral(" - ") + text))
            ++count;
    return count;
}

QString openedWithoutCommand(int number)
{
    return QStringLiteral("[CellsLogic] Cell %1 opened without a command").arg(number);
}
} // namespace

using CellReports = WorkflowTest;

// Doors opened at the cabinet by key or by force: while they stand open no
// cell behind them is chosen, and each opening is logged once.
TEST_F(CellReports, DoorsOpenedByHandAreOfferedForNeitherIssueNorReturn)
{
    start();
    for (int lock = 0; lock < 3; ++lock)
        sim.setDoor(0, lock, true);
    ASSERT_EVENTUALLY(core->cellsLogic.openCells() == (VXVector<int>{1, 2, 3}), 3000);

    // Cell 1 holds the only device, cells 2 and 3 are free.
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020\r"));
    ASSERT_EVENTUALLY(returnDone->count() == 1, 3000);
    EXPECT_EQ(messages, (QStringList{"Issue device: No free cells", "Issue device: No free cells"}));
    EXPECT_FALSE(screenSeen(*screens, Constants::asOpenCell));
    QTest::qWait(100); // ten poll periods
    EXPECT_EQ(openFramesOfAllLocks(), 0);
    ASSERT_EVENTUALLY(
        queuedOperations() == (QVector<int>{Constants::doIssueFailed, Constants::doReturnFailed}), 3000);
    EXPECT_EQ(deviceRecord(12).userId, 1);
    for (int number = 1; number <= 3; ++number)
        EXPECT_EQ(logCount(openedWithoutCommand(number)), 1) << number;

    // Closed again, the cell is offered again.
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(!core->cellsLogic.isCellOpened(1), 3000);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    EXPECT_GE(openFrames(0), 1);
    EXPECT_EQ(deviceRecord(12).userId, 4);
}

// A lock that gives way a moment after the station's command opened its door
// on that command; an opening long after the last command did not.
TEST_F(CellReports, OpeningIsLoggedOnlyWithoutARecentCommand)
{
    start();
    sim.setJammed(0, 0, true);
    core->cellsLogic.openCell(core->cellsLogic.getCellByNumber(1), true);
    ASSERT_EVENTUALLY(openFrames(0) == 1, 3000);
    sim.setDoor(0, 0, true);
    ASSERT_EVENTUALLY(core->cellsLogic.isCellOpened(1), 3000);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(!core->cellsLogic.isCellOpened(1), 3000);
    EXPECT_EQ(logCount(openedWithoutCommand(1)), 0);

    // Past twice the open give-up time (300 ms) since the command.
    QTest::qWait(700);
    sim.setDoor(0, 0, true);
    ASSERT_EVENTUALLY(core->cellsLogic.isCellOpened(1), 3000);
    QTest::qWait(400); // two door samples with the door open
    EXPECT_EQ(logCount(openedWithoutCommand(1)), 1);
    EXPECT_EQ(openFrames(0), 1);
}

// Board 2 set to board 1's address answers every query as board 1, while a
// run waits on cell 5 of board 2: its door bits never replace board 1's, and
// the fault is told once per episode.
TEST_F(CellReports, AnswerUnderAnotherBoardsAddressIsNotApplied)
{
    Options options;
    options.extraCells = QStringLiteral("4 = board = 1, lock = 0\n5 = board = 2, lock = 0\n");
    start(options);
    sim.setDoor(1, 0, true);
    ASSERT_EVENTUALLY(core->cellsLogic.isCellOpened(4), 3000);
    // As the run does: every query goes to its cell's board.
    core->cellController.setQueryBoard(2);
    QSignalSpy closed(&core->cellsLogic, &CellsLogic::cellClosed);
    const QString misnamed =
        QStringLiteral("[CellController] Board 2 answered as board 1, answer not applied");

    for (int episode = 1; episode <= 2; ++episode) {
        sim.setAnswerAs(2, 1);
        ASSERT_EVENTUALLY(logCount(misnamed) == episode, 3000);
        // Five door samples, board 2 queried every 10 ms meanwhile.
        QTest::qWait(1000);
        EXPECT_TRUE(core->cellsLogic.isCellOpened(4));
        EXPECT_TRUE(core->cellController.isOpened(1, 0));
        EXPECT_EQ(logCount(misnamed), episode);
        // Board 2 answers rightly again: its next fault is a new episode.
        sim.setAnswerAs(2, 2);
        sim.setDoor(2, 0, true);
        ASSERT_EVENTUALLY(core->cellsLogic.isCellOpened(5), 3000);
        sim.setDoor(2, 0, false);
        ASSERT_EVENTUALLY(!core->cellsLogic.isCellOpened(5), 3000);
    }
    for (const QList<QVariant>& args : closed)
        EXPECT_NE(args.at(0).toInt(), 4);
}

namespace {
// The station on the simulated lock controller, with a fake back-end whose
// download the test sets before the start.
class CellDownloads : public WorkflowTest
{
protected:
    void SetUp() override { ASSERT_TRUE(backend.start()); }

    void startMerged(const QString& extra = QString())
    {
        backend.setUsers(R"([{"id":4,"login":"anna","personNumber":"89"}])");
        backend.setPointId(0);
        Options options;
        options.extraCells = QStringLiteral("[server]\nlogin = station\npassword = secret\n"
                                            "base_url = %1\nsync_interval = 1 h\n%2")
                                 .arg(backend.baseUrl(), extra);
        start(options);
        ASSERT_EVENTUALLY(
            TestSupport::logLines().filter(QStringLiteral("[Server] Cells stat  after:")).size() == 1, 10000);
        ASSERT_EVENTUALLY(!core->server.isApplying(), 3000);
    }

    FakeBackend backend;
};
} // namespace

struct TwoCellsCase
{
    const char* name;
    bool block;
};

namespace {
class DeviceInTwoCells : public CellDownloads, public ::testing::WithParamInterface<TwoCellsCase>
{
};
} // namespace

TEST_P(DeviceInTwoCells, IsIssuedFromNeither)
{
    backend.setDevices(R"([{"id":11,"serial":"SN-0011","userId":0,"lastCharge":90}])");
    backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":11},)"
                     R"({"cellNumber":2,"id":102,"deviceId":11},{"cellNumber":3,"id":103,"deviceId":0}]})");
    startMerged(GetParam().block ? QStringLiteral("[general]\nblock_on_ambiguous = true\n") : QString());
    const CellsLogic& cells = core->cellsLogic;
    EXPECT_TRUE(cells.getCellByNumber(1).isAmbiguous());
    EXPECT_TRUE(cells.getCellByNumber(2).isAmbiguous());
    EXPECT_FALSE(cells.getCellByNumber(3).isAmbiguous());
    // Neither is taken from the next download before the grace time.
    EXPECT_TRUE(cells.getCellByNumber(1).state == CellsLogic::csChanged
                || cells.getCellByNumber(2).state == CellsLogic::csChanged);
    for (int number : {1, 2}) {
        EXPECT_EQ(cells.getCellByNumber(number).isLocked, GetParam().block) << number;
        EXPECT_EQ(cells.getCellByNumber(number).deviceId, 11) << number;
    }

    for (int run = 0; run < 2; ++run) {
        core->giveLogic.begin(Constants::asStart);
        core->cardReaded(QStringLiteral("89"));
        ASSERT_EVENTUALLY(giveDone->count() == run + 1, 3000);
    }
    EXPECT_EQ(messages, (QStringList{"Issue device: No free cells", "Issue device: No free cells"}));
    QTest::qWait(100); // ten poll periods
    EXPECT_EQ(openFramesOfAllLocks(), 0);
    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 2, 5000);
    for (const FakeBackend::Request& r : backend.requests(FakeBackend::pathOperation))
        EXPECT_EQ(r.json().object().value("operation").toInt(-1), int(Constants::doIssueFailed));
    if (GetParam().block) {
        ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathCellsLock) >= 2, 5000);
        QSet<int> blocked;
        for (const FakeBackend::Request& r : backend.requests(FakeBackend::pathCellsLock)) {
            const QJsonObject lock = r.json().array().first().toObject();
            EXPECT_EQ(lock.value("description").toString(), QStringLiteral("Ambiguous device"));
            blocked.insert(lock.value("id").toInt());
        }
        EXPECT_EQ(blocked, (QSet<int>{101, 102}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         DeviceInTwoCells,
                         ::testing::Values(TwoCellsCase{"Unblocked", false}, TwoCellsCase{"Blocked", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device moved from one cell to another in one download is in one cell.
TEST_F(CellDownloads, DeviceMovedBetweenCellsIsNoDuplicate)
{
    backend.setDevices(R"([{"id":11,"serial":"SN-0011","userId":0,"lastCharge":90}])");
    backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":11},)"
                     R"({"cellNumber":2,"id":102,"deviceId":0},{"cellNumber":3,"id":103,"deviceId":0}]})");
    startMerged();
    for (int number = 1; number <= 3; ++number)
        EXPECT_FALSE(core->cellsLogic.getCellByNumber(number).isAmbiguous()) << number;
    EXPECT_EQ(core->cellsLogic.availableDevicesInCellsCount(), 1);
}

struct HolderCase
{
    const char* name;
    int holder;
    bool issued;
};

namespace {
class DownloadedHolder : public CellDownloads, public ::testing::WithParamInterface<HolderCase>
{
};
} // namespace

// Holder ids 0 and 1 (the station) are nobody.
TEST_P(DownloadedHolder, DeviceHeldBySomebodyIsNotIssued)
{
    backend.setDevices(QStringLiteral(R"([{"id":11,"serial":"SN-0011","userId":%1,"lastCharge":90}])")
                           .arg(GetParam().holder)
                           .toUtf8());
    backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":11},)"
                     R"({"cellNumber":2,"id":102,"deviceId":0},{"cellNumber":3,"id":103,"deviceId":0}]})");
    startMerged();
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    if (GetParam().issued) {
        ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
        EXPECT_EQ(deviceRecord(11).userId, 4);
        ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 1, 5000);
        EXPECT_EQ(
            backend.requests(FakeBackend::pathOperation).first().json().object().value("operation").toInt(-1),
            int(Constants::doIssued));
        return;
    }
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_EQ(messages, QStringList{"Issue device: No free cells"});
    QTest::qWait(100); // ten poll periods
    EXPECT_EQ(openFramesOfAllLocks(), 0);
    EXPECT_EQ(deviceRecord(11).userId, GetParam().holder);
    EXPECT_EQ(core->cellsLogic.availableDevicesInCellsCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         DownloadedHolder,
                         ::testing::Values(HolderCase{"Nobody", 0, true},
                                           HolderCase{"Station", 1, true},
                                           HolderCase{"User", 7, false}),
                         [](const auto& info) { return std::string(info.param.name); });
