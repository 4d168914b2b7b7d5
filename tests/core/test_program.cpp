// The program itself, started as a child process in the test's working
// directory.

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "core/constants.h"
#include "fake_backend.h"
#include "lock_simulator.h"
#include "readers/cryptography.h"
#include "support/test_support.h"
#include "x_keys.h"

using TestSupport::logHas;
using TestSupport::writeFile;

namespace
{
QProcessEnvironment stationEnvironment(const QString& platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return env;
}

bool startStation(QProcess& station, const QString& dir, const QProcessEnvironment& env)
{
    QDir().mkpath(dir);
    station.setWorkingDirectory(dir);
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::MergedChannels);
    station.start(QStringLiteral(STATION_PROGRAM), QStringList());
    return station.waitForStarted(5000);
}

bool startStation(QProcess& station,
                  const QString& dir,
                  const QString& platform = QStringLiteral("offscreen"))
{
    return startStation(station, dir, stationEnvironment(platform));
}

bool logOf(const QString& dir, const QString& text)
{
    const QString here = QDir::currentPath();
    QDir::setCurrent(dir);
    const bool found = logHas(text);
    QDir::setCurrent(here);
    return found;
}

// The rest of each log line of the station in dir whose text starts with
// prefix, in order.
QStringList logAfter(const QString& dir, const QString& prefix)
{
    const QString here = QDir::currentPath();
    QDir::setCurrent(dir);
    const QStringList found = TestSupport::logLinesAfter(prefix);
    QDir::setCurrent(here);
    return found;
}

// A private X server, for the one window a test must answer by key.
class XServer
{
public:
    XServer()
    {
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1024x768x24")});
        if (server.waitForStarted(5000) && server.waitForReadyRead(10000))
            display = QStringLiteral(":") + QString::fromLatin1(server.readLine().trimmed());
    }
    ~XServer()
    {
        server.terminate();
        server.waitForFinished(5000);
    }
    QString display;

private:
    QProcess server;
};

int xdotool(const QString& display, const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(15000))
        return -1;
    if (out)
        *out = tool.readAllStandardOutput();
    return tool.exitCode();
}

// Starts the station in dir on the X server and answers the box titled
// "Station" that it shows with Return; true once the station has ended.
bool answerStationBox(const XServer& x, QProcess& station, const QString& dir, QProcessEnvironment env)
{
    QDir().mkpath(dir);
    station.setWorkingDirectory(dir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display);
    station.setProcessEnvironment(env);
    station.start(QStringLiteral(STATION_PROGRAM), QStringList());
    if (!station.waitForStarted(5000))
        return false;
    QByteArray window;
    if (xdotool(x.display,
                {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Station$")},
                &window)
        != 0)
        return false;
    const QString id = QString::fromLatin1(window.split('\n').first().trimmed());
    if (id.isEmpty())
        return false;
    const bool finished = QTest::qWaitFor(
        [&] {
            xdotool(x.display, {QStringLiteral("windowfocus"), id});
            xdotool(x.display, {QStringLiteral("key"), QStringLiteral("Return")});
            return station.waitForFinished(500);
        },
        15000);
    if (!finished)
        station.kill();
    return finished;
}
} // namespace

TEST(Program, StartsLogsAndStopsInOrderOnTermination)
{
    const QString dir = QDir::current().filePath(QStringLiteral("station"));
    QDir().mkpath(dir);
    QFile config(dir + QStringLiteral("/vesk_station.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[general]\npoint_id = 31\n");
    config.close();

    QProcess station;
    ASSERT_TRUE(startStation(station, dir));
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("Started")), 15000);
    EXPECT_TRUE(logOf(dir, QStringLiteral("Version 1.4.3 (117) at 20.03.2026 18:10")));
    EXPECT_TRUE(logOf(dir, QStringLiteral("Station ID = 31")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/station_state.bin")));

    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(15000)) << station.readAll().toStdString();
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_TRUE(logOf(dir, QStringLiteral("Stop ...")));
    EXPECT_TRUE(logOf(dir, QStringLiteral("Stopped")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/station_state.bin")));
}

// The password hashes, the cells and the log are nobody else's: under the
// usual umask 022, with files an earlier run left open to others, every
// file and folder the station has made or kept is its owner's alone.
TEST(Program, KeepsItsFilesToItselfWhateverTheUmask)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setUsers(R"([{"id":7,"login":"root","name":"Root","isAdmin":true,"passwordHash":"AAEC"}])");
    const QString dir = QDir::current().filePath(QStringLiteral("private"));
    const QString runtime = QDir::current().filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/vesk_station_logs")));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(writeFile(
        dir + QStringLiteral("/vesk_station.conf"),
        QStringLiteral(
            "[general]\npoint_id = 1\n[scanner]\ncard_reader = false\n[cells]\n1 = board = 0, lock = 0\n"
            "[server]\nlogin = station\npassword = secret\nbase_url = %1\nlog_url = %2\n"
            "sync_interval = 1 h\nkeep_alive_interval = 1 s\n")
            .arg(backend.baseUrl(), backend.logUrl())
            .toUtf8()));
    // What an earlier run left, readable by all: an empty database (SQLite
    // makes it anew), a state file (saved over in place, keeping its mode),
    // a session and a log file.
    const QStringList earlier{QStringLiteral("vesk_station_db.dat"), QStringLiteral("station_state.bin"),
                              QStringLiteral("session_vesk_station.conf"),
                              QStringLiteral("vesk_station_logs/2026_01_02__03_04_05__p0.txt")};
    for (const QString& name : earlier) {
        ASSERT_TRUE(writeFile(dir + QLatin1Char('/') + name, QByteArray()));
        ASSERT_EQ(::chmod(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), 0644), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir + QStringLiteral("/vesk_station_logs")).constData(), 0755), 0);

    QProcessEnvironment env = stationEnvironment(QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess station;
    const mode_t before = ::umask(022);
    const bool started = startStation(station, dir, env);
    ::umask(before);
    ASSERT_TRUE(started);
    ASSERT_EVENTUALLY(
        logOf(dir, QStringLiteral("[Server] Cells stat  after: 1 free, 0 devices, 0 available")), 15000);
    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(15000)) << station.readAll().toStdString();
    EXPECT_EQ(station.exitCode(), 0);

    QStringList seen;
    auto expectPrivate = [&seen](const QString& path) {
        struct stat info = {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(QString::number(info.st_mode & 0777, 8),
                  QLatin1String(S_ISDIR(info.st_mode) ? "700" : "600"))
            << path.toStdString();
        seen.append(QFileInfo(path).fileName());
    };
    QDirIterator entries(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (entries.fileName() != QLatin1String("vesk_station.conf"))
            expectPrivate(path);
    }
    QDirIterator locks(runtime, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (locks.hasNext())
        expectPrivate(locks.next());
    // The files that matter were there to be looked at.
    for (const QString& name :
         {QStringLiteral("vesk_station_db.dat"), QStringLiteral("station_state.bin"),
          QStringLiteral("session_vesk_station.conf"), QStringLiteral("vesk_station_logs"),
          QStringLiteral("vesk-station-kiosk-7f3a.lock")})
        EXPECT_TRUE(seen.contains(name)) << name.toStdString() << " in " << seen.join(' ').toStdString();
    EXPECT_GE(QDir(dir + QStringLiteral("/vesk_station_logs")).entryList(QDir::Files).size(), 2);
}

TEST(Program, SecondInstanceSaysSoAndTouchesNothing)
{
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    const QString firstDir = QDir::current().filePath(QStringLiteral("first"));
    const QString secondDir = QDir::current().filePath(QStringLiteral("second"));
    QProcess first;
    ASSERT_TRUE(startStation(first, firstDir));
    ASSERT_EVENTUALLY(logOf(firstDir, QStringLiteral("Started")), 15000);

    QProcess second;
    ASSERT_TRUE(answerStationBox(x, second, secondDir, QProcessEnvironment::systemEnvironment()));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QDir(secondDir).exists(QStringLiteral("vesk_station_logs")));
    EXPECT_TRUE(QDir(secondDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    ::kill(pid_t(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(15000));
}

// A lock file the station cannot open (one another user left in a shared
// temporary folder) tells nothing of another station: the station names it
// in its log and its message and does not start.
TEST(Program, LockFileThatCannotBeOpenedIsNamed)
{
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    const QString runtime = QDir::current().filePath(QStringLiteral("runtime"));
    // A directory in the file's place: no user, root included, opens it.
    ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/vesk-station-kiosk-7f3a.lock")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString dir = QDir::current().filePath(QStringLiteral("station"));
    QProcess station;
    ASSERT_TRUE(answerStationBox(x, station, dir, env));
    EXPECT_EQ(station.exitCode(), 1);
    EXPECT_EQ(logAfter(dir, QStringLiteral("The station cannot check for another station: ")),
              QStringList{QStringLiteral("cannot open the lock file \"%1/vesk-station-kiosk-7f3a.lock\": "
                                         "Is a directory")
                              .arg(runtime)});
    EXPECT_FALSE(logOf(dir, QStringLiteral("Started")));
}

// A working folder nobody may write to, root included (immutable): the
// station names the folder on its standard output, its log file cannot be.
TEST(Program, WorkingFolderThatCannotBeWrittenIsNamed)
{
    const QString dir = QDir::current().filePath(QStringLiteral("station"));
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Immutable
    {
        QString dir;
        ~Immutable() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), dir}); }
    } immutable{dir};
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dir}) != 0)
        GTEST_SKIP() << "no immutable folders here";
    QProcess station;
    ASSERT_TRUE(startStation(station, dir));
    const QByteArray said =
        QStringLiteral("[StationCore] The working folder %1 cannot be written (").arg(dir).toUtf8();
    QByteArray output;
    EXPECT_EVENTUALLY((output += station.readAll()).contains("Started"), 15000) << output.toStdString();
    EXPECT_TRUE(output.contains(said)) << output.toStdString();
    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(15000));
    EXPECT_EQ(station.exitCode(), 0);
}

