/*
 * Drives the station's issue workflow end to end against a simulated lock board through the shared
 * WorkflowTest fixture. Each test calls start() with chosen Options first, then begins giveLogic
 * and feeds a card read, or sets the user and cell directly. It then moves simulated doors and
 * checks the screens shown, the open frames sent, the device and cell records, and the changes
 * queued for the server. A run ends with one giveDone emission whose first argument is its
 * success. Refusals and failures end with false and a single message, while success needs the door
 * seen open and then closed.
 */
#include <QTimer>

#include "storage/database.h"
#include "ui/dialog.h"
#include "workflows/workflow_fixture.h"

using GiveDevice = WorkflowTest;

// Card "89" belongs to user 4, who is issued device 12 from cell 1, which is lock 0 of board 0
// (cell number is lock + 1). The issue is recorded as soon as the door is seen open; success is
// signalled only once it closes.
TEST_F(GiveDevice, DoorOpensThenClosesIssuesTheDevice)
{
    start();
    core->giveLogic.begin(Constants::asStart);
    EXPECT_EQ(core->activeScreen(), Constants::asIdentifyUser);
    EXPECT_EQ(core->qrMode(), Constants::qmUser);
    core->cardReaded(QStringLiteral("89"));
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);

    // The simulated lock opens on the command; the door stays open.
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    // Only lock 0 may have been commanded; the other two locks must have received no open frame.
    EXPECT_GE(openFrames(0), 1);
    EXPECT_EQ(openFrames(1) + openFrames(2), 0);
    // By the time the door is open, the database already gives device 12 to user 4, and the cell
    // no longer holds it (deviceId -1) while it is csChanging.
    EXPECT_EQ(deviceRecord(12).userId, 4);
    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(1);
    EXPECT_EQ(cell.deviceId, -1);
    EXPECT_FALSE(cell.device.isValid());
    EXPECT_EQ(cell.user.id, 4);
    EXPECT_EQ(cell.lastOperationUserId, 4);
    EXPECT_EQ(cell.state, CellsLogic::csChanging);
    EXPECT_EQ(core->counterDeviceTaken(), 1);

    QVector<QueuedChange> changes;
    // The change queue fills asynchronously, so it is polled until one entry appears; 101 is the
    // server id of cell 1.
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 1, 3000);
    EXPECT_EQ(changes[0].path, QStringLiteral("api/KalmireSync/CreateOperation"));
    EXPECT_EQ(changes[0].cell, 1);
    const QJsonObject body = changes[0].body.object();
    EXPECT_EQ(body.value("operation").toInt(-1), int(Constants::doIssued));
    EXPECT_EQ(body.value("deviceId").toInt(), 12);
    EXPECT_EQ(body.value("userId").toInt(), 4);
    EXPECT_EQ(body.value("devicePointCellId").toInt(), 101);
    EXPECT_EQ(body.value("comment").toString(), QString());
    // The run is still waiting for the door to close, so no done signal may have come yet.
    EXPECT_TRUE(giveDone->isEmpty());

    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_TRUE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssued});
    EXPECT_EQ(core->cellsLogic.counterCloseOk(), 1);
    EXPECT_TRUE(returnDone->isEmpty());
}

// With silentBoards the board never answers, yet the lock still carries out the open command.
// Because openStates() has no entry for board 0, the run stays on asOpenCell even though the door
// is physically open.
TEST_F(GiveDevice, BoardThatFirstAnswersAfterTheOpenCommandStillIssues)
{
    Options options;
    options.silentBoards = true;
    options.maxTryOpenCell = QStringLiteral("3 s");
    start(options);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    // The lock carries out the command; the board has never answered.
    ASSERT_EVENTUALLY(sim.isDoorOpen(0, 0), 3000);
    EXPECT_FALSE(core->cellController.openStates().contains(0));
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);

    // After dropAnswers(0) the station sees the door that already stands open, and the run
    // proceeds exactly as a normal issue.
    sim.dropAnswers(0);
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    EXPECT_EQ(deviceRecord(12).userId, 4);
    EXPECT_EQ(core->cellsLogic.getCellByNumber(1).deviceId, -1);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_TRUE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});
    ASSERT_EVENTUALLY(queuedOperations() == QVector<int>{Constants::doIssued}, 3000);
}

