/*
 * Drives the device-return workflow end to end against the lock simulator set up by WorkflowTest,
 * which seeds user 4 with card 89, device 12 in cell 1, and device 20 held by user 4. Each test
 * begins a return, identifies the user by card or login code and the device by its serial, then
 * checks the screens, dialog messages, cell records, database and rows queued for the server. Door
 * state comes from the simulator: a commanded door opens by itself unless it is jammed, and only
 * sim.setDoor closes it. Tests therefore jam locks or leave doors open to reach the timeout paths.
 */
#include "readers/cryptography.h"
#include "storage/database.h"
#include "support/dialog_answer.h"
#include "workflows/workflow_fixture.h"

using ReturnDevice = WorkflowTest;

namespace {
// The free cell the return chose: the one whose door was commanded open.
int commandedLock(const LockSimulator& sim)
{
    // Close commands are logged with lock 0 and open false, so only open commands count, and the
    // first one wins.
    for (const LockSimulator::Frame& frame : sim.frames())
        if (frame.open)
            return frame.lock;
    // -1 means the simulator has seen no open command yet; the eventually-wait in the opening test
    // relies on this.
    return -1;
}
} // namespace

struct IdentifyCase
{
    const char* name;
    bool scan; // the sticker on the scanner, or a pick from the serial search
};
// Runs the return test once per IdentifyCase; the name generator at instantiation turns each
// case's name into the test's suffix.
class ReturnDeviceIdentified : public WorkflowTest, public ::testing::WithParamInterface<IdentifyCase>
{
};

TEST_P(ReturnDeviceIdentified, PutsTheDeviceInAFreeCell)
{
    start();
    core->returnLogic.begin(Constants::asStart);
    // Card 89 belongs to user 4, so the return moves on to asking for the device and switches the
    // scanner to device codes.
    core->cardReaded(QStringLiteral("89"));
    EXPECT_EQ(core->activeScreen(), Constants::asIdentifyDevice);
    EXPECT_EQ(core->qrMode(), Constants::qmDevice);
    // Both paths must reach the open-cell screen at once, with no waiting.
    if (GetParam().scan)
        core->barCodeReaded(QByteArray("SN-0020\r"));
    else
        Q_EMIT core->deviceDetected(Database::instance()->deviceBySerial(QStringLiteral("SN-0020")));
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);
    EXPECT_EQ(core->qrMode(), Constants::qmNone);

    // The simulator opens the commanded door on its own, which moves the return on to the
    // close-cell screen.
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    const int lock = commandedLock(sim);
    ASSERT_TRUE(lock == 1 || lock == 2) << lock; // cell 1 holds a device
    // The fixture's config numbers locks from 0, so lock 1 is cell 2 and lock 2 is cell 3.
    const int number = lock + 1;
    // The holder is cleared when the door opens, before it closes.
    EXPECT_EQ(deviceRecord(20).userId, 0);
    // The cell's own copies of the device and the user are filled along with the id, and a single
    // record of the device means it is not ambiguous.
    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(number);
    EXPECT_EQ(cell.deviceId, 20);
    EXPECT_EQ(cell.device.id, 20);
    EXPECT_EQ(cell.user.id, 4);
    EXPECT_FALSE(cell.isAmbiguous());
    EXPECT_EQ(core->counterDeviceReturned(), 1);

    QVector<QueuedChange> changes;
    // Exactly one server change is expected: the return operation, tied to the chosen cell.
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 1, 3000);
    EXPECT_EQ(changes[0].cell, number);
    const QJsonObject body = changes[0].body.object();
    EXPECT_EQ(body.value("operation").toInt(-1), int(Constants::doReturned));
    EXPECT_EQ(body.value("deviceId").toInt(), 20);
    EXPECT_EQ(body.value("userId").toInt(), 4);
    // The fixture sets each cell's devicePointCellId to 100 plus its number, so cell 3 gives 103.
    EXPECT_EQ(body.value("devicePointCellId").toInt(), 100 + number);
    EXPECT_EQ(body.value("comment").toString(), QString());

    // Closing the door completes the return: done(true) follows and the station goes back to
    // start.
    sim.setDoor(0, lock, false);
    ASSERT_EVENTUALLY(returnDone->count() == 1, 3000);
    EXPECT_TRUE(returnDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    // A return must not make the give workflow report anything.
    EXPECT_TRUE(giveDone->isEmpty());
}