// Without a window manager nobody acts on a maximised or full-screen state:
// the window takes the screen's room itself.
TEST(Program, StartStateFillsTheScreenWithoutAWindowManager)
{
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    QProcessEnvironment env = stationEnvironment(QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display);
    for (const int state : {1, 2}) {
        SCOPED_TRACE(state);
        const QString dir = QDir::current().filePath(QStringLiteral("station%1").arg(state));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(
            writeFile(dir + QStringLiteral("/vesk_station.conf"),
                      QStringLiteral("[interface]\nstart_state = %1\n[scanner]\ncard_reader = false\n")
                          .arg(state)
                          .toUtf8()));
        QProcess station;
        ASSERT_TRUE(startStation(station, dir, env));
        ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("Started")), 15000);
        EXPECT_EVENTUALLY(keys.windowSize(QStringLiteral("Station")) == QSize(1024, 768), 15000)
            << keys.windowSize(QStringLiteral("Station")).width() << "x"
            << keys.windowSize(QStringLiteral("Station")).height();
        ::kill(pid_t(station.processId()), SIGTERM);
        ASSERT_TRUE(station.waitForFinished(15000));
    }
}

// A refused start shows its box to whoever is there, which under a service
// manager or `timeout` is nobody: SIGTERM and SIGINT end it, with the status
// of the refusal.
struct RefusalCase
{
    const char* name;
    bool anotherRuns; // else the lock file cannot be opened
    int signal;
    int status;
};
class RefusedStart : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(RefusedStart, EndsOnTerminationSignal)
{
    const RefusalCase& c = GetParam();
    QProcessEnvironment env = stationEnvironment(QStringLiteral("offscreen"));
    QProcess first;
    if (c.anotherRuns) {
        const QString firstDir = QDir::current().filePath(QStringLiteral("first"));
        ASSERT_TRUE(startStation(first, firstDir, env));
        ASSERT_EVENTUALLY(logOf(firstDir, QStringLiteral("Started")), 15000);
    } else {
        const QString runtime = QDir::current().filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/vesk-station-kiosk-7f3a.lock")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    const QString said = c.anotherRuns ? QStringLiteral("Another station is running!")
                                       : QStringLiteral("The station cannot check for another station: ");
    QProcess station;
    ASSERT_TRUE(startStation(station, QDir::current().filePath(QStringLiteral("refused")), env));
    QByteArray output;
    ASSERT_EVENTUALLY((output += station.readAll()).contains(said.toUtf8()), 15000) << output.toStdString();
    ::kill(pid_t(station.processId()), c.signal);
    ASSERT_TRUE(station.waitForFinished(10000)) << "still running after the signal";
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), c.status);

    if (c.anotherRuns) {
        ::kill(pid_t(first.processId()), SIGTERM);
        EXPECT_TRUE(first.waitForFinished(15000));
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         RefusedStart,
                         ::testing::Values(RefusalCase{"AnotherRunsSigterm", true, SIGTERM, 0},
                                           RefusalCase{"AnotherRunsSigint", true, SIGINT, 0},
                                           RefusalCase{"LockFileUnusableSigterm", false, SIGTERM, 1},
                                           RefusalCase{"LockFileUnusableSigint", false, SIGINT, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What one run learns of its cells comes back in the next, through
// "station_state.bin": the second run downloads nothing.
TEST(Program, CellsComeBackFromTheStateFileOfTheLastRun)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setDevices(R"([{"id":12,"serial":"SN-0012","userId":1,"lastCharge":90}])");
    backend.setCells(
        R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":12},)"
        R"({"cellNumber":2,"id":102,"deviceId":0,"isLocked":true,"description":"Door is broken"},)"
        R"({"cellNumber":3,"id":103,"deviceId":0}]})");
    const QString dir = QDir::current().filePath(QStringLiteral("runs"));
    QDir().mkpath(dir);
    QFile config(dir + QStringLiteral("/vesk_station.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[general]\npoint_id = 1\n[scanner]\ncard_reader = false\n"
                                "[cells]\n1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"
                                "3 = board = 0, lock = 2\n"
                                "[server]\nlogin = station\npassword = secret\nbase_url = %1\nlog_url = %2\n"
                                "sync_interval = 1 h\nkeep_alive_interval = 1 s\n")
                     .arg(backend.baseUrl(), backend.logUrl())
                     .toUtf8());
    config.close();

    QProcess first;
    ASSERT_TRUE(startStation(first, dir));
    ASSERT_EVENTUALLY(
        logOf(dir, QStringLiteral("[Server] Cells stat  after: 1 free, 1 devices, 1 available")), 15000);
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000)) << first.readAll().toStdString();
    EXPECT_EQ(first.exitCode(), 0);

    FakeBackend::Behaviour down;
    down.status = 500;
    backend.setBehaviour(QStringLiteral("api/KalmireSync/Get"), down);
    backend.clearRequests();
    QProcess second;
    ASSERT_TRUE(startStation(second, dir));
    const QJsonObject expected{{"cells_all", 3},      {"cells_free", 1},        {"cells_locked", 1},
                               {"devices_all", 1},    {"devices_available", 1}, {"devices_charging", 0},
                               {"devices_problem", 0}};
    auto lastReport = [&backend, &expected] {
        const QList<FakeBackend::Request> reports = backend.requests(FakeBackend::pathState);
        QJsonObject counts;
        if (!reports.isEmpty())
            for (const QString& key : expected.keys())
                counts.insert(key, reports.last().json().object().value(key));
        return counts;
    };
    // It asks for its cells and is refused; the device's record comes from the
    // database file a moment after start.
    EXPECT_EVENTUALLY(backend.requestCount(FakeBackend::pathCells) >= 1, 15000);
    EXPECT_EVENTUALLY(lastReport() == expected, 15000)
        << QJsonDocument(lastReport()).toJson(QJsonDocument::Compact).toStdString();
    ::kill(pid_t(second.processId()), SIGTERM);
    EXPECT_TRUE(second.waitForFinished(15000));
}

// A folder in the database file's place: the station works on nothing and
// loses nothing. Once the folder is gone it opens the file, and the lines
// logged meanwhile, from before its start on, reach the log server in order.
TEST(Program, WithoutItsDatabaseFileWaitsAndThenSendsEveryLine)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    const QString dir = QDir::current().filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/vesk_station_db.dat")));
    writeFile(
        dir + QStringLiteral("/vesk_station.conf"),
        QStringLiteral("[general]\npoint_id = 7\n[timeouts]\ngoto_start = soon\ndatabase_retry = 100 ms\n"
                       "[scanner]\ncard_reader = false\n[server]\nlog_url = %1\nkeep_alive_interval = 1 h\n")
            .arg(backend.logUrl())
            .toUtf8());

    QProcess station;
    ASSERT_TRUE(startStation(station, dir));
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("Started")), 15000);
    QTest::qWait(300);
    EXPECT_EQ(logAfter(dir, QStringLiteral("[DatabaseBase] Open error: ")),
              QStringList{QStringLiteral(
                  "vesk_station_db.dat (a folder): unable to open database file Error opening database")});
    auto sentLines = [&backend] {
        QStringList lines;
        for (const FakeBackend::Request& r : backend.requests(FakeBackend::pathState))
            for (const QJsonValue& line : r.json().object().value(QStringLiteral("log")).toArray())
                lines.append(line.toObject()
                                 .value(QStringLiteral("msg"))
                                 .toString()
                                 .section(QStringLiteral(" - "), 1));
        return lines;
    };
    EXPECT_TRUE(sentLines().isEmpty());

    ASSERT_TRUE(QDir(dir).rmdir(QStringLiteral("vesk_station_db.dat")));
    ASSERT_EVENTUALLY(
        !logAfter(dir, QStringLiteral("[DatabaseBase] Opened vesk_station_db.dat after ")).isEmpty(), 15000);
    const QStringList expected{
        QStringLiteral("[StationCore] [timeouts] goto_start = \"soon\" is not a duration, using \"120 s\""),
        QStringLiteral("[CellController] Can`t create device: [cells] address is empty (a device path is "
                       "/dev/NAME[@SPEED] or tcp:HOST:PORT), no cell opens"),
    };
    EXPECT_EVENTUALLY(sentLines().mid(0, 2) == expected, 15000) << sentLines().join('\n').toStdString();
    EXPECT_EVENTUALLY(sentLines().filter(QStringLiteral("[DatabaseBase] Open error: ")).size() == 1, 15000);
    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(15000));
    EXPECT_EQ(station.exitCode(), 0);
}

