// An issue and a return on the simulated lock controller, delivered to a
// fake back-end over loopback HTTP.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "server/server.h"
#include "storage/database.h"
#include "vexo/vx_conversions.h"
#include "workflow_fixture.h"

namespace {
// The read calls the database thread has made so far, as the kernel counts
// them (-1: the thread is not found). SQLite reads the file's header at
// every statement, so this counts the thread's SQL from outside.
// A counter of the database thread from /proc ("io" or "status"), by the
// key that begins its line; -1 when there is none.
qint64 databaseThreadCounter(const QString& file, const QByteArray& key)
{
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Database")
            continue;
        QFile counters(tasks + task + QLatin1Char('/') + file);
        if (!counters.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : counters.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().toLongLong();
    }
    return -1;
}

qint64 databaseThreadReads()
{
    return databaseThreadCounter(QStringLiteral("io"), "syscr:");
}

qint64 databaseThreadWakeUps()
{
    return databaseThreadCounter(QStringLiteral("status"), "voluntary_ctxt_switches:");
}

// The operations queued in the file at the station's path, read by the
// sqlite3 tool: what a kill would leave for the next start.
QList<int> operationsInTheFile()
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"),
               {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                QStringLiteral("vesk_station_db.dat"),
                QStringLiteral("SELECT hex(data) FROM server_changes ORDER BY id")});
    QList<int> operations;
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return {-1};
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const auto change = vxqDeserialize<DatabaseStructs::ChangeServer>(QByteArray::fromHex(line));
        operations.append(QJsonDocument::fromJson(change.body).object().value("operation").toInt(-1));
    }
    return operations;
}

class BackendDelivery : public WorkflowTest
{
protected:
    void SetUp() override { ASSERT_TRUE(backend.start()); }

    // The station's [server] section for the fake back-end, downloads an
    // hour apart; more keys after them.
    QString serverSection(const QString& more = QString()) const
    {
        return QStringLiteral("[server]\nlogin = station\npassword = secret\nbase_url = %1\nsync_interval = 1 h\n")
                   .arg(backend.baseUrl())
               + more;
    }

    FakeBackend backend;
};
} // namespace

TEST_F(BackendDelivery, IssueAndReturnReachTheBackend)
{
    Options options;
    // The last part of the configuration: a section of its own after the cells.
    options.extraCells = serverSection();
    start(options);
    ASSERT_EVENTUALLY(core->server.authStatus() == Server::authLoggedIn, 5000);

    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);

    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020\r"));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    for (int lock = 0; lock < 3; ++lock)
        sim.setDoor(0, lock, false);
    ASSERT_EVENTUALLY(returnDone->count() == 1, 3000);

    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 2, 5000);
    const QList<FakeBackend::Request> got = backend.requests(FakeBackend::pathOperation);
    EXPECT_EQ(got[0].json().object().value("operation").toInt(-1), int(Constants::doIssued));
    EXPECT_EQ(got[0].json().object().value("deviceId").toInt(), 12);
    EXPECT_EQ(got[1].json().object().value("operation").toInt(-1), int(Constants::doReturned));
    EXPECT_EQ(got[1].json().object().value("deviceId").toInt(), 20);
    for (const FakeBackend::Request& r : got)
        EXPECT_EQ(r.header("x-api-key"), backend.lastToken().toUtf8());
    ASSERT_EVENTUALLY(queuedChanges().isEmpty(), 3000);
}

