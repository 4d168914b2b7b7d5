// The upload queue under crashes: the program itself drains a queue of
// operations to a fake back-end on loopback and is killed with SIGKILL at
// random moments, then started again, until the queue is empty.
//
// After every kill the sqlite3 tool checks the file and reads what is still
// queued. Nothing may be lost; the order holds; a record reaches the back-end
// twice only when the kill came between its acceptance and the deletion of
// its row (its row is then still first in the queue), and then with the
// same body, "refId" included.
//
// STATION_SOAK_KILLS sets the number of kills (default 10) and
// STATION_SOAK_SEED the seed of the moments (default: a new one, printed).

#include <csignal>
#include <cstdio>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "lock_simulator.h"
#include "readers/cryptography.h"
#include "server/server.h"
#include "storage/database.h"
#include "storage/storage_support.h"
#include "support/test_support.h"
#include "vexo/vx_conversions.h"

using StorageSupport::databaseFile;
using StorageSupport::sqlite;
using StorageSupport::sqliteLines;

namespace {
QString refIdOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("refId")).toString();
}

// The bodies of the rows still queued, in row order, read by the tool.
QList<QByteArray> queuedBodies(const QString& file)
{
    QList<QByteArray> bodies;
    for (const QString& line :
         sqliteLines(file, QStringLiteral("SELECT hex(data) FROM server_changes ORDER BY id;")))
        bodies.append(
            vxqDeserialize<DatabaseStructs::ChangeServer>(QByteArray::fromHex(line.toLatin1())).body);
    return bodies;
}

class CrashSoak : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backendThread.start());
        dir = QDir::current().filePath(QStringLiteral("station"));
        ASSERT_TRUE(QDir().mkpath(dir));
        file = dir + QLatin1Char('/') + QLatin1String(databaseFile);
        ASSERT_TRUE(TestSupport::writeFile(
            dir + QStringLiteral("/vesk_station.conf"),
            QStringLiteral("[general]\npoint_id = 1\n[scanner]\ncard_reader = false\n"
                           "[server]\nlogin = station\npassword = secret\nbase_url = %1\n"
                           "sync_interval = 1 h\nkeep_alive_interval = 1 h\n")
                .arg(backend().baseUrl())
                .toUtf8()));
    }
    void TearDown() override
    {
        if (station.state() != QProcess::NotRunning) {
            station.kill();
            station.waitForFinished(10000);
        }
    }

    FakeBackend& backend() { return backendThread.backend(); }
    QList<QByteArray> delivered()
    {
        QList<QByteArray> bodies;
        for (const FakeBackend::Request& r : backendThread.backend().requests(FakeBackend::pathOperation))
            bodies.append(r.body);
        return bodies;
    }

    // Queues the operations in the file, through the station's own store.
    void queue(int count)
    {
        Database* db = Database::instance();
        db->setDatabase(file);
        ASSERT_TRUE(db->start());
        for (int i = 0; i < count; ++i) {
            const DatabaseStructs::ChangeServer change = Server::makeOperation(
                Constants::doIssued, 1000 + i, 4, CellsLogic::Cell(), QStringLiteral("soak %1").arg(i));
            expected.append(change.body);
            db->queueChange(change);
        }
        db->stop();
        Database::resetInstance();
    }

    void startStation()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        station.setProcessEnvironment(env);
        station.setWorkingDirectory(dir);
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.setStandardOutputFile(QProcess::nullDevice());
        station.start(QStringLiteral(STATION_PROGRAM), QStringList());
        ASSERT_TRUE(station.waitForStarted(10000));
    }

    // Waits until the back-end has taken every request the dead child had
    // sent: the count holds still for a while.
    int settledCount()
    {
        int count = backend().requestCount(FakeBackend::pathOperation);
        for (int still = 0; still < 5;) {
            QTest::qWait(20);
            const int now = backend().requestCount(FakeBackend::pathOperation);
            still = now == count ? still + 1 : 0;
            count = now;
        }
        return count;
    }

    FakeBackendThread backendThread;
    QString dir;
    QString file;
    QProcess station;
    QList<QByteArray> expected;
};
} // namespace