// The run gives up on a door whose command never left the station: the door
// found standing open when the link comes back was not opened by the station
// and is no late opening of that run.
TEST_F(GiveDevice, OpenGivenUpWhileTheLinkIsDownLeavesTheDoorItsStartingState)
{
    // With the link down no frame reaches the board, so the 1 s give-up ends the run with "Open
    // cell error".
    Options options;
    options.linkDown = true;
    options.maxTryOpenCell = QStringLiteral("1 s");
    start(options);
    QSignalSpy opened(&core->cellsLogic, &CellsLogic::cellOpened);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 5000);
    EXPECT_EQ(messages, QStringList{"Issue device: Open cell error"});

    // The door is opened by hand and the link restored. The station notices the cell open but must
    // not treat it as this run's opening: no cellOpened signal, no late-opening log, no open
    // frame, and device 12 stays in cell 1 owned by user 1.
    sim.setDoor(0, 0, true);
    sim.setAccepting(true);
    ASSERT_EVENTUALLY(core->cellsLogic.getCellByNumber(1).opened, 3000);
    QTest::qWait(400); // two door samples more
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(opened.count(), 0);
    EXPECT_FALSE(TestSupport::logHas(QStringLiteral("[Issue device] Cell 1 opened after the open timeout")));
    EXPECT_EQ(openFrames(0), 0);
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssueFailed});
    EXPECT_EQ(core->cellsLogic.getCellByNumber(1).deviceId, 12);
    EXPECT_EQ(deviceRecord(12).userId, 1);
}

// A jammed lock with a 100 ms repeat and a 305 ms give-up; blockOnOpenTimeout makes the give-up
// also lock the cell on the server.
TEST_F(GiveDevice, DoorThatNeverOpensIsGivenUpAndBlocked)
{
    Options options;
    options.reopenCell = QStringLiteral("100 ms");
    options.maxTryOpenCell = QStringLiteral("305 ms");
    options.blockOnOpenTimeout = true;
    start(options);
    sim.setJammed(0, 0, true);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    const qint64 gaveUpUs = LockSimulator::nowUs();
    EXPECT_FALSE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Open cell error"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);

    // The first command and the repeats at 100 and 200 ms; the repeat due
    // at 300 ms, next to the give-up, sends nothing.
    const int opens = openFrames(0);
    EXPECT_GE(opens, 2);
    EXPECT_LE(opens, 3);
    // Every open frame predates the give-up, and the count stays the same afterwards, so repeats
    // stop together with the run.
    EXPECT_LT(lastOpenFrameUs(0), gaveUpUs);
    QTest::qWait(300); // three repeat periods
    EXPECT_EQ(openFrames(0), opens);

    QVector<QueuedChange> changes;
    // Order matters here: the lock-status change for cell 101 comes first, then the failed-issue
    // record carrying the message as its comment and device 12.
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 2, 3000);
    EXPECT_EQ(changes[0].path, QStringLiteral("api/KalmireSync/SetCellsLockStatus"));
    EXPECT_EQ(changes[0].body.toJson(QJsonDocument::Compact),
              QByteArray(R"([{"description":"Open timeout","id":101,"isLocked":true}])"));
    EXPECT_EQ(changes[1].operation(), int(Constants::doIssueFailed));
    EXPECT_EQ(changes[1].comment(), QStringLiteral("Open cell error"));
    EXPECT_EQ(changes[1].body.object().value("deviceId").toInt(), 12);
    EXPECT_TRUE(core->cellsLogic.getCellByNumber(1).isLocked);
    EXPECT_EQ(deviceRecord(12).userId, 1);
    EXPECT_EQ(core->cellsLogic.getCellByNumber(1).deviceId, 12);
    EXPECT_EQ(core->cellsLogic.counterOpenFail(), 1);
}

