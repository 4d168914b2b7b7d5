// The controller against the simulator over real links: a pseudo-terminal
// and loopback TCP, in both protocols.

#include <memory>

#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cells/cellcontroller.h"
#include "core/core.h"
#include "lock_simulator.h"
#include "support/test_support.h"

using TestSupport::logHas;
using Frame = LockSimulator::Frame;

// One parameter of the OverEachLink suite: the name becomes the test-name suffix through the
// naming lambda, tcp chooses listenTcp over listenPty, and protocol picks both the simulator's
// framing and the string passed to CellController::init.
struct Link
{
    const char* name;
    bool tcp;
    LockSimulator::Protocol protocol;
};

namespace {
// Used times five in the timing checks: with a 200 ms pacing the second command must come at least
// 200000 - 50000 = 150000 µs after the first, and a query within 150000 - 50000 = 100000 µs of a
// command fails.
const qint64 toleranceUs = 10000; // link and scheduling jitter on arrival times

// Keeps the simulator's recorded frames of one kind in the order recorded: open commands when open
// is true, board queries when false.
QVector<Frame> framesOf(const LockSimulator& sim, bool open)
{
    QVector<Frame> result;
    for (const Frame& frame : sim.frames())
        if (frame.open == open)
            result.append(frame);
    return result;
}

// Matches a part anywhere in any log line, for messages whose tail varies, such as the reason
// after "Disconnected (" or the duration after "waited".
bool logContains(const QString& part)
{
    for (const QString& line : TestSupport::logLines())
        if (line.contains(part))
            return true;
    return false;
}

// Writes the four bounds, given in milliseconds, into the hub singleton's timeouts. Tests call it
// before connecting or mid-test to tighten the pacing, the post-command silence, the give-up time
// for a command and the delay between reconnects.
void setTimeouts(int minIntervalMs, int silenceMs, int maxTryMs, int reconnectMs)
{
    StationCore::Timeouts& t = StationCore::instance()->timeouts;
    t.open_cell_min_interval = VXSystemTime::fromMSec(minIntervalMs);
    t.open_silence = VXSystemTime::fromMSec(silenceMs);
    t.max_try_open_cell = VXSystemTime::fromMSec(maxTryMs);
    t.reconnect_delay = VXSystemTime::fromMSec(reconnectMs);
}

// Each test builds its own simulator and controller; SetUp gives defaults of 100 ms pacing, 60 ms
// silence, 4 s give-up and 50 ms reconnect delay.
class Controller : public ::testing::Test
{
protected:
    void SetUp() override { setTimeouts(100, 60, 4000, 50); }
    void TearDown() override
    {
        controller.reset(); // before the simulator it talks to
        sim.reset();
    }

    // Starts a simulator on a pseudo-terminal or a loopback TCP port and points a fresh controller
    // at the returned path; accepting false makes the simulator refuse connections so the retry
    // path is exercised. Both boards 3 and 5 are polled unless a test sets others.
    void connect(bool tcp, LockSimulator::Protocol protocol, bool accepting = true)
    {
        sim = std::make_unique<LockSimulator>(protocol);
        path = tcp ? sim->listenTcp() : sim->listenPty();
        ASSERT_FALSE(path.isEmpty());
        if (!accepting)
            sim->setAccepting(false);
        controller = std::make_unique<CellController>();
        controller->init(protocol == LockSimulator::Protocol::V1_7 ? QStringLiteral("v1.7")
                                                                   : QStringLiteral("v4.0"));
        controller->open(path);
        controller->setBoards({3, 5});
    }
    // A 20 ms poll period: the waits of 200 and 300 ms in the tests are counted in these periods.
    void start() { controller->start(VXSystemTime::fromMSec(20)); }

    std::unique_ptr<LockSimulator> sim;
    std::unique_ptr<CellController> controller;
    QString path;
};

// Each TEST_P below runs once for each of the four links, already connected and accepting when the
// test body starts.
class OverEachLink : public Controller, public ::testing::WithParamInterface<Link>
{
protected:
    void SetUp() override
    {
        Controller::SetUp();
        connect(GetParam().tcp, GetParam().protocol);
    }
};
} // namespace