TEST_F(CrashSoak, KilledStationLosesNothingAndRepeatsOnlyTheAcceptedRecord)
{
    const int kills = qEnvironmentVariableIsSet("STATION_SOAK_KILLS")
                          ? qEnvironmentVariableIntValue("STATION_SOAK_KILLS")
                          : 10;
    const quint32 seed = qEnvironmentVariableIsSet("STATION_SOAK_SEED")
                             ? quint32(qEnvironmentVariableIntValue("STATION_SOAK_SEED"))
                             : QRandomGenerator::global()->generate();
    std::printf("[soak] %d kills, seed %u (STATION_SOAK_SEED)\n", kills, seed);
    QRandomGenerator random(seed);
    const int records = 30 * kills + 50;
    ASSERT_NO_FATAL_FAILURE(queue(records));
    ASSERT_EQ(queuedBodies(file).size(), records);

    int deliveredDistinct = 0; // expected[0..deliveredDistinct) have reached the back-end
    int duplicates = 0;
    int boundary = 0;            // requests seen before the current run
    bool repeatExpected = false; // the last record before the kill is still queued
    qint64 window = 1500;        // kills fall within this time after a start
    for (int kill = 0; kill <= kills; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_NO_FATAL_FAILURE(startStation());
        QElapsedTimer sinceStart;
        sinceStart.start();
        if (kill == kills) {
            // The last run drains the rest.
            ASSERT_EVENTUALLY(
                settledCount() >= boundary + records - deliveredDistinct + (repeatExpected ? 1 : 0)
                    && sqlite(file, QStringLiteral("SELECT count(*) FROM server_changes;")) == "0",
                120000);
            ::kill(pid_t(station.processId()), SIGTERM);
            ASSERT_TRUE(station.waitForFinished(20000));
        } else {
            const qint64 moment = qint64(random.bounded(quint32(window)));
            while (sinceStart.elapsed() < moment && station.state() == QProcess::Running)
                QTest::qWait(5);
            ASSERT_EQ(station.state(), QProcess::Running) << "the station ended by itself";
            ::kill(pid_t(station.processId()), SIGKILL);
            ASSERT_TRUE(station.waitForFinished(10000));
            if (kill == 0 && backend().requestCount(FakeBackend::pathOperation) == 0)
                window += 1000; // a slow start (sanitizers): let later kills reach the drain
        }
        EXPECT_EQ(sqlite(file, QStringLiteral("PRAGMA integrity_check;")), "ok");

        // What this run delivered, in order.
        const QList<QByteArray> all = delivered();
        const int count = settledCount();
        const QList<QByteArray> run = all.mid(boundary, count - boundary);
        int next = deliveredDistinct;
        for (int i = 0; i < run.size(); ++i) {
            if (i == 0 && repeatExpected && run[0] == expected[next - 1]) {
                ++duplicates; // the record accepted before the kill, sent again
                continue;
            }
            ASSERT_LT(next, records) << "more than was queued";
            ASSERT_EQ(refIdOf(run[i]), refIdOf(expected[next])) << "out of order at request " << boundary + i;
            ASSERT_EQ(run[i], expected[next]);
            ++next;
        }
        if (repeatExpected && !run.isEmpty()) {
            EXPECT_EQ(run[0], expected[deliveredDistinct - 1])
                << "the accepted record still queued was not sent first";
        }
        deliveredDistinct = next;
        boundary = count;

        // What is left: the records not delivered, and at most the one
        // delivered last, whose row the kill kept from being deleted.
        const QList<QByteArray> left = queuedBodies(file);
        const int from = records - left.size();
        repeatExpected = from == deliveredDistinct - 1;
        ASSERT_TRUE(from == deliveredDistinct || repeatExpected)
            << left.size() << " rows left after " << deliveredDistinct << " of " << records << " delivered";
        ASSERT_EQ(left, expected.mid(from));
    }

    const int lost = records - deliveredDistinct;
    std::printf(
        "[soak] kills %d, records %d, delivered %d, lost %d, duplicated %d (each after a kill between "
        "acceptance and deletion), integrity_check ok after every kill\n",
        kills, records, deliveredDistinct, lost, duplicates);
    EXPECT_EQ(lost, 0);
}