// The jammed door opens only after the default give-up. That late opening is logged, but it queues
// no issue and leaves the device's owner and cell as they were.
TEST_F(GiveDevice, OpeningAfterTheGiveUpRecordsNoIssue)
{
    start();
    sim.setJammed(0, 0, true);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);

    sim.setDoor(0, 0, true);
    ASSERT_EVENTUALLY(
        TestSupport::logHas(QStringLiteral("[Issue device] Cell 1 opened after the open timeout")), 3000);
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssueFailed});
    EXPECT_EQ(deviceRecord(12).userId, 1);
    EXPECT_EQ(core->cellsLogic.getCellByNumber(1).deviceId, 12);
    EXPECT_EQ(giveDone->count(), 1);
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
}

// maxReturnDevice is the time allowed for the door to close after opening; blockOnCloseTimeout
// locks the cell when it runs out.
TEST_F(GiveDevice, DoorThatNeverClosesTimesOutAfterTheIssue)
{
    Options options;
    options.maxReturnDevice = QStringLiteral("300 ms");
    options.blockOnCloseTimeout = true;
    start(options);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_FALSE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Close cell timeout"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    // The issue recorded at opening is not undone: the queue holds it, then a lock change with
    // "Close timeout", then the close-timeout record for device 12 with an empty comment.
    EXPECT_EQ(queuedOperations(), (QVector<int>{Constants::doIssued, Constants::doCloseTimeout}));
    const QVector<QueuedChange> changes = queuedChanges();
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[1].path, QStringLiteral("api/KalmireSync/SetCellsLockStatus"));
    EXPECT_TRUE(changes[1].body.toJson().contains("Close timeout"));
    EXPECT_EQ(changes[2].comment(), QString());
    EXPECT_EQ(changes[2].body.object().value("deviceId").toInt(), 12);
    // The issue stands.
    EXPECT_EQ(deviceRecord(12).userId, 4);
    EXPECT_TRUE(core->cellsLogic.getCellByNumber(1).isLocked);
    EXPECT_EQ(core->cellsLogic.counterCloseFail(), 1);
}

// messageLifetime keeps the timeout dialog up long enough for the door to be closed while it
// shows. That close must turn neither into a success nor into a second message.
TEST_F(GiveDevice, DoorClosingDuringTheTimeoutMessageIsNoSuccess)
{
    Options options;
    options.maxReturnDevice = QStringLiteral("300 ms");
    options.messageLifetime = QStringLiteral("2 s");
    start(options);
    // Inside the message's loop: close the door, wait until the cell model
    // has seen it closed, then answer. Every text the dialog shows is kept,
    // a message opened inside this one too.
    QStringList shown;
    bool doorClosed = false;
    bool answered = false;
    QTimer probe;
    // The probe fires every 5 ms and records each distinct text the dialog shows. On its first
    // tick with the dialog visible it closes the door; on a later tick, once cellsLogic sees the
    // cell closed, it answers.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (core->dialog->isHidden())
            return;
        const QString text = core->dialog->labelString->text();
        if (shown.isEmpty() || shown.last() != text)
            shown.append(text);
        if (!doorClosed) {
            doorClosed = true;
            sim.setDoor(0, 0, false);
        } else if (!answered && !core->cellsLogic.isCellOpened(1)) {
            answered = true;
            // Using the dialog as the context object drops this single shot if the dialog is
            // destroyed first.
            QTimer::singleShot(50, core->dialog, [this] { core->dialog->done(1); });
        }
    });
    probe.start(5);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(giveDone->count() == 1, 5000);
    EXPECT_FALSE(core->cellsLogic.isCellOpened(1));
    QTest::qWait(100); // nothing more comes of the close
    EXPECT_EQ(shown, QStringList{"Close cell timeout"});
    EXPECT_EQ(giveDone->count(), 1);
    EXPECT_FALSE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(core->cellsLogic.counterCloseOk(), 0);
    EXPECT_EQ(queuedOperations(), (QVector<int>{Constants::doIssued, Constants::doCloseTimeout}));
}

// The active screen is set to asAdministration before begin, so the run returns there. The user
// and cell are given directly instead of through a card read.
TEST_F(GiveDevice, AdministrationRunOpensTheChosenCellAndEndsOnItsScreen)
{
    start();
    core->setActiveScreen(Constants::asAdministration);
    core->giveLogic.begin(Constants::asAdministration);
    core->giveLogic.setUser(Database::instance()->userByID(4));
    core->giveLogic.giveDevice(core->cellsLogic.getCellByNumber(1));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    EXPECT_EQ(deviceRecord(12).userId, 4);
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssued});
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_TRUE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(core->activeScreen(), Constants::asAdministration);
}