// The back-end reports an empty cell with "deviceId": 0, or without the key.
TEST_F(BackendDelivery, CellsReportedEmptyTakeAReturn)
{
    backend.setUsers(R"([{"id":4,"login":"anna","personNumber":"89"}])");
    backend.setDevices(R"([{"id":12,"serial":"SN-0012","userId":1,"lastCharge":90},)"
                       R"({"id":20,"serial":"SN-0020","userId":4,"lastCharge":40}])");
    backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":12},)"
                     R"({"cellNumber":2,"id":102,"deviceId":0},{"cellNumber":3,"id":103}]})");
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s"); // the door opens: no give-up on a slow run
    options.extraCells = serverSection();
    backend.setPointId(0);
    start(options);
    const auto merged = [] {
        return TestSupport::logLines().filter(QStringLiteral("[Server] Cells stat  after:"));
    };
    ASSERT_EVENTUALLY(merged().size() == 1, 10000);
    EXPECT_TRUE(merged().first().endsWith(
        QStringLiteral(" - [Server] Cells stat  after: 2 free, 1 devices, 1 available")))
        << merged().first().toStdString();
    EXPECT_EQ(core->cellsLogic.freeCellsCount(), 2);
    EXPECT_EQ(core->cellsLogic.getCellByNumber(2).deviceId, 0);
    EXPECT_EQ(core->cellsLogic.getCellByNumber(3).deviceId, 0);

    // So does the state report.
    EXPECT_EQ(QJsonDocument::fromJson(Server::keepAliveBody()).object().value("cells_free").toInt(-1), 2);

    core->returnLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    core->barCodeReaded(QByteArray("SN-0020\r"));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    int number = -1;
    for (const CellsLogic::Cell& cell : core->cellsLogic.getCells())
        if (cell.deviceId == 20)
            number = cell.number;
    ASSERT_TRUE(number == 2 || number == 3) << number;
    sim.setDoor(0, number - 1, false);
    ASSERT_EVENTUALLY(returnDone->count() == 1, 3000);
    EXPECT_TRUE(returnDone->at(0).at(0).toBool());
    EXPECT_EQ(messages, QStringList{"Issue device: Successful"});

    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 1, 5000);
    const QJsonObject sent = backend.requests(FakeBackend::pathOperation).first().json().object();
    EXPECT_EQ(sent.value("operation").toInt(-1), int(Constants::doReturned));
    EXPECT_EQ(sent.value("deviceId").toInt(), 20);
    EXPECT_EQ(sent.value("devicePointCellId").toInt(), 100 + number);
}

// Logged in, with a log server, and nothing queued: the database thread's
// idle turns run no SQL (its rows waiting are known in memory), and what is
// queued afterwards is still delivered, in order.
TEST_F(BackendDelivery, AtRestTheDatabaseThreadRunsNoSqlAndUploadsFollow)
{
    Options options;
    options.extraCells = serverSection(
        QStringLiteral("log_url = %1\nkeep_alive_interval = 1 h\n").arg(backend.logUrl()));
    start(options);
    ASSERT_EVENTUALLY(core->server.authStatus() == Server::authLoggedIn, 5000);
    Database* db = Database::instance();
    db->queueChange(
        Server::makeOperation(Constants::doIssued, 12, 4, CellsLogic::Cell(), QStringLiteral("a")));
    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 1, 5000);
    ASSERT_EVENTUALLY(queuedChanges().isEmpty() && db->changesCount == 0, 5000);
    // Settled: the log lines of the start delivered, the last counts read.
    QTest::qWait(600);

    const qint64 before = databaseThreadReads();
    const qint64 wakeUpsBefore = databaseThreadWakeUps();
    ASSERT_GE(before, 0);
    ASSERT_GE(wakeUpsBefore, 0);
    // Two periods of the counts; a hundred turns of a thread that ticks.
    QTest::qWait(1000);
    EXPECT_EQ(databaseThreadReads(), before);
    // With nothing to do the thread sleeps until work comes, waking only to
    // look at its file.
    EXPECT_LT(databaseThreadWakeUps() - wakeUpsBefore, 20);

    db->queueChange(
        Server::makeOperation(Constants::doReturned, 12, 4, CellsLogic::Cell(), QStringLiteral("b")));
    db->queueChange(
        Server::makeOperation(Constants::doIssued, 20, 4, CellsLogic::Cell(), QStringLiteral("c")));
    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 3, 5000);
    const QList<FakeBackend::Request> got = backend.requests(FakeBackend::pathOperation);
    EXPECT_EQ(got[1].json().object().value("deviceId").toInt(), 12);
    EXPECT_EQ(got[2].json().object().value("deviceId").toInt(), 20);
    EXPECT_EVENTUALLY(queuedChanges().isEmpty() && db->changesCount == 0, 5000);
}