// Without a monitor: a stand-in for xrandr on PATH reports none. Users take
// and return devices by login code and sticker alone, guided by the prompts
// the project's own script speaks; when the monitor is back, the screen is.
TEST(Program, WithoutAMonitorIssuesAndReturnsByCodeAndSticker)
{
    const QString dir = QDir::current().filePath(QStringLiteral("cabinet"));
    const QString bin = QDir::current().filePath(QStringLiteral("bin"));
    QDir().mkpath(dir);
    QDir().mkpath(bin);
    const QString xrandr = bin + QStringLiteral("/xrandr");
    ASSERT_TRUE(writeFile(
        xrandr, QStringLiteral("#!/bin/sh\n[ \"$1\" = --listmonitors ] || exit 9\n"
                               "if [ -e '%1/monitor' ]; then\n"
                               "  printf 'Monitors: 1\\n 0: +*HDMI-1 1920/510x1080/290+0+0  HDMI-1\\n'\n"
                               "else\n  printf 'Monitors: 0\\n'\nfi\n")
                    .arg(bin)
                    .toUtf8()));
    QFile::setPermissions(xrandr, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess prompts;
    prompts.setProcessChannelMode(QProcess::MergedChannels);
    prompts.start(QStringLiteral("bash"),
                  {QStringLiteral(STATION_SOURCE_DIR "/scripts/make_prompts.sh"), dir});
    ASSERT_TRUE(prompts.waitForFinished(60000));
    ASSERT_EQ(prompts.exitCode(), 0) << prompts.readAll().toStdString();
    for (const char* name : {"audio_initial.wav", "audio_give.wav", "audio_return.wav",
                             "audio_login_first.wav", "audio_error.wav"})
        ASSERT_GT(QFileInfo(dir + QLatin1Char('/') + QLatin1String(name)).size(), 10000) << name;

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
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/vesk_station.conf"),
                          TestSupport::offscreenCabinetConfig(scanner.path, lockPath, backend.baseUrl(),
                                                              backend.logUrl(),
                                                              QStringLiteral("message_lifetime = 300 ms\n"))
                              .toUtf8()));

    QProcessEnvironment env = stationEnvironment(QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    QProcess station;
    ASSERT_TRUE(startStation(station, dir, env));
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("Monitor disconnected, enter offscreen mode")), 15000);
    ASSERT_EVENTUALLY(
        logOf(dir, QStringLiteral("[Server] Cells stat  after: 2 free, 1 devices, 1 available")), 15000);

    // One input and the prompt it plays. An input that comes while the last
    // prompt still plays is dropped (and logged so): it is given again.
    const QByteArray code = qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("any")) + "\r\n";
    const QString ignored = QStringLiteral("[OffScreenLogic] A prompt is playing, input ignored");
    auto hear = [&](const QByteArray& input, const QString& prompt) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int played = int(logAfter(dir, QStringLiteral("[OffScreenLogic] Play ")).count(prompt));
            const int dropped = int(logAfter(dir, ignored).size());
            if (!scanner.write(input))
                return false;
            if (!QTest::qWaitFor(
                    [&] {
                        return logAfter(dir, QStringLiteral("[OffScreenLogic] Play ")).count(prompt) > played
                               || logAfter(dir, ignored).size() > dropped;
                    },
                    5000))
                return false;
            if (logAfter(dir, QStringLiteral("[OffScreenLogic] Play ")).count(prompt) > played)
                return true;
            QTest::qWait(100); // the prompt still plays
        }
        return false;
    };
    auto operations = [&backend](int operation) {
        int count = 0;
        for (const FakeBackend::Request& request : backend.requests(FakeBackend::pathOperation)) {
            const QJsonObject body = request.json().object();
            if (body.value(QStringLiteral("operation")).toInt(-1) == operation
                && body.value(QStringLiteral("deviceId")).toInt() == 12
                && body.value(QStringLiteral("userId")).toInt() == 4)
                ++count;
        }
        return count;
    };

    // The sticker first: identify first. The code twice: a device.
    ASSERT_TRUE(hear("SN-0012\r\n", QStringLiteral("login_first")));
    ASSERT_TRUE(hear(code, QStringLiteral("initial")));
    ASSERT_TRUE(hear(code, QStringLiteral("give")));
    ASSERT_EVENTUALLY(sim.isDoorOpen(0, 0), 5000);
    ASSERT_EVENTUALLY(operations(int(Constants::doIssued)) == 1, 10000);
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("[OffScreenLogic] Issue done")), 5000);

    // The code and then the device's sticker: it goes back into a free cell.
    sim.clearFrames();
    ASSERT_TRUE(hear(code, QStringLiteral("initial")));
    ASSERT_TRUE(hear("SN-0012\r\n", QStringLiteral("return")));
    int lock = -1;
    ASSERT_EVENTUALLY(
        [&] {
            for (const LockSimulator::Frame& frame : sim.frames())
                if (frame.open)
                    lock = frame.lock;
            return lock >= 0 && sim.isDoorOpen(0, lock);
        }(),
        5000);
    ASSERT_EVENTUALLY(operations(int(Constants::doReturned)) == 1, 10000);
    sim.setDoor(0, lock, false);
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("[OffScreenLogic] Return done")), 5000);
    EXPECT_EQ(logAfter(dir, QStringLiteral("[OffScreenLogic] Play ")),
              (QStringList{"login_first", "initial", "give", "initial", "return"}));
    EXPECT_TRUE(logAfter(dir, QStringLiteral("[OffScreenLogic] Can't play")).isEmpty());
    EXPECT_TRUE(logAfter(dir, QStringLiteral("[OffScreenLogic] Prompt file")).isEmpty());

    // The monitor is back: the station leaves off-screen mode.
    ASSERT_TRUE(writeFile(bin + QStringLiteral("/monitor"), QByteArray()));
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("Monitor connected, leave offscreen mode")), 15000);

    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(15000)) << station.readAll().toStdString();
    EXPECT_EQ(station.exitCode(), 0);
}

namespace {
// Where a run is when the power goes.
enum class Stage
{
    CommandSent, // the open command reached the lock; the door has not opened
    DoorOpen,    // the station saw the door open
    DoorClosed,  // the door was closed a moment ago
    Successful,  // the run has ended
};

struct KillCase
{
    const char* name;
    bool issue; // the issue of device 12 from cell 1, or the return of device 20
    Stage stage;
};

void PrintTo(const KillCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramKilled : public ::testing::TestWithParam<KillCase>
{
protected:
    void TearDown() override
    {
        for (QProcess* process : {&station, &again}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }
    QProcess station;
    QProcess again;
};

// The rows of the upload queue of a file, read by the sqlite3 tool (-1: unreadable).
int queuedChanges(const QString& file)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {file, QStringLiteral("SELECT count(*) FROM server_changes;")});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return -1;
    bool ok = false;
    const int count = tool.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? count : -1;
}

// "free, devices, available" of the last line that counts the cells after a
// download, and how many such lines there are.
QStringList cellsStat(const QString& dir, int* lines)
{
    const QStringList all = logAfter(dir, QStringLiteral("[Server] Cells stat  after: "));
    *lines = int(all.size());
    if (all.isEmpty())
        return QStringList();
    QStringList numbers;
    for (const QString& part : all.last().split(QStringLiteral(", ")))
        numbers.append(part.section(QLatin1Char(' '), 0, 0));
    return numbers;
}
} // namespace