// With device 12's lastCharge lowered to 10, cell 1 offers nothing to issue. The run ends
// synchronously, hence ASSERT_EQ without waiting, before any open screen or frame.
TEST_F(GiveDevice, NoChargedDeviceEndsAtOnceWithoutOpening)
{
    start();
    DatabaseStructs::Device flat = device12();
    flat.lastCharge = 10;
    putDevice(1, flat);
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EQ(giveDone->count(), 1);
    EXPECT_FALSE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: No free cells"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    EXPECT_FALSE(screenSeen(*screens, Constants::asOpenCell));
    QVector<QueuedChange> changes;
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 1, 3000);
    // The failure record names no cell and no device (both -1) but still carries user 4.
    EXPECT_EQ(changes[0].operation(), int(Constants::doIssueFailed));
    EXPECT_EQ(changes[0].comment(), QStringLiteral("No free cells"));
    EXPECT_EQ(changes[0].cell, -1);
    EXPECT_EQ(changes[0].body.object().value("deviceId").toInt(), -1);
    EXPECT_EQ(changes[0].body.object().value("userId").toInt(), 4);
    QTest::qWait(100); // ten poll periods
    EXPECT_EQ(openFrames(0) + openFrames(1) + openFrames(2), 0);
}

// One refusal per row: the card read and the exact message the run must show.
struct RefusedCase
{
    const char* name;
    const char* card;
    const char* message;
};
class GiveDeviceRefused : public WorkflowTest, public ::testing::WithParamInterface<RefusedCase>
{
};

// A refused card ends the run at once and resets the reader mode to qmNone. It commands no door
// and queues nothing, even after ten poll periods.
TEST_P(GiveDeviceRefused, EndsTheRunQueuingNothing)
{
    start();
    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QString::fromLatin1(GetParam().card));
    ASSERT_EQ(giveDone->count(), 1);
    EXPECT_FALSE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{QString::fromLatin1(GetParam().message)});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    EXPECT_EQ(core->qrMode(), Constants::qmNone);
    // The log line is the message with its prefix rewritten, e.g. "Issue device: User is blocked"
    // becomes "[Issue device] User is blocked".
    ASSERT_EVENTUALLY(
        TestSupport::logHas(
            QString::fromLatin1(GetParam().message).replace("Issue device: ", "[Issue device] ")),
        2000);
    QTest::qWait(100); // ten poll periods
    EXPECT_TRUE(queuedChanges().isEmpty());
    EXPECT_EQ(openFrames(0), 0);
}

// Each row's name becomes the test name suffix, e.g. EndsTheRunQueuingNothing/BlockedUser.
INSTANTIATE_TEST_SUITE_P(Table,
                         GiveDeviceRefused,
                         ::testing::Values(RefusedCase{"BlockedUser", "77", "Issue device: User is blocked"},
                                           RefusedCase{"UnknownCard", "999", "Issue device: Invalid user"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The administration page runs an issue for the administrator: no login,
// the cell chosen on the page. Cards and codes read during the run belong
// to nobody.
TEST_F(GiveDevice, AdministratorsIssueIgnoresCardsOnceTheCellIsChosen)
{
    start();
    core->giveLogic.begin(Constants::asAdministration);
    core->giveLogic.setUser(Database::instance()->userByID(4));
    core->giveLogic.giveDevice(core->cellsLogic.getCellByNumber(1));
    // Choosing the cell moves straight to asOpenCell with reading off, so no login step is left.
    EXPECT_EQ(core->qrMode(), Constants::qmNone);
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);
    // Card reads are fed both while opening and while waiting for the close. They must show no
    // message and must not end the run.
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    core->cardReaded(QStringLiteral("89"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(giveDone->isEmpty());

    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_TRUE(giveDone->at(0).at(0).toBool());
    EXPECT_EQ(core->activeScreen(), Constants::asAdministration);
    EXPECT_EQ(queuedOperations(), QVector<int>{Constants::doIssued});
}