// With boards {3, 5}, the queries are expected to alternate 5, 3, 5, 3, and no open command may
// appear since nothing was unlocked.
TEST_P(OverEachLink, QueriesFollowTheBoardsInRotation)
{
    // A query written before a TCP link is up is lost, and the rotation
    // would seem to start on the second board.
    ASSERT_EVENTUALLY(controller->isConnected(), 3000);
    start();
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 4, 3000);
    const QVector<Frame> queries = framesOf(*sim, false);
    EXPECT_EQ(queries.at(0).board, 5);
    EXPECT_EQ(queries.at(1).board, 3);
    EXPECT_EQ(queries.at(2).board, 5);
    EXPECT_EQ(queries.at(3).board, 3);
    EXPECT_TRUE(framesOf(*sim, true).isEmpty());
    // The counters follow the frames on the poll and reader threads.
    ASSERT_EVENTUALLY(controller->counterRequests() >= 4, 3000);
    ASSERT_EVENTUALLY(controller->counterAnswers() >= 4, 3000);
    EXPECT_TRUE(controller->isConnected());
}

// Two doors on different boards are opened in the simulator and must show up in the controller's
// map, which holds a 32-entry vector per polled board.
TEST_P(OverEachLink, DoorStatesReachTheOpenStateMap)
{
    start();
    sim->setDoor(5, 2, true);
    sim->setDoor(3, 31, true);
    ASSERT_EVENTUALLY(controller->isOpened(5, 2) && controller->isOpened(3, 31), 3000);
    const VXMap<int, VXVector<bool>> states = controller->openStates();
    // The keys come back in ascending order, matching the boards set in connect.
    EXPECT_EQ(states.keys(), (QList<int>{3, 5}));
    EXPECT_EQ(states.value(5).size(), 32);
    EXPECT_EQ(states.value(5).count(true), 1);
    // Lock 32 is in range but closed, and board 4 is not polled at all: all three read as closed.
    EXPECT_FALSE(controller->isOpened(5, 1));
    EXPECT_FALSE(controller->isOpened(5, 32));
    EXPECT_FALSE(controller->isOpened(4, 2));

    sim->setDoor(5, 2, false);
    ASSERT_EVENTUALLY(!controller->isOpened(5, 2), 3000);
    EXPECT_TRUE(controller->isOpened(3, 31));
    // After clean answers the link is expected to rate at least average.
    EXPECT_GE(controller->receiveQuality(), VXDiagnostics::qAverage);
}

// The third unlock repeats a queued lock, so exactly two commands must reach the simulator.
TEST_P(OverEachLink, OpenCommandsArePacedAndFollowedBySilence)
{
    // Wide margins: the simulator stamps frames as it reads them, so a
    // starved simulator thread would bring two frames closer together.
    setTimeouts(200, 150, 4000, 50);
    controller->unlock(3, 1);
    controller->unlock(3, 2);
    controller->unlock(3, 1); // already queued: not a second command
    start();
    ASSERT_EVENTUALLY(controller->isOpened(3, 1) && controller->isOpened(3, 2), 3000);
    // Let queries resume after the second command.
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 2, 3000);

    // The commands keep the order they were asked in.
    const QVector<Frame> opens = framesOf(*sim, true);
    ASSERT_EQ(opens.size(), 2);
    EXPECT_EQ(opens.at(0).lock, 1);
    EXPECT_EQ(opens.at(1).lock, 2);
    EXPECT_EQ(opens.at(0).board, 3);
    // The simulator stamps a frame when it reads it: a late read of the
    // first brings the two closer, never by a whole pacing interval.
    EXPECT_GE(opens.at(1).atUs - opens.at(0).atUs, 200000 - 5 * toleranceUs);
    // Every query is checked against every command: none may fall inside the silence that follows
    // a command, less the jitter margin.
    for (const Frame& frame : sim->frames()) {
        if (frame.open)
            continue;
        for (const Frame& open : opens)
            EXPECT_FALSE(frame.atUs > open.atUs && frame.atUs - open.atUs < 150000 - 5 * toleranceUs)
                << "query " << (frame.atUs - open.atUs) / 1000 << " ms after a command";
    }
    EXPECT_TRUE(sim->isDoorOpen(3, 1));
    // The repeated unlock is not counted as a command either.
    EXPECT_EQ(controller->counterCommands(), 2);
}