// The power goes (SIGKILL) at each stage of an issue and of a return while
// the back-end refuses every upload. After the restart no open command goes
// out by itself, the cell is offered for nothing it may not hold, and once
// the back-end takes uploads it receives the operation the station confirmed,
// once, and none it did not record.
TEST_P(ProgramKilled, AfterARestartNothingIsClaimedThatMayBeFalse)
{
    const KillCase& c = GetParam();
    const QString dir = QDir::current().filePath(QStringLiteral("cabinet"));
    const QString bin = QDir::current().filePath(QStringLiteral("bin"));
    QDir().mkpath(dir);
    QDir().mkpath(bin);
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
    backend.setDevices(R"([{"id":12,"serial":"SN-0012","userId":null,"lastCharge":90},)"
                       R"({"id":20,"serial":"SN-0020","userId":4,"lastCharge":90}])");
    backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":12},)"
                     R"({"cellNumber":2,"id":102,"deviceId":0},{"cellNumber":3,"id":103,"deviceId":0}]})");
    FakeBackend::Behaviour refuse;
    refuse.status = 500;
    backend.setBehaviour(FakeBackend::pathOperation, refuse);
    ASSERT_TRUE(writeFile(
        dir + QStringLiteral("/vesk_station.conf"),
        TestSupport::offscreenCabinetConfig(scanner.path, lockPath, backend.baseUrl(), backend.logUrl(),
                                            QStringLiteral("message_lifetime = 300 ms\nmax_try_open_cell = 3 s\n"))
            .toUtf8()));
    QProcessEnvironment env = stationEnvironment(QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));

    ASSERT_TRUE(startStation(station, dir, env));
    ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("Monitor disconnected, enter offscreen mode")), 15000);
    ASSERT_EVENTUALLY(
        logOf(dir, QStringLiteral("[Server] Cells stat  after: 2 free, 1 devices, 1 available")), 15000);

    if (c.stage == Stage::CommandSent)
        for (int lock = 0; lock < 3; ++lock)
            sim.setJammed(0, lock, true);
    const QByteArray code = qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("any")) + "\r\n";
    ASSERT_TRUE(scanner.write(code));
    QTest::qWait(200);
    ASSERT_TRUE(scanner.write(c.issue ? code : QByteArray("SN-0020\r\n")));
    int lock = -1;
    ASSERT_EVENTUALLY(
        [&] {
            for (const LockSimulator::Frame& frame : sim.frames())
                if (frame.open && lock < 0)
                    lock = frame.lock;
            return lock >= 0;
        }(),
        10000);
    const int number = lock + 1;
    if (c.stage != Stage::CommandSent) {
        const QString opened = QStringLiteral("[%1] Open and wait cell %2 done")
                                   .arg(c.issue ? "GiveDeviceLogic" : "ReturnDeviceLogic")
                                   .arg(number);
        ASSERT_EVENTUALLY(!logAfter(dir, opened).isEmpty(), 10000);
    }
    if (c.stage == Stage::DoorClosed || c.stage == Stage::Successful)
        sim.setDoor(0, lock, false);
    if (c.stage == Stage::Successful) {
        ASSERT_EVENTUALLY(
            logOf(dir, QStringLiteral("[OffScreenLogic] %1 done").arg(c.issue ? "Issue" : "Return")), 10000);
    }
    ::kill(pid_t(station.processId()), SIGKILL);
    ASSERT_TRUE(station.waitForFinished(10000));

    // Whoever stood there closes the door while the station is off.
    sim.closeAll();
    for (int l = 0; l < 3; ++l)
        sim.setJammed(0, l, false);
    sim.clearFrames();
    int statLines = 0;
    cellsStat(dir, &statLines);
    ASSERT_TRUE(startStation(again, dir, env));
    ASSERT_EVENTUALLY(logAfter(dir, QStringLiteral("[Server] Cells stat  after: ")).size() > statLines,
                      15000);
    int lines = 0;
    const QStringList stat = cellsStat(dir, &lines);
    ASSERT_EQ(stat.size(), 3);
    if (c.issue) {
        EXPECT_EQ(stat.at(2), QStringLiteral("0"))
            << "device 12 offered again: " << stat.join(' ').toStdString();
    } else {
        EXPECT_EQ(stat.at(0), QStringLiteral("1")) << "cell " << number << " offered as free again";
    }
    QTest::qWait(500); // many polls of the lock controller: no command goes out by itself
    for (const LockSimulator::Frame& frame : sim.frames())
        EXPECT_FALSE(frame.open) << "lock " << frame.lock << " commanded open after the restart";

    // The back-end takes uploads again: the requests from now on are accepted
    // (the fake back-end answers on this thread, so none is half-way now).
    const int refused = int(backend.requests(FakeBackend::pathOperation).size());
    backend.setBehaviour(FakeBackend::pathOperation, FakeBackend::Behaviour());
    const int operation = int(c.issue ? Constants::doIssued : Constants::doReturned);
    auto delivered = [&backend, operation, refused] {
        QSet<QString> refIds;
        int count = 0;
        for (const FakeBackend::Request& request :
             backend.requests(FakeBackend::pathOperation).mid(refused)) {
            const QJsonObject body = request.json().object();
            if (body.value(QStringLiteral("operation")).toInt(-1) == operation) {
                ++count;
                refIds.insert(body.value(QStringLiteral("refId")).toString());
            }
        }
        return refIds.size() == count ? count : -1;
    };
    // Everything queued is sent. Before "Successful" the power may have gone
    // ahead of the record's commit; after it, the record is in the file.
    EXPECT_EVENTUALLY(queuedChanges(dir + QStringLiteral("/vesk_station_db.dat")) == 0, 30000);
    if (c.stage == Stage::Successful) {
        EXPECT_EVENTUALLY(delivered() == 1, 10000) << delivered();
    }
    EXPECT_LE(delivered(), 1);
    EXPECT_GE(delivered(), 0) << "an operation reached the back-end twice";
    if (c.stage == Stage::CommandSent) {
        EXPECT_EQ(delivered(), 0);
    }
    ::kill(pid_t(again.processId()), SIGTERM);
    EXPECT_TRUE(again.waitForFinished(15000));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ProgramKilled,
                         ::testing::Values(KillCase{"IssueCommandSent", true, Stage::CommandSent},
                                           KillCase{"IssueDoorOpen", true, Stage::DoorOpen},
                                           KillCase{"IssueDoorClosed", true, Stage::DoorClosed},
                                           KillCase{"IssueSuccessful", true, Stage::Successful},
                                           KillCase{"ReturnCommandSent", false, Stage::CommandSent},
                                           KillCase{"ReturnDoorOpen", false, Stage::DoorOpen},
                                           KillCase{"ReturnDoorClosed", false, Stage::DoorClosed},
                                           KillCase{"ReturnSuccessful", false, Stage::Successful}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// When the power goes in a run whose door was commanded open, before the
// station has seen the door open: at the command (the lock jammed), or a
// while after the door opened.
struct CutCase
{
    const char* name;
    bool issue;              // the issue of device 12 from cell 1, or the return of device 20
    int afterOpeningMs = -1; // -1: at the command, the door never opening
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

// A cabinet without a monitor, driven by login code and sticker, whose
// back-end keeps serving its view of the cells from before the runs.
class CutCabinet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = QDir::current().filePath(QStringLiteral("cabinet"));
        const QString bin = QDir::current().filePath(QStringLiteral("bin"));
        QDir().mkpath(dir);
        QDir().mkpath(bin);
        ASSERT_TRUE(TestSupport::writeNoMonitorXrandr(bin));
        lockPath = sim.listenPty();
        ASSERT_FALSE(lockPath.isEmpty());
        ASSERT_FALSE(scanner.path.isEmpty());
        ASSERT_TRUE(backend.start());
        backend.setUsers(R"([{"id":4,"name":"Anna","login":"anna","personNumber":"89"}])");
        backend.setDevices(R"([{"id":12,"serial":"SN-0012","userId":null,"lastCharge":90},)"
                           R"({"id":13,"serial":"SN-0013","userId":null,"lastCharge":90},)"
                           R"({"id":20,"serial":"SN-0020","userId":4,"lastCharge":90},)"
                           R"({"id":21,"serial":"SN-0021","userId":4,"lastCharge":90}])");
        env = stationEnvironment(QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    }

    void TearDown() override
    {
        if (killer.joinable())
            killer.join();
        sim.setFrameCallback(nullptr);
        for (QProcess* process : {&station, &again}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    // Writes the configuration: a download every 10 s (the least interval
    // the station takes), so that half the interval has passed by the
    // second one; timeouts replaces the [timeouts] line open_silence = 10 ms.
    bool configure(const QString& timeouts)
    {
        QString config =
            TestSupport::offscreenCabinetConfig(scanner.path, lockPath, backend.baseUrl(), backend.logUrl(),
                                                QStringLiteral("message_lifetime = 300 ms\n"));
        const QString silence = QStringLiteral("open_silence = 10 ms\n");
        const QString interval = QStringLiteral("sync_interval = 1 h\n");
        if (!config.contains(silence) || !config.contains(interval))
            return false;
        config.replace(silence, timeouts).replace(interval, QStringLiteral("sync_interval = 10 s\n"));
        return writeFile(dir + QStringLiteral("/vesk_station.conf"), config.toUtf8());
    }

    // Starts the station and waits for its first download to be applied.
    bool launch(QProcess& process, const QString& stat)
    {
        const int before = int(logAfter(dir, QStringLiteral("[Server] Cells stat  after: ")).size());
        return startStation(process, dir, env)
               && QTest::qWaitFor(
                   [&] {
                       const QStringList all = logAfter(dir, QStringLiteral("[Server] Cells stat  after: "));
                       return all.size() > before && all.last() == stat;
                   },
                   15000);
    }

    // Anna's login code, twice for an issue, then a sticker for a return.
    bool scan(bool issue, const QByteArray& sticker = QByteArray())
    {
        const QByteArray code = qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("any")) + "\r\n";
        if (!scanner.write(code))
            return false;
        QTest::qWait(200);
        return scanner.write(issue ? code : sticker + "\r\n");
    }

    // The lock the station commanded open first since the frames were
    // cleared (-1: none).
    int commandedLock() const
    {
        for (const LockSimulator::Frame& frame : sim.frames())
            if (frame.open)
                return frame.lock;
        return -1;
    }

    // The "free, devices, available" texts of the cell counts after each
    // download from the index-th on.
    QStringList statsFrom(int index) const
    {
        return logAfter(dir, QStringLiteral("[Server] Cells stat  after: ")).mid(index);
    }

    QString dir;
    QString lockPath;
    LockSimulator sim{LockSimulator::Protocol::V1_7};
    TestSupport::PtyPair scanner;
    FakeBackend backend;
    QProcessEnvironment env;
    QProcess station;
    QProcess again;
    std::thread killer;
};

class ProgramCut : public CutCabinet, public ::testing::WithParamInterface<CutCase>
{
};

// The back-end's cell list: cell number -> device id (0: empty), each with
// that update time.
QByteArray cellList(const QMap<int, int>& devices, const QDateTime& updated)
{
    QJsonArray cells;
    for (auto it = devices.begin(); it != devices.end(); ++it)
        cells.append(QJsonObject{{"cellNumber", it.key()},
                                 {"id", 100 + it.key()},
                                 {"deviceId", it.value()},
                                 {"updateDate", updated.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))}});
    return QJsonDocument(QJsonObject{{"devicePointCells", cells}}).toJson(QJsonDocument::Compact);
}
} // namespace