// The last argument names each instance after its case, such as ByScannedSerial.
INSTANTIATE_TEST_SUITE_P(Table,
                         ReturnDeviceIdentified,
                         ::testing::Values(IdentifyCase{"ByScannedSerial", true},
                                           IdentifyCase{"BySerialSearch", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReturnDevice, UnknownStickerKeepsWaitingForTheDevice)
{
    // Long enough for the answer to come first on a slow run.
    Options options;
    options.messageLifetime = QStringLiteral("500 ms");
    start(options);
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    {
        // DialogAnswer clicks OK on the error dialog that the unknown serial raises during
        // barCodeReaded; answered records that the dialog came up.
        DialogAnswer answer(core->dialog, DialogAnswer::clickOk());
        core->barCodeReaded(QByteArray("SN-9999"));
        EXPECT_TRUE(answer.answered);
    }
    EXPECT_EQ(messages, QStringList{"Device scan: Device not found!"});
    QTest::qWait(700); // past the message's lifetime: the answered message leaves the screen as it is
    EXPECT_EQ(core->activeScreen(), Constants::asIdentifyDevice);
    EXPECT_EQ(core->qrMode(), Constants::qmDevice);
    // The return stays active and sends no done signal, so the user can scan again.
    EXPECT_TRUE(core->returnLogic.isActive());
    EXPECT_TRUE(returnDone->isEmpty());
    // The right sticker still works.
    core->barCodeReaded(QByteArray("SN-0020"));
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);
}

// A scanner that reads one login code twice in quick succession: one
// identification, and the copy is not looked up as the device's sticker.
TEST_F(ReturnDevice, CodeReadTwiceIsOneIdentification)
{
    start();
    core->returnLogic.begin(Constants::asStart);
    // The login code for anna identifies user 4, just as card 89 does; the trailing carriage
    // return is part of the scanned text.
    const QByteArray code = qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("pw")) + "\r";
    core->barCodeReaded(code);
    ASSERT_EQ(core->activeScreen(), Constants::asIdentifyDevice);
    {
        DialogAnswer answer(core->dialog, DialogAnswer::clickOk());
        // The repeated code must raise no dialog, so answered stays false and no message is
        // recorded.
        core->barCodeReaded(code);
        EXPECT_FALSE(answer.answered);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(core->activeScreen(), Constants::asIdentifyDevice);
    // The identify screen is still waiting, so the real sticker works after the repeat.
    core->barCodeReaded(QByteArray("SN-0020"));
    EXPECT_EQ(core->activeScreen(), Constants::asOpenCell);
}

TEST_F(ReturnDevice, NoFreeCellEndsWithoutOpening)
{
    Options options;
    // Empty, but beyond the reach of protocol v1.7: its door cannot open.
    options.extraCells = QStringLiteral("4 = board = 16, lock = 0\n");
    start(options);
    // With device 12 in cell 1, cell 2 locked, cell 3 in service and cell 4 out of reach, no cell
    // can take the device.
    core->cellsLogic.cells[2].isLocked = true;
    core->cellsLogic.cells[3].service = true;
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020"));
    // The failure is reported at once, inside barCodeReaded, so no eventually-wait is needed.
    ASSERT_EQ(returnDone->count(), 1);
    EXPECT_FALSE(returnDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: No free cells"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    // The open-cell screen is never requested along the way.
    for (const QList<QVariant>& args : *screens)
        EXPECT_NE(args.at(0).toInt(), int(Constants::asOpenCell));
    QVector<QueuedChange> changes;
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 1, 3000);
    EXPECT_EQ(changes[0].operation(), int(Constants::doReturnFailed));
    EXPECT_EQ(changes[0].comment(), QStringLiteral("No free cells"));
    EXPECT_EQ(changes[0].body.object().value("deviceId").toInt(), 20);
    // A failed return leaves device 20 with user 4.
    EXPECT_EQ(deviceRecord(20).userId, 4);
    QTest::qWait(100); // ten poll periods
    // No open command reached any lock on board 0.
    EXPECT_EQ(openFrames(0) + openFrames(1) + openFrames(2), 0);
}

TEST_F(ReturnDevice, DeviceAlsoInAnotherCellIsADuplicateReturn)
{
    start();
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0012")); // still recorded in cell 1
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    // The chosen cell cannot be cell 1, which is occupied.
    const int number = commandedLock(sim) + 1;
    ASSERT_NE(number, 1);
    // Device 12 is now recorded in two cells, so both are marked ambiguous and the operation
    // carries the comment Duplicate return.
    EXPECT_TRUE(core->cellsLogic.getCellByNumber(number).isAmbiguous());
    EXPECT_TRUE(core->cellsLogic.getCellByNumber(1).isAmbiguous());
    QVector<QueuedChange> changes;
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 1, 3000);
    EXPECT_EQ(changes[0].operation(), int(Constants::doReturned));
    EXPECT_EQ(changes[0].comment(), QStringLiteral("Duplicate return"));
    EXPECT_EQ(changes[0].cell, number);
}