// Changes queued before the log-in wait at rest, and leave once the
// station is logged in.
TEST_F(BackendDelivery, ChangesQueuedBeforeTheLogInLeaveOnceLoggedIn)
{
    FakeBackend::Behaviour refuse;
    refuse.status = 503;
    backend.setBehaviour(FakeBackend::pathToken, refuse);
    Options options;
    options.extraCells = serverSection(QStringLiteral("keep_alive_interval = 1 h\n"));
    start(options);
    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathToken) >= 1, 5000);
    Database* db = Database::instance();
    db->queueChange(
        Server::makeOperation(Constants::doIssued, 12, 4, CellsLogic::Cell(), QStringLiteral("a")));
    db->queueChange(
        Server::makeOperation(Constants::doReturned, 12, 4, CellsLogic::Cell(), QStringLiteral("b")));
    ASSERT_EVENTUALLY(db->changesCount == 2, 5000);
    const qint64 wakeUpsBefore = databaseThreadWakeUps();
    QTest::qWait(1000);
    EXPECT_LT(databaseThreadWakeUps() - wakeUpsBefore, 20);
    EXPECT_EQ(backend.requestCount(FakeBackend::pathOperation), 0);

    backend.clearBehaviours();
    ASSERT_EVENTUALLY(core->server.authStatus() == Server::authLoggedIn, 10000);
    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) == 2, 5000);
    const QList<FakeBackend::Request> got = backend.requests(FakeBackend::pathOperation);
    EXPECT_EQ(got[0].json().object().value("operation").toInt(-1), int(Constants::doIssued));
    EXPECT_EQ(got[1].json().object().value("operation").toInt(-1), int(Constants::doReturned));
    EXPECT_EVENTUALLY(queuedChanges().isEmpty() && db->changesCount == 0, 5000);
}

// The database file is deleted under the running station: within the retry
// interval it is there again, and an issue after it is recorded in the file
// at its path (what a kill leaves), then delivered once the back-end takes it.
TEST_F(BackendDelivery, IssueAfterTheFileWasDeletedIsRecordedAtItsPath)
{
    FakeBackend::Behaviour refuse;
    refuse.status = 500;
    backend.setBehaviour(FakeBackend::pathOperation, refuse);
    Options options;
    options.maxTryOpenCell = QStringLiteral("3 s");
    options.extraCells = serverSection();
    start(options);
    ASSERT_EVENTUALLY(core->server.authStatus() == Server::authLoggedIn, 5000);
    ASSERT_TRUE(QFile::remove(QStringLiteral("vesk_station_db.dat")));
    ASSERT_EVENTUALLY(QFileInfo(QStringLiteral("vesk_station_db.dat")).isFile(), 3000);
    ASSERT_EVENTUALLY(
        TestSupport::logHas(QStringLiteral("[DatabaseBase] vesk_station_db.dat was deleted or "
                                           "replaced under the station: made again from the open file")),
        3000);
    ASSERT_EVENTUALLY(Database::instance()->isWritable(), 3000);

    core->giveLogic.begin(Constants::asStart);
    core->cardReaded(QStringLiteral("89"));
    ASSERT_EVENTUALLY(core->activeScreen() == Constants::asCloseCell, 3000);
    // Closed once the open command has opened it.
    ASSERT_EVENTUALLY(sim.isDoorOpen(0, 0), 3000);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    EXPECT_EVENTUALLY(operationsInTheFile() == QList<int>({int(Constants::doIssued)}), 5000);

    backend.setBehaviour(FakeBackend::pathOperation, FakeBackend::Behaviour());
    ASSERT_EVENTUALLY(backend.requestCount(FakeBackend::pathOperation) >= 2, 5000);
    EXPECT_EVENTUALLY(operationsInTheFile().isEmpty(), 5000);
    const QList<FakeBackend::Request> got = backend.requests(FakeBackend::pathOperation);
    EXPECT_EQ(got.last().json().object().value("operation").toInt(-1), int(Constants::doIssued));
}