// Board 7 is not in the board list, yet forcing it sends every query there.
TEST_P(OverEachLink, ForcedBoardTakesEveryQueryUntilReset)
{
    controller->setQueryBoard(7);
    start();
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 5, 3000);
    for (const Frame& frame : framesOf(*sim, false))
        EXPECT_EQ(frame.board, 7);
    // After the reset, the first recorded query may still be one already on its way to board 7, so
    // the check starts from the second.
    controller->resetQueryBoard();
    sim->clearFrames();
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 3, 3000);
    const QVector<Frame> queries = framesOf(*sim, false);
    for (int i = 1; i < queries.size(); ++i)
        EXPECT_NE(queries.at(i).board, 7);
}

// The simulator takes the command but keeps the door shut; the test then waits for four more
// answers so the controller has had several reports after the command.
TEST_P(OverEachLink, JammedDoorStaysClosed)
{
    sim->setJammed(5, 4, true);
    controller->unlock(5, 4);
    start();
    ASSERT_EVENTUALLY(framesOf(*sim, true).size() == 1, 3000);
    const int answers = controller->counterAnswers();
    // Several reports of board 5 after the command: the door never opens.
    ASSERT_EVENTUALLY(controller->counterAnswers() >= answers + 4, 3000);
    EXPECT_FALSE(controller->isOpened(5, 4));
    EXPECT_FALSE(sim->isDoorOpen(5, 4));
    // Board 5 stays in the map even though its door never opened.
    EXPECT_TRUE(controller->openStates().contains(5));
}

// While answers are garbled, no answer may be counted, the open door must not appear and the
// quality stays unknown; once garbling is switched off with zero, the door state arrives.
TEST_P(OverEachLink, GarbledAnswersAreNotApplied)
{
    sim->setDoor(3, 6, true);
    sim->garbleAnswers(1000000);
    start();
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 6, 3000);
    EXPECT_EQ(controller->counterAnswers(), 0);
    EXPECT_FALSE(controller->isOpened(3, 6));
    EXPECT_EQ(controller->receiveQuality(), VXDiagnostics::qUnknown);
    sim->garbleAnswers(0);
    ASSERT_EVENTUALLY(controller->isOpened(3, 6), 3000);
}

// Four combinations of serial or TCP with v1.7 or v4.0; the lambda names each instance after
// Link::name.
INSTANTIATE_TEST_SUITE_P(Links,
                         OverEachLink,
                         ::testing::Values(Link{"PtyV17", false, LockSimulator::Protocol::V1_7},
                                           Link{"PtyV40", false, LockSimulator::Protocol::V4_0},
                                           Link{"TcpV17", true, LockSimulator::Protocol::V1_7},
                                           Link{"TcpV40", true, LockSimulator::Protocol::V4_0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Board 17 cannot be addressed in v1.7, so only the second command, for board 1 lock 2, may reach
// the simulator, and the refusal is logged.
TEST_F(Controller, BoardOutOfRangeIsRefusedNotMasked)
{
    connect(false, LockSimulator::Protocol::V1_7);
    controller->unlock(17, 3); // masked to 4 bits it would open board 1, lock 3
    controller->unlock(1, 2);
    start();
    ASSERT_EVENTUALLY(framesOf(*sim, true).size() == 1, 3000);
    EXPECT_EQ(framesOf(*sim, true).at(0).board, 1);
    EXPECT_EQ(framesOf(*sim, true).at(0).lock, 2);
    EXPECT_FALSE(sim->isDoorOpen(1, 3));
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[CellController] Board 17  lock 3 can`t be addressed in v1.7, not sent")),
        3000);
    // The refused command is not counted.
    EXPECT_EQ(controller->counterCommands(), 1);
}

// With an empty board list the poll sends nothing; the unlock must still go out.
TEST_F(Controller, WithoutBoardsOnlyCommandsGoOut)
{
    connect(false, LockSimulator::Protocol::V1_7);
    controller->setBoards({});
    start();
    controller->unlock(2, 5);
    ASSERT_EVENTUALLY(sim->isDoorOpen(2, 5), 3000);
    QTest::qWait(300); // past the silence, fifteen poll periods
    EXPECT_TRUE(framesOf(*sim, false).isEmpty());
    EXPECT_EQ(controller->counterRequests(), 0);
}

// With cells_log on, each open, query, decoded state and raw received frame is traced in the log;
// the flag is set back at the end because the hub singleton is shared between tests.
TEST_F(Controller, TracesFramesWhenCellsLogIsSet)
{
    StationCore::instance()->cells_log = true;
    connect(false, LockSimulator::Protocol::V1_7);
    controller->setBoards({3});
    controller->unlock(3, 1);
    start();
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] open board 3  lock 1")), 3000);
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] query board 3")), 3000);
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] states for 3")), 3000);
    // Lock 1 opened: the answer reports door bits FD FF FF FF.
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[CellController] rec 9 bytes [2, 48, 49, 253, 255, 255, 255, 3, 96]")), 3000);
    StationCore::instance()->cells_log = false;
}

// v2.0 matches neither implementation, so the controller must log that and never connect, even
// though a TCP simulator is listening and an unlock is queued.
TEST_F(Controller, UnknownProtocolSendsNothing)
{
    sim = std::make_unique<LockSimulator>(LockSimulator::Protocol::V1_7);
    path = sim->listenTcp();
    controller = std::make_unique<CellController>();
    controller->init(QStringLiteral("v2.0"));
    controller->open(path);
    controller->setBoards({1});
    controller->unlock(1, 1);
    start();
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Can`t find implementation v2.0 (v1.7 or v4.0): "
                                            "no lock controller, no cell opens")),
                      3000);
    // Ten poll periods: nothing may reach the controller.
    QTest::qWait(200);
    EXPECT_EQ(sim->connectionsAccepted(), 0);
    EXPECT_TRUE(sim->frames().isEmpty());
    EXPECT_FALSE(controller->isConnected());
    EXPECT_TRUE(controller->protocolName().isEmpty());
}