// The power goes after the open command went out and before the station saw
// the door open, so nothing records what the person did. After the restart
// the cell is unknown: one warning says which run was cut and what to do
// (the log server gets it too), no download that repeats the back-end's
// view from before the cut gives it a device or takes one away, however
// long after, and the next person is sent elsewhere. Data the back-end made
// after the cut settles it.
TEST_P(ProgramCut, CellStaysUnknownUntilNewerData)
{
    const CutCase& c = GetParam();
    // The station learns a door's state only from a query, 1.5 s after the
    // last command at the soonest; the lock never repeats a command.
    ASSERT_TRUE(
        configure(QStringLiteral("open_silence = 1500 ms\nreopen_cell = 10 s\nmax_try_open_cell = 10 s\n")));
    const QDateTime beforeRuns = QDateTime::currentDateTime().addSecs(-3600);
    const QMap<int, int> older{{1, 12}, {2, 0}, {3, 0}};
    backend.setCells(cellList(older, beforeRuns));
    ASSERT_TRUE(launch(station, QStringLiteral("2 free, 1 devices, 1 available")));

    // The lock does not open on the command; the door opens "by hand" at
    // once, for the person the command was for.
    for (int lock = 0; lock < 3; ++lock)
        sim.setJammed(0, lock, true);
    const pid_t pid = pid_t(station.processId());
    std::atomic<int> commanded{-1};
    sim.setFrameCallback([&, pid](const LockSimulator::Frame& frame) {
        if (!frame.open || commanded.load() >= 0)
            return;
        commanded.store(frame.lock);
        if (c.afterOpeningMs < 0) {
            ::kill(pid, SIGKILL);
            return;
        }
        sim.setDoor(0, frame.lock, true);
        killer = std::thread([pid, ms = c.afterOpeningMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::kill(pid, SIGKILL);
        });
    });
    ASSERT_TRUE(scan(c.issue, "SN-0020"));
    ASSERT_TRUE(station.waitForFinished(15000));
    sim.setFrameCallback(nullptr);
    if (killer.joinable())
        killer.join();
    const int lock = commanded.load();
    ASSERT_GE(lock, 0);
    const int number = lock + 1;
    ASSERT_TRUE(logAfter(dir, QStringLiteral("[%1] Open and wait cell ")
                                  .arg(c.issue ? "GiveDeviceLogic" : "ReturnDeviceLogic"))
                    .isEmpty())
        << "the station saw the door open before the power went";
    // Whoever stood there took the device or put it in, and closed the door.
    sim.closeAll();
    for (int l = 0; l < 3; ++l)
        sim.setJammed(0, l, false);
    sim.clearFrames();

    const int statsBefore = int(statsFrom(0).size());
    ASSERT_TRUE(launch(again, c.issue ? QStringLiteral("2 free, 1 devices, 0 available")
                                      : QStringLiteral("1 free, 1 devices, 1 available")));
    const QString run = c.issue ? QStringLiteral("the issue of device 12 (SN-0012) to user 4 (Anna)")
                                : QStringLiteral("the return of device 20 (SN-0020) by user 4 (Anna)");
    const QStringList warned =
        logAfter(dir, QStringLiteral("[StationCore] Cell %1 is unknown since ").arg(number));
    ASSERT_EQ(warned.size(), 1);
    EXPECT_TRUE(
        warned.first().contains(QStringLiteral(": %1 was cut after its door was commanded open").arg(run)))
        << warned.first().toStdString();
    EXPECT_TRUE(warned.first().endsWith(QStringLiteral("press \"Set actual\" on its details")));
    auto sentToTheLogServer = [&] {
        for (const FakeBackend::Request& r : backend.requests(FakeBackend::pathState))
            for (const QJsonValue& line : r.json().object().value(QStringLiteral("log")).toArray())
                if (line.toObject()
                        .value(QStringLiteral("msg"))
                        .toString()
                        .contains(QStringLiteral("Cell %1 is unknown since").arg(number)))
                    return true;
        return false;
    };
    EXPECT_EVENTUALLY(sentToTheLogServer(), 10000);

    // Downloads of the older view, the second more than half the interval
    // after the start, leave the cell as it is.
    ASSERT_EVENTUALLY(statsFrom(statsBefore).size() >= 2, 25000);
    for (const QString& stat : statsFrom(statsBefore))
        EXPECT_EQ(stat, c.issue ? QStringLiteral("2 free, 1 devices, 0 available")
                                : QStringLiteral("1 free, 1 devices, 1 available"));
    EXPECT_TRUE(logAfter(dir, QStringLiteral("[Server] Cell %1 is known again").arg(number)).isEmpty());
    for (const LockSimulator::Frame& frame : sim.frames())
        EXPECT_FALSE(frame.open) << "lock " << frame.lock << " commanded open after the restart";

    // The next person: no device to issue; a return into the other free
    // cell.
    ASSERT_TRUE(scan(c.issue, "SN-0021"));
    if (c.issue) {
        ASSERT_EVENTUALLY(!logAfter(dir, QStringLiteral("[GiveDeviceLogic] No free cells")).isEmpty(), 10000);
        QTest::qWait(300); // many polls: no door is commanded
        EXPECT_EQ(commandedLock(), -1);
    } else {
        ASSERT_EVENTUALLY(commandedLock() >= 0, 10000);
        EXPECT_NE(commandedLock(), lock);
        ASSERT_EVENTUALLY(sim.isDoorOpen(0, commandedLock()), 5000);
        ASSERT_EVENTUALLY(!logAfter(dir, QStringLiteral("[ReturnDeviceLogic] Open and wait cell")).isEmpty(),
                          10000);
        sim.setDoor(0, commandedLock(), false);
        ASSERT_EVENTUALLY(logOf(dir, QStringLiteral("[OffScreenLogic] Return done")), 10000);
    }

    // The back-end learns what the cell holds: its newer data settles it.
    QMap<int, int> newer = older;
    if (c.issue) {
        newer[1] = 0;
    } else {
        newer[number] = 20;
        newer[5 - number] = 21;
    }
    backend.setCells(cellList(newer, QDateTime::currentDateTime().addSecs(1)));
    ASSERT_EVENTUALLY(!logAfter(dir, QStringLiteral("[Server] Cell %1 is known again").arg(number)).isEmpty(),
                      25000);
    ASSERT_EVENTUALLY(statsFrom(statsBefore)
                          .last()
                          .startsWith(c.issue ? QStringLiteral("3 free") : QStringLiteral("0 free")),
                      25000)
        << statsFrom(statsBefore).last().toStdString();
    ::kill(pid_t(again.processId()), SIGTERM);
    EXPECT_TRUE(again.waitForFinished(15000));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ProgramCut,
                         ::testing::Values(CutCase{"IssueAtTheCommand", true},
                                           CutCase{"IssueRightAfterTheDoorOpened", true, 0},
                                           CutCase{"Issue100MsAfterTheDoorOpened", true, 100},
                                           CutCase{"Issue300MsAfterTheDoorOpened", true, 300},
                                           CutCase{"ReturnAtTheCommand", false},
                                           CutCase{"ReturnRightAfterTheDoorOpened", false, 0},
                                           CutCase{"Return100MsAfterTheDoorOpened", false, 100},
                                           CutCase{"Return300MsAfterTheDoorOpened", false, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The power goes while the door of an issue stands open, after the back-end
// took its record: nothing is left to deliver, and the cell was last saved
// waiting for that delivery. After the restart it waits as for an accepted
// change, from the start, so the logged seconds count from there, and it
// takes the back-end's word once half the interval has passed: the next
// person gets the device the back-end has put there since.
TEST_F(CutCabinet, CellWhoseChangeWasTakenBeforeTheCutTakesTheBackendsWord)
{
    ASSERT_TRUE(configure(QStringLiteral("open_silence = 10 ms\n")));
    backend.setCells(cellList({{1, 12}, {2, 0}, {3, 0}}, QDateTime::currentDateTime().addSecs(-3600)));
    ASSERT_TRUE(launch(station, QStringLiteral("2 free, 1 devices, 1 available")));
    ASSERT_TRUE(scan(true));
    ASSERT_EVENTUALLY(sim.isDoorOpen(0, 0), 10000);
    ASSERT_EVENTUALLY(backend.requests(FakeBackend::pathOperation).size() == 1, 10000);
    ASSERT_EVENTUALLY(queuedChanges(dir + QStringLiteral("/vesk_station_db.dat")) == 0, 10000);
    ::kill(pid_t(station.processId()), SIGKILL);
    ASSERT_TRUE(station.waitForFinished(10000));
    ASSERT_EQ(TestSupport::cellInFile(1, dir + QStringLiteral("/station_state.bin")).state,
              CellsLogic::csChanging);
    sim.closeAll();
    sim.clearFrames();

    // Meanwhile the back-end's administrator put device 13 into the cell.
    backend.setDevices(R"([{"id":13,"serial":"SN-0013","userId":null,"lastCharge":90}])");
    backend.setCells(cellList({{1, 13}, {2, 0}, {3, 0}}, QDateTime::currentDateTime()));
    QElapsedTimer sinceStart;
    sinceStart.start();
    const QString ignoring = QStringLiteral("[Server] Info: Ignore device replacement in cell 1, timeout = ");
    const int ignoredBefore = int(logAfter(dir, ignoring).size());
    const int statsBefore = int(statsFrom(0).size());
    const QString changed = QStringLiteral("[CellsLogic::Cell 1] Changed, start ready timeout");
    const int changedBefore = int(logAfter(dir, changed).size());
    ASSERT_TRUE(launch(again, QStringLiteral("3 free, 0 devices, 0 available")));
    EXPECT_EQ(logAfter(dir, changed).size(), changedBefore + 1);
    ASSERT_EVENTUALLY(statsFrom(statsBefore).last() == QStringLiteral("2 free, 1 devices, 1 available"),
                      25000);
    const double upSecs = double(sinceStart.elapsed()) / 1000.0;
    const QStringList ignored = logAfter(dir, ignoring).mid(ignoredBefore);
    EXPECT_FALSE(ignored.isEmpty());
    for (const QString& line : ignored)
        EXPECT_LE(line.section(QLatin1Char(' '), 0, 0).toDouble(), upSecs) << line.toStdString();

    ASSERT_TRUE(scan(true));
    ASSERT_EVENTUALLY(commandedLock() == 0, 10000);
    ::kill(pid_t(again.processId()), SIGTERM);
    EXPECT_TRUE(again.waitForFinished(15000));
}

namespace {
enum class ScanPage
{
    IdentifyUser,
    AdminLogin,
    // The serial search of a return, reached from the start page.
    SerialSearch,
};

struct WedgeStopCase
{
    const char* name;
    ScanPage page;
    // Characters of the code the station may take before it is stopped; the
    // rest and the Return reach the X server while it is stopped.
    int before;
};

void PrintTo(const WedgeStopCase& c, std::ostream* os)
{
    *os << c.name;
}

// The station on an X server of its own, with a keyboard-wedge scanner and
// no screen keyboard; a lock controller and a back-end that give it a device
// to issue. Case::page names the page it starts on.
template <typename Case> class WedgeStation : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
        lockPath = sim.listenPty();
        ASSERT_FALSE(lockPath.isEmpty());
        ASSERT_TRUE(backend.start());
        // The administrator root, with the password "Sesame-7"; anna, who has
        // the device SN-0077 out; boris, no administrator.
        const QByteArray salt = TestSupport::hex("5e 1f 03 9e 55 c2 10 8b 47 d0 2e 91 3c 7a e4 05");
        const QByteArray hash =
            QByteArray(1, '\0') + salt + PBKDF2("Sesame-7", salt, 1000, QCryptographicHash::Sha1, 32);
        backend.setUsers(QStringLiteral(R"([{"id":7,"login":"root","name":"Root","isAdmin":true,)"
                                        R"("passwordHash":"%1"},)"
                                        R"({"id":4,"login":"anna","name":"Anna","isAdmin":false},)"
                                        R"({"id":5,"login":"boris","name":"Boris","isAdmin":false}])")
                             .arg(QString::fromLatin1(hash.toBase64()))
                             .toUtf8());
        backend.setDevices(R"([{"id":12,"serial":"SN-0012","userId":null,"lastCharge":90},)"
                           R"({"id":77,"serial":"SN-0077","userId":4,"lastCharge":90}])");
        backend.setCells(R"({"devicePointCells":[{"cellNumber":1,"id":101,"deviceId":12},)"
                         R"({"cellNumber":2,"id":102,"deviceId":0}]})");
        dir = QDir::current().filePath(QStringLiteral("wedge"));
        QDir().mkpath(dir);
        ASSERT_FALSE(deviceScanner.path.isEmpty());
        // Messages stay until answered: the test answers each one. Beside the
        // keyboard wedge, a scanner on a device path.
        ASSERT_TRUE(writeFile(
            dir + QStringLiteral("/vesk_station.conf"),
            QStringLiteral("[general]\npoint_id = 1\n"
                           "[timeouts]\ngoto_start = 60 s\nmessage_lifetime = 60 s\n%5"
                           "[scanner]\ndevice = hid {\ndevice = %4\n}\ncard_reader = false\n"
                           "[cells]\naddress = %1\ntick_time = 100 Hz\n1 = board = 0, lock = 0\n"
                           "2 = board = 0, lock = 1\n"
                           "[server]\nlogin = station\npassword = secret\nbase_url = %2\nlog_url = %3\n"
                           "sync_interval = 1 h\n")
                .arg(lockPath, backend.baseUrl(), backend.logUrl(), deviceScanner.path, extraTimeouts)
                .toUtf8()));
        ASSERT_TRUE(launch());
    }

    void TearDown() override { stop(); }

    void stop()
    {
        if (station.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(station.processId()), SIGCONT);
        ::kill(pid_t(station.processId()), SIGTERM);
        if (!station.waitForFinished(15000))
            station.kill();
    }

    // Starts the station and waits until its start page offers the device;
    // on the administrator's page, opens the login page.
    bool launch()
    {
        const int synced =
            logCount(QStringLiteral("[Server] Cells stat  after: 1 free, 1 devices, 1 available"));
        QProcessEnvironment env = stationEnvironment(QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.display);
        station.setProcessChannelMode(QProcess::MergedChannels);
        output.clear();
        scansBefore = 0;
        if (!startStation(station, dir, env))
            return false;
        if (!QTest::qWaitFor(
                [&] {
                    return logCount(
                               QStringLiteral("[Server] Cells stat  after: 1 free, 1 devices, 1 available"))
                           > synced;
                },
                15000))
            return false;
        QByteArray window;
        if (xdotool(x.display,
                    {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Station$")},
                    &window)
            != 0)
            return false;
        windowId = QString::fromLatin1(window.split('\n').first().trimmed());
        if (windowId.isEmpty()
            || xdotool(x.display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId}) != 0)
            return false;
        // The start page follows the cells once a second: its buttons are
        // enabled at the latest two of those updates after the cells came.
        QTest::qWait(2500);
        return this->GetParam().page != ScanPage::AdminLogin
               || click(560, 130); // the hot zone, right of the logo
    }

    // Clicks at a point of the station's window (600 x 896, its top left
    // corner at the screen's).
    bool click(int xPixel, int yPixel)
    {
        return xdotool(x.display, {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                                   QString::number(xPixel), QString::number(yPixel), QStringLiteral("click"),
                                   QStringLiteral("1")})
               == 0;
    }
    // Every packet the keyboard-wedge scanner delivered since the station
    // started, by its size.
    QStringList scans()
    {
        output += station.readAll();
        QStringList found;
        for (const QByteArray& line : output.split('\n'))
            if (line.contains("readed by HID:"))
                found.append(QString::fromLatin1(line.trimmed()));
        return found;
    }
    int logCount(const QString& prefix) { return int(logAfter(dir, prefix).size()); }
    // Types each character a person's pace after the one before: the X
    // server stamps them further apart than a scanner's keys.
    static bool typeLikeAPerson(XKeys& keys, const QString& text)
    {
        for (const QChar c : text) {
            if (!keys.type(QString(c)))
                return false;
            ::usleep(personGapUs);
        }
        return true;
    }
    static bool tapLikeAPerson(XKeys& keys, const char* keyName, bool shifted = false)
    {
        const bool tapped = keys.tap(keyName, shifted);
        ::usleep(personGapUs);
        return tapped;
    }
    bool stopStation() { return ::kill(pid_t(station.processId()), SIGSTOP) == 0; }
    bool continueStation() { return ::kill(pid_t(station.processId()), SIGCONT) == 0; }

    // Left of the message's frame, where the message's veil alone lies over
    // the page.
    static const int veilX = 20;
    static const int veilY = 450;
    // Three times the gap under which keys are one burst.
    static const int personGapUs = 90000;

    // [timeouts] lines a test adds.
    QString extraTimeouts;
    XServer x;
    LockSimulator sim{LockSimulator::Protocol::V1_7};
    QString lockPath;
    FakeBackend backend;
    TestSupport::PtyPair deviceScanner;
    QString dir;
    QProcess station;
    QString windowId;
    QByteArray output;
    int scansBefore = 0;
};

class WedgeOnX : public WedgeStation<WedgeStopCase>
{
};

// The same station answering every refused administrator login at once,
// for tests that refuse one login after another.
template <typename Case> class LoginRefusedAtOnce : public WedgeStation<Case>
{
public:
    LoginRefusedAtOnce() { this->extraTimeouts = QStringLiteral("admin_login_delay = 0 s\n"); }
};
} // namespace

// A login code from a keyboard-wedge scanner, the station stopped (as a busy
// machine stops it) a few milliseconds after it took the first keys while the
// rest of the code and its Return reach the X server: the code is read whole,
// once, and nothing of it is typed anywhere.
TEST_P(WedgeOnX, CodeIsReadWholeAfterTheStationWasStopped)
{
    const WedgeStopCase& c = GetParam();
    const QString invalid = QStringLiteral("[QRScanner] Invalid code");
    const QString refused = QStringLiteral("[Issue device] Invalid user");
    const QString whole = QStringLiteral("readed by HID: 25 characters");
    // Within the gap that tells a scanner's keys from a person's, with a
    // margin for the server's clock.
    const qint64 scannerPaceMs = 25;
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    const int veilX = 20;
    const int veilY = 450;
    int held = 0;
    for (const int pauseMs : {50, 200, 500}) {
        for (int repeat = 0; repeat < 5; ++repeat) {
            SCOPED_TRACE(QStringLiteral("stopped %1 ms, repeat %2").arg(pauseMs).arg(repeat).toStdString());
            const int invalids = logCount(invalid);
            const int refusals = logCount(refused);
            const int round = int(scans().size());
            // An unknown user's code, another each round (the same code
            // again at once would be a second read of it): the station
            // answers it with a message.
            const QString code = QString::fromLatin1(
                qrLoginEncrypt(QStringLiteral("nobody%1").arg(pauseMs + repeat), QStringLiteral("x")));
            ASSERT_EQ(code.size(), 24);
            // Left of the message's frame, where the message's veil alone
            // lies over the page.
            quint32 page = 0;
            if (c.page == ScanPage::IdentifyUser) {
                ASSERT_TRUE(click(300, 700)); // "Issue device"
                QTest::qWait(200);            // the page drawn
                page = keys.pixel(veilX, veilY);
            }
            // From before the first key is sent to after the server took the
            // last: no two keys of the code are stamped further apart.
            QElapsedTimer between;
            between.start();
            ASSERT_TRUE(keys.type(code.left(c.before)));
            ::usleep(5000);
            ASSERT_EQ(::kill(pid_t(station.processId()), SIGSTOP), 0);
            ASSERT_TRUE(keys.type(code.mid(c.before) + QLatin1Char('\r')));
            const qint64 betweenMs = between.elapsed();
            QTest::qWait(pauseMs);
            ASSERT_EQ(::kill(pid_t(station.processId()), SIGCONT), 0);
            if (betweenMs >= scannerPaceMs) {
                // The machine held the test back: the server may have
                // stamped the code's two parts a person's pace apart, which
                // the station rightly reads as typing. The round does not
                // count; the next starts on a fresh station.
                ASSERT_LT(++held, 10) << "the machine held the test back too often";
                stop();
                ASSERT_TRUE(launch());
                --repeat;
                continue;
            }
            ASSERT_EVENTUALLY(scans().size() > round, 10000) << "the code was lost\n" << output.toStdString();
            EXPECT_EQ(scans().mid(round), QStringList{whole});
            if (c.page == ScanPage::IdentifyUser) {
                ASSERT_EVENTUALLY(logCount(refused) > refusals, 10000);
            }
            ASSERT_EQ(logCount(invalid), invalids);
            ASSERT_EQ(scans().size(), round + 1) << scans().join('\n').toStdString();
            // Ok on the message once it shows (a key typed before it came up
            // does not answer it): the identification page goes back to the
            // start page. The login page stays with its fields.
            if (c.page == ScanPage::IdentifyUser) {
                ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000) << "no message shown";
                const quint32 shown = keys.pixel(veilX, veilY);
                ASSERT_TRUE(keys.type(QStringLiteral(" ")));
                ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != shown, 10000)
                    << "Space did not answer the message";
            } else {
                ASSERT_TRUE(keys.type(QStringLiteral(" ")));
            }
            // Keys a moment apart are a person's; closer ones would join the
            // Space to the next code.
            QTest::qWait(300);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         WedgeOnX,
                         ::testing::Values(WedgeStopCase{"IdentifyUserMidCode", ScanPage::IdentifyUser, 12},
                                           WedgeStopCase{"IdentifyUserBeforeReturn", ScanPage::IdentifyUser,
                                                         24},
                                           WedgeStopCase{"AdminLoginMidCode", ScanPage::AdminLogin, 12},
                                           WedgeStopCase{"AdminLoginBeforeReturn", ScanPage::AdminLogin, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
struct KeyAfterScanCase
{
    const char* name;
    ScanPage page;
    // The key a person types a moment after the scan ('\r' is Return).
    char key;
};

void PrintTo(const KeyAfterScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyAfterBadScanOnX : public WedgeStation<KeyAfterScanCase>
{
};
} // namespace

// A code that is none, and a key typed 5 ms after its Return: the key was
// typed before "Invalid code!" came up, so it does not answer the message,
// whether it reaches the station after the message came (as it mostly does)
// or, the station stopped meanwhile, together with the scan; a key typed
// once the message shows answers it.
TEST_P(KeyAfterBadScanOnX, DoesNotAnswerTheMessageThatCameSince)
{
    const KeyAfterScanCase& c = GetParam();
    const QString invalid = QStringLiteral("[QRScanner] Invalid code");
    // Within the gap that tells a scanner's keys from a person's, with a
    // margin for the server's clock.
    const qint64 scannerPaceMs = 25;
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    if (c.page == ScanPage::IdentifyUser) {
        ASSERT_TRUE(click(300, 700)); // "Issue device"
    }
    // Left of the message's frame, where the message's veil alone lies over
    // the page.
    const int veilX = 20;
    const int veilY = 450;
    QTest::qWait(500); // the page drawn
    const quint32 page = keys.pixel(veilX, veilY);
    int round = 0;
    int held = 0;
    for (const bool stopped : {false, true}) {
        for (int repeat = 0; repeat < 5; ++repeat, ++round) {
            SCOPED_TRACE(QStringLiteral("%1, repeat %2")
                             .arg(stopped ? QStringLiteral("stopped") : QStringLiteral("running"))
                             .arg(repeat)
                             .toStdString());
            const int invalids = logCount(invalid);
            // Another code each round: the same one again at once would be a
            // second read of it.
            const QString code = QStringLiteral("NOCODE%1abcdefghijklmnopqrstuvwxyz").arg(round).left(24);
            if (stopped) {
                ASSERT_EQ(::kill(pid_t(station.processId()), SIGSTOP), 0);
            }
            ASSERT_TRUE(keys.type(code + QLatin1Char('\r')));
            QElapsedTimer between;
            between.start();
            ::usleep(5000);
            ASSERT_TRUE(keys.type(QString(QLatin1Char(c.key))));
            const qint64 betweenMs = between.elapsed();
            if (stopped) {
                QTest::qWait(50);
                ASSERT_EQ(::kill(pid_t(station.processId()), SIGCONT), 0);
            }
            ASSERT_EVENTUALLY(logCount(invalid) > invalids, 10000);
            ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page || betweenMs >= scannerPaceMs, 10000)
                << "no message shown";
            // Ten times the gap after which held keys are sent on.
            QTest::qWait(300);
            if (betweenMs >= scannerPaceMs) {
                // The machine held the test back: the key came at a person's
                // pace, and may rightly have answered the message. The round
                // does not count.
                ASSERT_LT(++held, 10) << "the machine held the test back too often";
                if (keys.pixel(veilX, veilY) != page) {
                    ASSERT_TRUE(keys.type(QStringLiteral(" ")));
                }
                ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000);
                QTest::qWait(300);
                --repeat;
                continue;
            }
            ASSERT_NE(keys.pixel(veilX, veilY), page) << "the key typed before the message answered it";
            ASSERT_TRUE(keys.type(QStringLiteral(" ")));
            ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000)
                << "Space on the message did not answer it";
            // Keys a moment apart are a person's.
            QTest::qWait(300);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         KeyAfterBadScanOnX,
                         ::testing::Values(KeyAfterScanCase{"IdentifyUserSpace", ScanPage::IdentifyUser, ' '},
                                           KeyAfterScanCase{"IdentifyUserReturn", ScanPage::IdentifyUser,
                                                            '\r'},
                                           KeyAfterScanCase{"AdminLoginSpace", ScanPage::AdminLogin, ' '},
                                           KeyAfterScanCase{"AdminLoginReturn", ScanPage::AdminLogin, '\r'}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
class KeyBeforeMessageOnX : public WedgeStation<KeyAfterScanCase>
{
};
} // namespace

// Keys typed while the station was stopped (busy): a password's last key and
// Return, which bring "User not found!", and a Space 5 ms later. The Space
// reaches the station only once the message is up, but was typed before it:
// it does not answer the message; a Space typed afterwards does.
TEST_P(KeyBeforeMessageOnX, DoesNotAnswerIt)
{
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    const int veilX = 20;
    const int veilY = 450;
    for (int repeat = 0; repeat < 5; ++repeat) {
        SCOPED_TRACE(QStringLiteral("repeat %1").arg(repeat).toStdString());
        // A fresh station each round: a message a key brings after the
        // station was stopped paints later each time it comes again.
        if (repeat > 0) {
            stop();
            ASSERT_TRUE(launch());
        }
        // A login nobody has; Return moves on to the password.
        ASSERT_TRUE(keys.type(QStringLiteral("x")));
        QTest::qWait(100);
        ASSERT_TRUE(keys.type(QStringLiteral("\r")));
        QTest::qWait(300);
        const quint32 page = keys.pixel(veilX, veilY);
        ASSERT_EQ(::kill(pid_t(station.processId()), SIGSTOP), 0);
        ASSERT_TRUE(keys.type(QStringLiteral("y\r")));
        ::usleep(5000);
        ASSERT_TRUE(keys.type(QStringLiteral(" ")));
        QTest::qWait(50);
        ASSERT_EQ(::kill(pid_t(station.processId()), SIGCONT), 0);
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000)
            << "no message, or the key typed before it answered it at once";
        // Ten times the gap after which held keys are sent on.
        QTest::qWait(300);
        ASSERT_NE(keys.pixel(veilX, veilY), page) << "the key typed before the message answered it";
        ASSERT_TRUE(keys.type(QStringLiteral(" ")));
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000)
            << "Space on the message did not answer it";
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         KeyBeforeMessageOnX,
                         ::testing::Values(KeyAfterScanCase{"AdminLogin", ScanPage::AdminLogin, ' '}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// Where the station's window shows what the tests below press or look at.
const QPoint okButton(300, 688);
const QPoint cancelLoginButton(300, 683);
const QPoint hotZone(560, 130);
const QPoint returnDeviceButton(300, 450);
const QPoint noCodeOnDeviceButton(300, 605);
const QPoint cancelDeviceButton(300, 671);
// On the red line of the device page's picture, where the user page's
// picture is white and the start page blue.
const QPoint devicePicture(400, 182);
// The first row of the serial search's list.
const int firstRowY = 371;

struct FieldCase
{
    const char* name;
    ScanPage page;
    // The code comes from the keyboard wedge, or else from the scanner on a
    // device path.
    bool wedge;
    // The message is answered by a click on Ok, or else by Space.
    bool click;
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class MessageOverAFieldOnX : public LoginRefusedAtOnce<FieldCase>
{
};
} // namespace

// A person types "boxis" into the login, moves the cursor behind "bo" and
// selects the "x"; a code that is none is scanned, and "Invalid code!"
// answered: the field is as the person left it, so "r" makes "boris".
TEST_P(MessageOverAFieldOnX, LeavesTheFieldAsThePersonLeftIt)
{
    const FieldCase& c = GetParam();
    const QString invalid = QStringLiteral("[QRScanner] Invalid code");
    const QString attempt = QStringLiteral("[StationMainWindow] Administrator login ");
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    QTest::qWait(300);
    const quint32 page = keys.pixel(veilX, veilY);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        if (round > 0) {
            // A fresh login page.
            ASSERT_TRUE(click(cancelLoginButton.x(), cancelLoginButton.y()));
            QTest::qWait(300);
            ASSERT_TRUE(click(hotZone.x(), hotZone.y()));
            QTest::qWait(300);
        }
        ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("boxis")));
        ASSERT_TRUE(tapLikeAPerson(keys, "Left"));
        ASSERT_TRUE(tapLikeAPerson(keys, "Left"));
        ASSERT_TRUE(tapLikeAPerson(keys, "Left", true));
        const int invalids = logCount(invalid);
        const QByteArray code =
            QStringLiteral("NOCODE%1abcdefghijklmnopqrstuvwxyz").arg(round).left(24).toLatin1();
        if (c.wedge) {
            ASSERT_TRUE(keys.type(QString::fromLatin1(code) + QLatin1Char('\r')));
        } else {
            ASSERT_TRUE(deviceScanner.write(code + "\r\n"));
        }
        ASSERT_EVENTUALLY(logCount(invalid) > invalids, 10000);
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000) << "no message shown";
        QTest::qWait(100);
        if (c.click) {
            ASSERT_TRUE(click(okButton.x(), okButton.y()));
        } else {
            ASSERT_TRUE(keys.type(QStringLiteral(" ")));
        }
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000) << "the message was not answered";
        ::usleep(personGapUs);
        const int attempts = logCount(attempt);
        ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("r\rpw\r")));
        ASSERT_EVENTUALLY(logCount(attempt) > attempts, 10000);
        EXPECT_EQ(logAfter(dir, attempt).mid(attempts), QStringList{"\"boris\" refused: User is not admin!"});
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000) << "no refusal shown";
        QTest::qWait(100);
        ASSERT_TRUE(keys.type(QStringLiteral(" ")));
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000);
        ::usleep(personGapUs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         MessageOverAFieldOnX,
                         ::testing::Values(FieldCase{"WedgeScanSpace", ScanPage::AdminLogin, true, false},
                                           FieldCase{"WedgeScanClick", ScanPage::AdminLogin, true, true},
                                           FieldCase{"DeviceScanSpace", ScanPage::AdminLogin, false, false},
                                           FieldCase{"DeviceScanClick", ScanPage::AdminLogin, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// The size of the station's newest log file (-1: none).
qint64 newestLogSize(const QString& dir)
{
    const QFileInfoList files = QDir(dir + QStringLiteral("/vesk_station_logs"))
                                    .entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Time);
    struct stat status = {};
    if (files.isEmpty() || ::stat(files.first().absoluteFilePath().toLocal8Bit().constData(), &status) != 0)
        return -1;
    return qint64(status.st_size);
}

class KeyWhileAMessageOpensOnX : public LoginRefusedAtOnce<KeyAfterScanCase>
{
};
} // namespace

// A wrong login and Return, and a Space typed while "User not found!" is on
// its way to the screen (the station stopped a moment after it logged the
// refusal, right before it shows the message, a little later each round):
// where the Space was typed before anyone could see the message, it does not
// answer it.
TEST_P(KeyWhileAMessageOpensOnX, DoesNotAnswerItUnseen)
{
    const QString refused = QStringLiteral("[StationMainWindow] Administrator login of an unknown user refused: ");
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    // A login nobody has; Return moves on to the password.
    ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("x\r")));
    QTest::qWait(300);
    const quint32 page = keys.pixel(veilX, veilY);
    int unseen = 0;
    for (int round = 0; round < 40 && unseen < 10; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        const int refusals = logCount(refused);
        qint64 size = newestLogSize(dir);
        ASSERT_TRUE(keys.type(QStringLiteral("y\r")));
        QElapsedTimer waited;
        waited.start();
        bool stopped = false;
        while (!stopped && waited.elapsed() < 10000) {
            if (newestLogSize(dir) != size) {
                ::usleep(useconds_t(round % 10) * 500);
                ASSERT_TRUE(stopStation());
                stopped = logCount(refused) > refusals;
                if (!stopped) {
                    size = newestLogSize(dir);
                    ASSERT_TRUE(continueStation());
                }
            }
            ::usleep(100);
        }
        ASSERT_TRUE(stopped) << "no refusal logged";
        ASSERT_TRUE(keys.type(QStringLiteral(" ")));
        // Read after the server took the Space: no veil yet means the Space
        // came before the message's first drawing.
        const bool seen = keys.pixel(veilX, veilY) != page;
        ASSERT_TRUE(continueStation());
        if (!seen) {
            ++unseen;
            ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000)
                << "no message, or the key typed before it could be seen answered it at once";
            // Ten times the gap after which held keys are sent on.
            QTest::qWait(300);
            ASSERT_NE(keys.pixel(veilX, veilY), page)
                << "the key typed before the message could be seen answered it";
        } else {
            // The message was on the screen before the Space: the Space may
            // rightly have answered it.
            QTest::qWait(300);
        }
        if (keys.pixel(veilX, veilY) != page) {
            ASSERT_TRUE(keys.type(QStringLiteral(" ")));
        }
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000)
            << "Space on the message did not answer it";
        ::usleep(personGapUs);
    }
    if (unseen == 0)
        GTEST_SKIP() << "the station showed the message before the test could stop it, every time";
}