namespace {
// The log lines of the station in dir that follow prefix, in order.
QStringList stationLog(const QString& dir, const QString& prefix)
{
    const QString here = QDir::currentPath();
    QDir::setCurrent(dir);
    const QStringList found = TestSupport::logLinesAfter(prefix);
    QDir::setCurrent(here);
    return found;
}
} // namespace

// Issues and returns of one device, driven through the off-screen workflow
// by login code and sticker, with the program killed at random moments of
// them and started again. Every run the station confirmed reaches the
// back-end, and the device is never issued twice without a return between.
TEST(CrashSoakRuns, KilledDuringIssuesAndReturnsConfirmsOnlyWhatIsRecorded)
{
    const int kills = qEnvironmentVariableIsSet("STATION_SOAK_KILLS")
                          ? qEnvironmentVariableIntValue("STATION_SOAK_KILLS")
                          : 6;
    const quint32 seed = qEnvironmentVariableIsSet("STATION_SOAK_SEED")
                             ? quint32(qEnvironmentVariableIntValue("STATION_SOAK_SEED"))
                             : QRandomGenerator::global()->generate();
    std::printf("[soak runs] %d kills, seed %u (STATION_SOAK_SEED)\n", kills, seed);
    QRandomGenerator random(seed);

    const QString dir = QDir::current().filePath(QStringLiteral("cabinet"));
    const QString bin = QDir::current().filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QDir().mkpath(bin));
    // No monitor: the runs are driven by login code and sticker.
    ASSERT_TRUE(TestSupport::writeNoMonitorXrandr(bin));
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString lockPath = sim.listenPty();
    ASSERT_FALSE(lockPath.isEmpty());
    TestSupport::PtyPair scanner;
    ASSERT_FALSE(scanner.path.isEmpty());
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setUsers(R"([{"id":4,"name":"Anna","login":"anna","personNumber":"89"}])");
    backend.setDevices(R"([{"id":12,"serial":"SN-0012","userId":null,"lastCharge":90}])");
    backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":12},)"
                     R"({"cellNumber":2,"id":102,"deviceId":0},{"cellNumber":3,"id":103,"deviceId":0}]})");
    ASSERT_TRUE(TestSupport::writeFile(
        dir + QStringLiteral("/vesk_station.conf"),
        TestSupport::offscreenCabinetConfig(scanner.path, lockPath, backend.baseUrl(), backend.logUrl(),
                                            QStringLiteral("message_lifetime = 200 ms\n"))
            .toUtf8()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const QByteArray code = qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("any")) + "\r\n";

    QProcess station;
    auto start = [&] {
        station.setProcessEnvironment(env);
        station.setWorkingDirectory(dir);
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.setStandardOutputFile(QProcess::nullDevice());
        station.start(QStringLiteral(STATION_PROGRAM), QStringList());
        return station.waitForStarted(10000);
    };
    auto doorOpen = [&sim] {
        for (int lock = 0; lock < 3; ++lock)
            if (sim.isDoorOpen(0, lock))
                return lock;
        return -1;
    };
    bool issueNext = true;
    for (int kill = 0; kill <= kills; ++kill) {
        SCOPED_TRACE(kill);
        const int ready = int(stationLog(dir, QStringLiteral("[Server] Cells stat  after: ")).size());
        ASSERT_TRUE(start());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return stationLog(dir, QStringLiteral("[Server] Cells stat  after: ")).size() > ready; },
            15000));
        QTest::qWait(300); // the off-screen mode is entered at the first look for a monitor
        QElapsedTimer sinceReady;
        sinceReady.start();
        // After a restart an issue comes first: a cell that still claims the
        // device taken before the kill would give it out again.
        issueNext = true;
        const qint64 moment = kill == kills ? 6000 : qint64(random.bounded(3000u));
        // One run after another: the inputs, then the door the station opened
        // is held open a moment (longer than the station takes to see it) and
        // closed, then the run's end is awaited. Issues and returns take turns,
        // whatever became of each.
        while (sinceReady.elapsed() < moment) {
            const int ended = int(stationLog(dir, QStringLiteral("[OffScreenLogic] ")).filter(
                                      QRegularExpression(QStringLiteral("(done|failed)$"))).size());
            ASSERT_TRUE(scanner.write(code));
            QTest::qWait(150);
            ASSERT_TRUE(scanner.write(issueNext ? code : QByteArray("SN-0012\r\n")));
            int lock = -1;
            const bool opened = QTest::qWaitFor(
                [&] { return (lock = doorOpen()) >= 0 || sinceReady.elapsed() >= moment; }, 1500);
            Q_UNUSED(opened);
            if (lock >= 0) {
                QTest::qWait(300 + int(random.bounded(200u)));
                sim.setDoor(0, lock, false);
            }
            const bool over = QTest::qWaitFor(
                [&] {
                    return stationLog(dir, QStringLiteral("[OffScreenLogic] "))
                                   .filter(QRegularExpression(QStringLiteral("(done|failed)$")))
                                   .size()
                               > ended
                           || sinceReady.elapsed() >= moment;
                },
                3000);
            Q_UNUSED(over);
            issueNext = !issueNext;
        }
        if (kill < kills) {
            ::kill(pid_t(station.processId()), SIGKILL);
            ASSERT_TRUE(station.waitForFinished(10000));
            sim.closeAll();
        }
    }
    // Everything queued reaches the back-end.
    const QString file = dir + QLatin1Char('/') + QLatin1String(databaseFile);
    // Read while the station writes: a read that meets its lock is tried again.
    auto queued = [&file] {
        QProcess tool;
        tool.start(QStringLiteral("sqlite3"), {file, QStringLiteral("SELECT count(*) FROM server_changes;")});
        return tool.waitForFinished(10000) && tool.exitCode() == 0 ? tool.readAllStandardOutput().trimmed()
                                                                   : QByteArray("?");
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return queued() == "0"; }, 60000));
    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(20000));

    // The operations of device 12 the back-end received, each once, in order.
    QSet<QString> seen;
    int issued = 0;
    int returned = 0;
    bool out = false;
    for (const FakeBackend::Request& request : backend.requests(FakeBackend::pathOperation)) {
        const QJsonObject body = request.json().object();
        if (body.value(QStringLiteral("deviceId")).toInt() != 12 || seen.contains(refIdOf(request.body)))
            continue;
        seen.insert(refIdOf(request.body));
        const int operation = body.value(QStringLiteral("operation")).toInt(-1);
        if (operation == int(Constants::doIssued)) {
            EXPECT_FALSE(out) << "device 12 issued twice without a return between";
            out = true;
            ++issued;
        } else if (operation == int(Constants::doReturned)) {
            out = false;
            ++returned;
        }
    }
    const int confirmedIssues = int(stationLog(dir, QStringLiteral("[OffScreenLogic] Issue done")).size());
    const int confirmedReturns = int(stationLog(dir, QStringLiteral("[OffScreenLogic] Return done")).size());
    std::printf("[soak runs] kills %d, issues confirmed %d delivered %d, returns confirmed %d delivered %d\n",
                kills, confirmedIssues, issued, confirmedReturns, returned);
    EXPECT_GE(issued, confirmedIssues);
    EXPECT_GE(returned, confirmedReturns);
}
