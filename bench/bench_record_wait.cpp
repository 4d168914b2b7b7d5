// What the records' trip to the disk costs a person: the issue of a device,
// 100 times, against the lock-controller simulator, with the database file on
// the working directory's disk, once per delay added to every fsync and
// fdatasync (the slow_fsync library, preloaded: the program starts itself
// again with it when it was not).
//   close_to_message: from the door's close to the run's message. The close
//     counts from the moment the cell logic reports it (the door sampling's
//     own delay comes before and is the same for every run). The door is
//     closed as soon as the station has seen it open.
//   begin: the run's begin (the start button), up to the identification page.
//   card_to_command: from the card read to the open command's arrival at the
//     lock controller (the cell chosen, marked and the file checked).
//   gui_block: the longest the GUI thread did not come back to its event
//     loop, over all runs (a single value).
// Each reports median and p95 in milliseconds; "unsuccessful" counts the runs
// whose message was not "Successful", "refused" the presses that began no run.
// Run: build-release/bench/bench_record_wait [--fsync_delays=0,100,300]
// (about a minute per delay).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include "core/core.h"
#include "lock_simulator.h"
#include "storage/database.h"
#include "ui/dialog.h"

namespace {
const int runs = 100;
// The station's waits for the disk that are longer than this keep the
// screen answering; the benchmark's own loop never waits this long.
const int loopStepMs = 5;

// Set by the preloaded slow_fsync library.
void (*setFsyncDelay)(int) = nullptr;

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest stretch in which the GUI thread did not return to this loop.
qint64 longestBlockUs = 0;

// Runs a call of the station on the GUI thread and counts how long it held it.
template <typename Call> auto timed(Call call)
{
    const qint64 startUs = nowUs();
    struct Count
    {
        qint64 startUs;
        ~Count() { longestBlockUs = std::max(longestBlockUs, nowUs() - startUs); }
    } count{startUs};
    return call();
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, loopStepMs); });
    }
    return true;
}

// Notes when the shared dialog shows, and its text.
class ShowWatch : public QObject
{
public:
    explicit ShowWatch(StationDialog* d)
        : dialog(d)
    {
        d->installEventFilter(this);
    }
    qint64 shownUs = 0;
    QString text;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == dialog && event->type() == QEvent::Show) {
            shownUs = nowUs();
            text = dialog->labelString->text();
        }
        return false;
    }

private:
    StationDialog* dialog;
};