// No simulator is needed: a TCP path without a port, and then an empty path, must each be refused
// with a log line naming the accepted forms.
TEST_F(Controller, PathWithoutDeviceIsLogged)
{
    controller = std::make_unique<CellController>();
    controller->init(QStringLiteral("v4.0"));
    controller->open(QStringLiteral("tcp:127.0.0.1"));
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral(
            "[CellController] Can`t create device tcp:127.0.0.1 (a TCP link is written tcp:HOST:PORT)")),
        3000);
    EXPECT_FALSE(controller->isConnected());
    // Left empty, the key is named with the forms a path takes.
    controller->open(QString());
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[CellController] Can`t create device: [cells] address is empty (a "
                              "device path is /dev/NAME[@SPEED] or tcp:HOST:PORT), no cell opens")),
        3000);
}

// counterReconnects counts successful connections, the first included; path.mid(4) strips the
// "tcp:" prefix from the path.
TEST_F(Controller, LostLinkReconnectsAndSendsAQueuedCommandOnce)
{
    connect(true, LockSimulator::Protocol::V4_0);
    start();
    ASSERT_EVENTUALLY(controller->counterReconnects() == 1, 3000);
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Connected")), 3000);
    EXPECT_TRUE(logHas(QStringLiteral("[CellController] Connect to ") + path.mid(4)));

    // Refusing before dropping the client keeps the link down, so the two unlocks that follow are
    // queued while disconnected.
    sim->setAccepting(false);
    sim->dropClient();
    ASSERT_EVENTUALLY(logContains(QStringLiteral("[CellController] Disconnected (")), 3000);
    ASSERT_EVENTUALLY(!controller->isConnected(), 3000);
    controller->unlock(3, 6);
    controller->unlock(3, 6);
    // A refused reconnect is another disconnect, retried after the delay.
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Reconnect ...")), 3000);
    EXPECT_TRUE(framesOf(*sim, true).isEmpty());

    // Once connections are accepted again, exactly one command for lock 6 must arrive, and only
    // two connections in all.
    sim->setAccepting(true);
    ASSERT_EVENTUALLY(controller->counterReconnects() == 2, 3000);
    ASSERT_EVENTUALLY(framesOf(*sim, true).size() == 1, 3000);
    EXPECT_EQ(framesOf(*sim, true).at(0).lock, 6);
    ASSERT_EVENTUALLY(controller->isOpened(3, 6), 3000);
    EXPECT_EQ(framesOf(*sim, true).size(), 1);
    EXPECT_EQ(sim->connectionsAccepted(), 2);
}

// A refused first connection leaves the counter at zero; it becomes one only after the simulator
// accepts, and polling then starts.
TEST_F(Controller, RefusedFirstConnectIsRetried)
{
    connect(true, LockSimulator::Protocol::V1_7, false);
    start();
    ASSERT_EVENTUALLY(logContains(QStringLiteral("[CellController] Disconnected (")), 3000);
    EXPECT_EQ(controller->counterReconnects(), 0);
    sim->setAccepting(true);
    ASSERT_EVENTUALLY(controller->counterReconnects() == 1, 3000);
    ASSERT_EVENTUALLY(!framesOf(*sim, false).isEmpty(), 3000);
}

// Give-up is 150 ms but reconnecting takes 400 ms, so the command queued during the outage is
// already too old and must be dropped, not sent, when the link returns.
TEST_F(Controller, CommandsOlderThanTheGiveUpTimeAreDroppedAfterAnOutage)
{
    setTimeouts(100, 60, 150, 400);
    connect(true, LockSimulator::Protocol::V1_7);
    start();
    ASSERT_EVENTUALLY(controller->counterReconnects() == 1, 3000);
    sim->dropClient();
    ASSERT_EVENTUALLY(!controller->isConnected(), 3000);
    controller->unlock(3, 6);
    // The link is back after 400 ms: the workflow gave up after 150 ms.
    ASSERT_EVENTUALLY(controller->counterReconnects() == 2, 3000);
    ASSERT_EVENTUALLY(logContains(QStringLiteral("[CellController] Drop open board 3  lock 6: waited")),
                      3000);
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 3, 3000);
    EXPECT_TRUE(framesOf(*sim, true).isEmpty());
    EXPECT_FALSE(sim->isDoorOpen(3, 6));

    // A later unlock for the same lock is sent normally.
    controller->unlock(3, 6); // a workflow still waiting asks again
    ASSERT_EVENTUALLY(sim->isDoorOpen(3, 6), 3000);
}

// Only board 3 is polled here; the test waits for a first query so the line is known to be working
// before it is stalled.
TEST_F(Controller, OpenCommandOnAStalledLineIsSentAgainUntilTheGiveUpTime)
{
    connect(false, LockSimulator::Protocol::V1_7);
    controller->setBoards({3});
    start();
    ASSERT_EVENTUALLY(!framesOf(*sim, false).isEmpty(), 3000);

    // The line stops taking bytes but stays open: the write gives up short.
    sim->setStalled(true);
    // While the line takes no bytes, the write comes back short and the command is retried,
    // without the link counting as lost.
    controller->unlock(3, 1);
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Open board 3  lock 1 not written, sending again")),
                      3000);
    EXPECT_TRUE(controller->isConnected());
    sim->setStalled(false);
    ASSERT_EVENTUALLY(sim->isDoorOpen(3, 1), 3000);
    // Counted once its write has returned, which may be after the door opened.
    ASSERT_EVENTUALLY(controller->counterCommands() == 1, 3000);
    // Retries of one command still produce a single frame on the line.
    EXPECT_EQ(framesOf(*sim, true).size(), 1);

    // Still stalled when a workflow would have given up: dropped, and said so.
    setTimeouts(100, 60, 1000, 50);
    sim->setStalled(true);
    controller->unlock(3, 2);
    ASSERT_EVENTUALLY(logContains(QStringLiteral("[CellController] Drop open board 3  lock 2: not written for")),
                      4000);
    sim->setStalled(false);
    // Three fresh queries after unstalling show the line is working again, yet no second open
    // frame and no open door appear.
    const int queries = framesOf(*sim, false).size();
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= queries + 3, 3000);
    EXPECT_EQ(framesOf(*sim, true).size(), 1);
    EXPECT_FALSE(sim->isDoorOpen(3, 2));
}

namespace {
// Counts the log lines TestSupport::logLinesAfter returns for a prefix; the tests use it to prove
// a message appeared exactly once.
int linesStartingWith(const QString& prefix)
{
    return TestSupport::logLinesAfter(prefix).size();
}
} // namespace

// A controller of the other protocol hears frames it does not understand
// and never answers: lost all the same, and said once with what to check.
TEST_F(Controller, AControllerThatNeverAnswersIsAFailureSaidOnce)
{
    // A v1.7 simulator behind a v4.0 controller: every query is gibberish to the simulator, so no
    // answer ever arrives.
    sim = std::make_unique<LockSimulator>(LockSimulator::Protocol::V1_7);
    path = sim->listenPty();
    controller = std::make_unique<CellController>();
    controller->init(QStringLiteral("v4.0"));
    controller->open(path);
    controller->setBoards({3});
    // With a 300 ms disconnect timeout, the message must carry that value and the path in its
    // text.
    controller->setDisconnectTimeout(VXSystemTime::fromMSec(300));
    start();
    const QString silent =
        QStringLiteral("[CellController] No answer from the lock controller at %1 (protocol v4.0) "
                       "for 300 ms: no controller there, a controller of the other protocol, "
                       "or (serial) another speed")
            .arg(path);
    ASSERT_EVENTUALLY(logHas(silent), 3000);
    EXPECT_EQ(controller->receiveQuality(), VXDiagnostics::qFailure);
    // The poll goes on; the line is not said again.
    ASSERT_EVENTUALLY(controller->counterRequests() >= 20, 3000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] No answer from")), 1);
    EXPECT_EQ(controller->counterAnswers(), 0);
}

// Two rounds of silence and recovery: each must add exactly one "No answer" line and one "answers
// again" line.
TEST_F(Controller, SilenceAndAnswersAgainAreSaidOncePerEpisode)
{
    connect(false, LockSimulator::Protocol::V1_7);
    controller->setDisconnectTimeout(VXSystemTime::fromMSec(300));
    start();
    ASSERT_EVENTUALLY(controller->receiveQuality() == VXDiagnostics::qGood, 3000);
    for (int episode = 1; episode <= 2; ++episode) {
        sim->garbleAnswers(1000000);
        ASSERT_EVENTUALLY(linesStartingWith(QStringLiteral("[CellController] No answer from")) == episode,
                          3000);
        EXPECT_EQ(controller->receiveQuality(), VXDiagnostics::qFailure);
        sim->garbleAnswers(0);
        ASSERT_EVENTUALLY(linesStartingWith(QStringLiteral("[CellController] The lock controller at ") + path
                                            + " answers again")
                              == episode,
                          3000);
        EXPECT_GE(controller->receiveQuality(), VXDiagnostics::qBad);
    }
    // Twenty more requests after the last recovery must not add a third "No answer" line.
    const int requests = controller->counterRequests();
    ASSERT_EVENTUALLY(controller->counterRequests() >= requests + 20, 3000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] No answer from")), 2);
}

// A controller switched off is retried every reconnect_delay for hours:
// each outage is one line with its reason, and one when the link is back.
TEST_F(Controller, ALinkThatStaysDownIsSaidOncePerOutageWithItsReason)
{
    // A 20 ms reconnect delay with refused connections from the start: 400 ms gives many refused
    // retries, yet only one Disconnected line and one Reconnect line are expected.
    setTimeouts(100, 60, 4000, 20);
    connect(true, LockSimulator::Protocol::V1_7, false);
    start();
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[CellController] Disconnected (Connection refused): trying again every "
                              "20 ms")),
        3000);
    QTest::qWait(400); // some twenty refused retries
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] Disconnected")), 1);
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] Reconnect ...")), 1);

    sim->setAccepting(true);
    ASSERT_EVENTUALLY(controller->counterReconnects() == 1, 3000);
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Connected")), 3000);

    // Lost again, and refused while down: a second outage, said once.
    sim->setAccepting(false);
    sim->dropClient();
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[CellController] Disconnected (closed by the other end): trying again "
                              "every 20 ms")),
        3000);
    QTest::qWait(400);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] Disconnected")), 2);
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] Reconnect ...")), 2);
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] Connected")), 1);
}

// A serial port that goes away (an adapter pulled) is said once with the
// reason, and once when it is back. The line is hung up in place: closing
// the pseudo-terminal would free its name for another test's.
TEST_F(Controller, ALostSerialPortIsSaidOnceUntilItIsBack)
{
    connect(false, LockSimulator::Protocol::V1_7);
    start();
    ASSERT_EVENTUALLY(!framesOf(*sim, false).isEmpty(), 3000);
    // Opens the pseudo-terminal by its path and hangs it up in place; where the ioctl fails the
    // test is skipped instead of failing.
    const int line = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    const int hungUp = ::ioctl(line, TIOCVHANGUP);
    ::close(line);
    if (hungUp != 0)
        GTEST_SKIP() << "no hang-up here (it takes CAP_SYS_ADMIN)";
    // One Lost line for the outage and a second Opened line for the reopen, after which queries
    // flow again.
    ASSERT_EVENTUALLY(linesStartingWith(QStringLiteral("[CellController] Lost ") + path + " (") == 1, 3000);
    ASSERT_EVENTUALLY(linesStartingWith(QStringLiteral("[CellController] Opened ") + path) == 2, 3000);
    sim->clearFrames();
    ASSERT_EVENTUALLY(framesOf(*sim, false).size() >= 3, 3000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(linesStartingWith(QStringLiteral("[CellController] Lost ")), 1);
    EXPECT_TRUE(logContains(QStringLiteral("): trying again every 200 ms")));
}

// With a 300 ms reconnect delay, close is called while a reconnect is pending; waiting 500 ms must
// show neither a reconnect nor any frame, even for the unlock asked after close.
TEST_F(Controller, CloseCancelsAPendingReconnect)
{
    setTimeouts(100, 60, 4000, 300);
    connect(true, LockSimulator::Protocol::V1_7);
    start();
    ASSERT_EVENTUALLY(controller->counterReconnects() == 1, 3000);
    sim->dropClient();
    ASSERT_EVENTUALLY(logContains(QStringLiteral("[CellController] Disconnected (")), 3000);
    controller->close();
    sim->clearFrames();
    controller->unlock(3, 1);
    // Past the reconnect delay: no reconnect, no frame from the poll thread.
    QTest::qWait(500);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_FALSE(logHas(QStringLiteral("[CellController] Reconnect ...")));
    EXPECT_EQ(sim->connectionsAccepted(), 1);
    EXPECT_TRUE(sim->frames().isEmpty());
    EXPECT_FALSE(controller->isConnected());
}

// A second simulator is opened while the first link's reconnect is pending; the old reconnect must
// not touch the new link or reach the first simulator again.
TEST_F(Controller, PendingReconnectLeavesAReplacedLinkAlone)
{
    setTimeouts(100, 60, 4000, 300);
    connect(true, LockSimulator::Protocol::V1_7);
    start();
    ASSERT_EVENTUALLY(controller->counterReconnects() == 1, 3000);
    LockSimulator second(LockSimulator::Protocol::V1_7);
    const QString secondPath = second.listenTcp();
    sim->dropClient();
    ASSERT_EVENTUALLY(logContains(QStringLiteral("[CellController] Disconnected (")), 3000);
    controller->open(secondPath);
    ASSERT_EVENTUALLY(second.connectionsAccepted() == 1, 3000);
    QTest::qWait(500); // past the old link's reconnect delay
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_FALSE(logHas(QStringLiteral("[CellController] Reconnect ...")));
    EXPECT_EQ(second.connectionsAccepted(), 1);
    EXPECT_EQ(sim->connectionsAccepted(), 1);
    EXPECT_TRUE(controller->isConnected());
    // The controller is reset here because the local second simulator is destroyed at the end of
    // the test body, before TearDown runs.
    controller.reset();
}

// The whole hub is started from a written configuration: the cells name boards 2 and 0, and a 50
// Hz tick shows in the log as a 20 ms period.
TEST(ControllerInHub, InitOpensStartsAndStopCloses)
{
    LockSimulator sim(LockSimulator::Protocol::V4_0);
    const QString path = sim.listenPty();
    TestSupport::writeConfig(
        QStringLiteral("[timeouts]\nopen_cell_min_interval = 50 ms\nopen_silence = 50 ms\n"
                       "[cells]\nprotocol = v4.0\naddress = %1\ntick_time = 50 Hz\n"
                       "1 = board = 2, lock = 5\n2 = board = 0, lock = 1\n")
            .arg(path));
    StationCore* core = StationCore::instance();
    core->init();
    // Every configured cell's board is polled, with no state file yet.
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Start 20 ms, 2 boards (0, 2)")), 3000);
    EXPECT_TRUE(logHas(QStringLiteral("[CellController] Use v4.0 implementation")));
    EXPECT_TRUE(logHas(QStringLiteral("[CellController] Opened ") + path));
    core->cellController.unlock(2, 5);
    ASSERT_EVENTUALLY(sim.isDoorOpen(2, 5), 3000);
    // The exact bytes of the v4.0 open command for board 2 lock 5 are compared as written in the
    // hex string.
    EXPECT_EQ(framesOf(sim, true).at(0).bytes, TestSupport::hex("57 4B 4C 59 09 02 82 05 85"));
    // After stop the controller is disconnected, and an unlock asked then must not open the door
    // within ten poll periods.
    core->stop();
    EXPECT_FALSE(core->cellController.isConnected());
    core->cellController.unlock(2, 6);
    QTest::qWait(200); // ten poll periods
    EXPECT_FALSE(sim.isDoorOpen(2, 6));
    core->destroy();
}