TEST_F(ReturnDevice, RecordChangedWhileOpeningIsNotOverwritten)
{
    start();
    // Jamming both free locks keeps the commanded door shut, which holds the return in its opening
    // phase.
    sim.setJammed(0, 1, true);
    sim.setJammed(0, 2, true);
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020"));
    // Wait until the open command reaches the simulator before changing the record.
    ASSERT_EVENTUALLY(commandedLock(sim) >= 0, 3000);
    const int lock = commandedLock(sim);

    // A sync replaces the record while the door is being opened.
    DatabaseStructs::Device synced = device20();
    synced.name = QStringLiteral("Scanner 20");
    synced.lastCharge = 55;
    // addDevice replaces device 20's stored record with a new name and charge.
    Database::instance()->addDevice(synced);

    // Opening the door by hand lets the return go on.
    sim.setDoor(0, lock, true);
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    // The return may clear only the holder: the synced name and charge must survive, both in the
    // database and in the cell's copy.
    const DatabaseStructs::Device stored = deviceRecord(20);
    EXPECT_EQ(stored.name, QStringLiteral("Scanner 20"));
    EXPECT_EQ(stored.lastCharge, 55);
    EXPECT_EQ(stored.userId, 0);
    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(lock + 1);
    EXPECT_EQ(cell.device.name, QStringLiteral("Scanner 20"));
    EXPECT_EQ(cell.device.lastCharge, 55);
}