void closeToMessage(benchmark::State& state)
{
    setFsyncDelay(int(state.range(0)));
    longestBlockUs = 0;
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    std::atomic<qint64> openFrameUs{0};
    sim.setFrameCallback([&openFrameUs](const LockSimulator::Frame& frame) {
        qint64 none = 0;
        if (frame.open)
            openFrameUs.compare_exchange_strong(none, frame.atUs);
    });
    const QString path = sim.listenPty();
    QFile config(QStringLiteral("vesk_station.conf"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("[general]\npoint_id = 1\n"
                                "[timeouts]\nmessage_lifetime = 10 ms\nopen_cell_min_interval = 10 ms\n"
                                "open_silence = 10 ms\n"
                                "[scanner]\ncard_reader = false\n"
                                "[cells]\naddress = %1\ntick_time = 100 Hz\n1 = board = 0, lock = 0\n")
                     .arg(path)
                     .toUtf8());
    config.close();

    StationCore* core = StationCore::instance();
    qint64 closedUs = 0;
    // Connected before the workflows are: it runs before the run hears of the close.
    QObject::connect(&core->cellsLogic, &CellsLogic::cellClosed, [&closedUs](int) { closedUs = nowUs(); });
    core->init();
    QObject::connect(core, &StationCore::gotoStartRequest, [core] { core->goToStart(); });
    QWidget window;
    core->dialog->assignToWindow(&window);
    window.show();
    ShowWatch watch(core->dialog);

    DatabaseStructs::User anna;
    anna.id = 4;
    anna.login = QStringLiteral("anna");
    anna.personNumber = QStringLiteral("89");
    DatabaseStructs::Device device;
    device.id = 12;
    device.serial = QStringLiteral("SN-0012");
    device.lastCharge = 90;
    Database* db = Database::instance();
    db->lock();
    db->addUser(anna);
    db->addDevice(device);
    db->unlock();
    waitFor([core] { return core->cellsLogic.getCellByNumber(1).openKnown; }, 5000);

    std::vector<double> ms;
    std::vector<double> beginMs;
    std::vector<double> cardMs;
    int unsuccessful = 0;
    int refused = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            core->cellsLogic.cells[1].deviceId = device.id;
            core->cellsLogic.cells[1].device = device;
            const qint64 beginUs = nowUs();
            if (!timed([core] { return core->giveLogic.begin(Constants::asStart); })) {
                ++refused;
                waitFor([] { return false; }, 100);
                continue;
            }
            const qint64 cardUs = nowUs();
            beginMs.push_back(double(cardUs - beginUs) / 1000.0);
            openFrameUs.store(0);
            timed([core] { core->cardReaded(QStringLiteral("89")); });
            if (!waitFor([&openFrameUs] { return openFrameUs.load() != 0; }, 15000)) {
                state.SkipWithError("no open command");
                return;
            }
            cardMs.push_back(double(openFrameUs.load() - cardUs) / 1000.0);
            if (!waitFor([core] { return core->activeScreen() == Constants::asCloseCell; }, 15000)) {
                state.SkipWithError("the door did not open");
                return;
            }
            closedUs = 0;
            watch.shownUs = 0;
            sim.setDoor(0, 0, false);
            if (!waitFor([&] { return watch.shownUs > 0 && !core->giveLogic.isActive(); }, 15000)) {
                state.SkipWithError("no message");
                return;
            }
            ms.push_back(double(watch.shownUs - closedUs) / 1000.0);
            if (watch.text != QLatin1String("Successful"))
                ++unsuccessful;
        }
    }
    auto report = [&state](const char* name, std::vector<double> values) {
        if (values.empty())
            return;
        std::sort(values.begin(), values.end());
        state.counters[std::string(name) + "_median_ms"] = values[values.size() / 2];
        state.counters[std::string(name) + "_p95_ms"] =
            values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
    };
    report("close_to_message", ms);
    report("begin", beginMs);
    report("card_to_command", cardMs);
    state.counters["runs"] = double(ms.size());
    state.counters["unsuccessful"] = unsuccessful;
    state.counters["refused"] = refused;
    state.counters["gui_block_ms"] = double(longestBlockUs) / 1000.0;
    core->stop();
    core->destroy();
    Database::resetInstance();
    StationCore::resetInstance();
    Database::resetInstance();
    QFile::remove(QStringLiteral("vesk_station_db.dat"));
    QFile::remove(QStringLiteral("station_state.bin"));
}

// --fsync_delays=0,100,... (milliseconds per fsync), taken out of argv.
std::vector<int> takeDelays(int* argc, char** argv)
{
    std::vector<int> delays{0, 100};
    const char* flag = "--fsync_delays=";
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) != 0)
            continue;
        delays.clear();
        for (const QString& part :
             QString::fromLocal8Bit(argv[i] + std::strlen(flag)).split(QLatin1Char(',')))
            delays.push_back(part.toInt());
        std::copy(argv + i + 1, argv + *argc + 1, argv + i);
        --*argc;
        break;
    }
    return delays;
}
} // namespace

int main(int argc, char** argv)
{
    setFsyncDelay = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "slow_fsync_set_delay_ms"));
    if (!setFsyncDelay) {
        // Preloaded, the library delays the syncs of SQLite and of the state
        // file's writer alike.
        setenv("LD_PRELOAD", SLOW_FSYNC_LIBRARY, 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_record_wait: cannot start again with " SLOW_FSYNC_LIBRARY);
        return 1;
    }
    for (int delay : takeDelays(&argc, argv))
        benchmark::RegisterBenchmark("closeToMessage", closeToMessage)
            ->Arg(delay)
            ->ArgName("fsync_delay_ms")
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/record-wait-bench-XXXXXX"));
    QDir::setCurrent(work.path()); // the database, state and log files go here
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
