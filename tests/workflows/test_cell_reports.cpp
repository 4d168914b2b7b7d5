// What the lock controller reports about the cells is what the workflows go
// by: a door standing open is offered to nobody.

#include <gtest/gtest.h>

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
    ASSERT_EVENTUALLY(queuedOperations() == (QVector<int>{Constants::doIssueFailed, Constants::doReturnFailed}),
                      3000);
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