TEST_F(ReturnDevice, DoorThatNeverOpensIsGivenUpAndBlocked)
{
    Options options;
    // With blocking on, a cell whose door fails to open is locked and reported to the server.
    options.blockOnOpenTimeout = true;
    start(options);
    // Both free doors jam, so whichever cell is chosen never opens.
    sim.setJammed(0, 1, true);
    sim.setJammed(0, 2, true);
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020"));
    // The give-up comes from the open timeout, so no close-cell screen is ever shown.
    ASSERT_EVENTUALLY(returnDone->count() == 1, 3000);
    EXPECT_FALSE(returnDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Open cell error"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    EXPECT_FALSE(screenSeen(*screens, Constants::asCloseCell));
    const int lock = commandedLock(sim);
    ASSERT_TRUE(lock == 1 || lock == 2) << lock;
    const int number = lock + 1;

    QVector<QueuedChange> changes;
    // The lock status is queued first, then the failed return operation.
    ASSERT_EVENTUALLY((changes = queuedChanges()).size() == 2, 3000);
    EXPECT_EQ(changes[0].path, QStringLiteral("api/KalmireSync/SetCellsLockStatus"));
    // The id is the cell's devicePointCellId, so cell 2 gives 102.
    EXPECT_EQ(changes[0].body.toJson(QJsonDocument::Compact),
              QStringLiteral(R"([{"description":"Open timeout","id":%1,"isLocked":true}])")
                  .arg(100 + number)
                  .toUtf8());
    EXPECT_EQ(changes[1].operation(), int(Constants::doReturnFailed));
    EXPECT_EQ(changes[1].comment(), QStringLiteral("Open cell error"));
    EXPECT_EQ(changes[1].cell, number);
    EXPECT_EQ(changes[1].body.object().value("deviceId").toInt(), 20);
    // Nothing of the return stands: the user still holds the device.
    EXPECT_EQ(deviceRecord(20).userId, 4);
    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(number);
    EXPECT_TRUE(cell.isLocked);
    // The cell is left locked and without a device, and only the open-failure counter records the
    // attempt.
    EXPECT_EQ(cell.deviceId, -1);
    EXPECT_EQ(core->counterDeviceReturned(), 0);
    EXPECT_EQ(core->cellsLogic.counterOpenFail(), 1);
    // The workflow logs the timeout together with the cell number.
    ASSERT_EVENTUALLY(
        TestSupport::logHas(QStringLiteral("[ReturnDeviceLogic] Open cell %1 timeout").arg(number)), 2000);
}

TEST_F(ReturnDevice, DoorThatNeverClosesTimesOutAfterTheReturn)
{
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s"); // the door opens: no give-up on a slow run
    // A short return limit makes the wait for the door to close expire quickly.
    options.maxReturnDevice = QStringLiteral("300 ms");
    options.blockOnCloseTimeout = true;
    start(options);
    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020"));
    ASSERT_EVENTUALLY(returnDone->count() == 1, 3000);
    EXPECT_FALSE(returnDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Close cell timeout"});
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    // Unlike the open timeout, this run reaches the close-cell screen before it times out.
    EXPECT_TRUE(screenSeen(*screens, Constants::asCloseCell));
    const int number = commandedLock(sim) + 1;
    ASSERT_TRUE(number == 2 || number == 3) << number;
    // Nobody closed the door, so the cell still reads as open.
    EXPECT_TRUE(core->cellsLogic.isCellOpened(number));

    // Two operations are queued in order: the return itself, then the close timeout.
    EXPECT_EQ(queuedOperations(), (QVector<int>{Constants::doReturned, Constants::doCloseTimeout}));
    const QVector<QueuedChange> changes = queuedChanges();
    // There are three changes: the return, the lock status of the blocked cell, and the
    // close-timeout operation, which carries no comment.
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[1].path, QStringLiteral("api/KalmireSync/SetCellsLockStatus"));
    EXPECT_TRUE(changes[1].body.toJson().contains("Close timeout"));
    EXPECT_EQ(changes[2].comment(), QString());
    EXPECT_EQ(changes[2].cell, number);
    EXPECT_EQ(changes[2].body.object().value("deviceId").toInt(), 20);
    // The return stands: the device is in the cell and no longer the user's.
    EXPECT_EQ(deviceRecord(20).userId, 0);
    const CellsLogic::Cell cell = core->cellsLogic.getCellByNumber(number);
    EXPECT_EQ(cell.deviceId, 20);
    EXPECT_TRUE(cell.isLocked);
    // The close is counted as a failure and never as a success.
    EXPECT_EQ(core->cellsLogic.counterCloseFail(), 1);
    EXPECT_EQ(core->cellsLogic.counterCloseOk(), 0);
    ASSERT_EVENTUALLY(
        TestSupport::logHas(QStringLiteral("[ReturnDeviceLogic] Close cell %1 timeout").arg(number)), 2000);
}