INSTANTIATE_TEST_SUITE_P(Table,
                         KeyWhileAMessageOpensOnX,
                         ::testing::Values(KeyAfterScanCase{"AdminLogin", ScanPage::AdminLogin, ' '}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
struct BusyCase
{
    const char* name;
    ScanPage page;
    // How long the station is stopped from just before the answer.
    int stoppedMs;
};

void PrintTo(const BusyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeysAfterTheAnswerOnX : public LoginRefusedAtOnce<BusyCase>
{
protected:
    // Whether the serial search lists a device in its first row: some of its
    // text is drawn there.
    bool firstRowShown(XKeys& keys)
    {
        for (int y = firstRowY - 6; y <= firstRowY + 6; y += 3)
            for (int x = 250; x <= 350; x += 2)
                if ((keys.pixel(x, y) & 0xFF) < 0x80)
                    return true;
        return false;
    }
};
} // namespace

// A message is answered by Space, and the station is stopped (busy) just
// then, while the person goes on typing: the keys go to the page the answer
// leads to, in order. On the login: "Incorrect password!", Space, the wrong
// password rubbed out and the right one typed with Return. On the serial
// search: "Device not found!" for a sticker scanned over "99", Space, "99"
// rubbed out and "77" typed, which finds anna's device.
TEST_P(KeysAfterTheAnswerOnX, GoToThePageTheAnswerLeadsTo)
{
    const BusyCase& c = GetParam();
    const QString attempt = QStringLiteral("[StationMainWindow] Administrator login ");
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    QTest::qWait(300);
    quint32 page = keys.pixel(veilX, veilY);
    if (c.page == ScanPage::AdminLogin) {
        const int refusals = logCount(attempt);
        ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("root\rwrong\r")));
        ASSERT_EVENTUALLY(logCount(attempt) > refusals, 10000);
    } else {
        const quint32 start = keys.pixel(devicePicture.x(), devicePicture.y());
        ASSERT_TRUE(click(returnDeviceButton.x(), returnDeviceButton.y()));
        ASSERT_EVENTUALLY(keys.pixel(devicePicture.x(), devicePicture.y()) != start, 10000);
        const quint32 userPage = keys.pixel(devicePicture.x(), devicePicture.y());
        ASSERT_TRUE(
            keys.type(QString::fromLatin1(qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("pw")))
                      + QLatin1Char('\r')));
        ASSERT_EVENTUALLY(keys.pixel(devicePicture.x(), devicePicture.y()) != userPage, 10000)
            << "anna's code did not lead to the device page";
        QTest::qWait(200);
        ASSERT_TRUE(click(noCodeOnDeviceButton.x(), noCodeOnDeviceButton.y()));
        QTest::qWait(300);
        ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("99")));
        QTest::qWait(300);
        ASSERT_FALSE(firstRowShown(keys));
        page = keys.pixel(veilX, veilY);
        ASSERT_TRUE(keys.type(QStringLiteral("SN-9999\r")));
    }
    ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000) << "no message shown";
    QTest::qWait(200);
    const int attempts = logCount(attempt);
    QElapsedTimer stopped;
    stopped.start();
    ASSERT_TRUE(stopStation());
    ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral(" ")));
    if (c.page == ScanPage::AdminLogin) {
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(tapLikeAPerson(keys, "BackSpace"));
        ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("Sesame-7\r")));
    } else {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(tapLikeAPerson(keys, "BackSpace"));
        ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("77")));
    }
    if (stopped.elapsed() < c.stoppedMs)
        QTest::qWait(int(c.stoppedMs - stopped.elapsed()));
    ASSERT_TRUE(continueStation());
    if (c.page == ScanPage::AdminLogin) {
        ASSERT_EVENTUALLY(logCount(attempt) > attempts, 10000) << "the password's Return was lost";
        EXPECT_EQ(logAfter(dir, attempt).mid(attempts), QStringList{"\"root\" accepted"});
    } else {
        ASSERT_EVENTUALLY(firstRowShown(keys), 10000) << "the search did not get \"77\"";
        EXPECT_EQ(keys.pixel(veilX, veilY), page);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         KeysAfterTheAnswerOnX,
                         ::testing::Values(BusyCase{"AdminLogin", ScanPage::AdminLogin, 1500},
                                           BusyCase{"SerialSearch", ScanPage::SerialSearch, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
class CodeReadTwiceOnX : public WedgeStation<KeyAfterScanCase>
{
};
} // namespace

// In a return, anna's login code read twice 300 ms apart by the scanner,
// the station stopped (busy) from just after it took the first until well
// after the second: the copy is a second read of the code, not the device's
// sticker ("Device not found!").
TEST_P(CodeReadTwiceOnX, CountsOnceAfterTheStationWasStopped)
{
    const QString ignored = QStringLiteral("[QRScanner] The same code again at once, ignored");
    const QString code = QString::fromLatin1(qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("pw")));
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    int held = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        QTest::qWait(300);
        const quint32 start = keys.pixel(devicePicture.x(), devicePicture.y());
        ASSERT_TRUE(click(returnDeviceButton.x(), returnDeviceButton.y()));
        ASSERT_EVENTUALLY(keys.pixel(devicePicture.x(), devicePicture.y()) != start, 10000);
        QTest::qWait(300);
        const quint32 userPage = keys.pixel(devicePicture.x(), devicePicture.y());
        const quint32 page = keys.pixel(veilX, veilY);
        const int ignoredBefore = logCount(ignored);
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        ASSERT_TRUE(keys.type(code + QLatin1Char('\r')));
        // The first read is taken once the device page shows.
        while (sinceFirst.elapsed() < 250 && keys.pixel(devicePicture.x(), devicePicture.y()) == userPage)
            ::usleep(1000);
        const bool takenInTime = keys.pixel(devicePicture.x(), devicePicture.y()) != userPage;
        bool counts = false;
        if (takenInTime) {
            ASSERT_TRUE(stopStation());
            ::usleep(useconds_t(qMax<qint64>(0, 300 - sinceFirst.elapsed()) * 1000));
            ASSERT_TRUE(keys.type(code + QLatin1Char('\r')));
            counts = sinceFirst.elapsed() < 450;
            ::usleep(useconds_t(qMax<qint64>(0, 1000 - sinceFirst.elapsed()) * 1000));
            ASSERT_TRUE(continueStation());
        }
        if (!counts) {
            // The machine held the station or the test back: the reads may
            // rightly count twice. The round does not count.
            ASSERT_LT(++held, 5) << "the machine held the test back too often";
            QTest::qWait(500);
            if (keys.pixel(veilX, veilY) != page) {
                ASSERT_TRUE(keys.type(QStringLiteral(" ")));
            }
            --round;
        } else {
            ASSERT_EVENTUALLY(logCount(ignored) > ignoredBefore, 10000) << "the copy was taken for a sticker";
            QTest::qWait(300);
            EXPECT_EQ(keys.pixel(veilX, veilY), page) << "a message came for the copy";
        }
        ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) == page, 10000);
        ASSERT_TRUE(click(cancelDeviceButton.x(), cancelDeviceButton.y()));
        ASSERT_EVENTUALLY(keys.pixel(devicePicture.x(), devicePicture.y()) == start, 10000);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         CodeReadTwiceOnX,
                         ::testing::Values(KeyAfterScanCase{"ReturnDevice", ScanPage::IdentifyUser, ' '}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
struct CodeOverRefusalCase
{
    const char* name;
    ScanPage page;
    const char* login;
    const char* password;
    // The log line of the attempt the code makes.
    const char* answer;
};

void PrintTo(const CodeOverRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginCodeOverARefusalOnX : public LoginRefusedAtOnce<CodeOverRefusalCase>
{
};
} // namespace

// "Incorrect password!" shows, and a login code is scanned: it closes the
// refusal and is answered as a login of its own, which the log tells by the
// login alone, never by the code.
TEST_P(LoginCodeOverARefusalOnX, IsAnswered)
{
    const CodeOverRefusalCase& c = GetParam();
    const QString attempt = QStringLiteral("[StationMainWindow] Administrator login ");
    XKeys keys(x.display);
    ASSERT_TRUE(keys.isOpen());
    QTest::qWait(300);
    const quint32 page = keys.pixel(veilX, veilY);
    ASSERT_TRUE(typeLikeAPerson(keys, QStringLiteral("root\rwrong\r")));
    ASSERT_EVENTUALLY(logCount(attempt) == 1, 10000);
    ASSERT_EVENTUALLY(keys.pixel(veilX, veilY) != page, 10000) << "no refusal shown";
    QTest::qWait(200);
    const QByteArray code = qrLoginEncrypt(QLatin1String(c.login), QLatin1String(c.password));
    ASSERT_TRUE(keys.type(QString::fromLatin1(code) + QLatin1Char('\r')));
    ASSERT_EVENTUALLY(logCount(attempt) == 2, 10000) << "the code was dropped";
    EXPECT_EQ(logAfter(dir, attempt).last(), QLatin1String(c.answer));
    const QStringList lines = logAfter(dir, QString());
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QString::fromLatin1(code))) << line.toStdString();
    EXPECT_FALSE(output.contains(code));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         LoginCodeOverARefusalOnX,
                         ::testing::Values(CodeOverRefusalCase{"Administrator", ScanPage::AdminLogin, "root",
                                                               "Sesame-7", "\"root\" accepted"},
                                           CodeOverRefusalCase{"NotAdministrator", ScanPage::AdminLogin,
                                                               "anna", "pw",
                                                               "\"anna\" refused: User is not admin!"}),
                         [](const auto& info) { return std::string(info.param.name); });
