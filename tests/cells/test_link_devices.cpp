/*
 * Exercises the link layer: how VXIODevice::createFromFullPath maps path strings to serial or TCP
 * devices, raw byte transport over a pseudo-terminal, TCP connect, loss and SIGPIPE behaviour
 * against a LockSimulator, and how VXDiagnostics grades link quality over time. Device callbacks
 * run on the device's read thread and record into a Collected, so the test thread polls it with
 * ASSERT_EVENTUALLY instead of reading once. Diagnostics tests swap the station clock for a
 * ManualClock so packet ages can be set exactly.
 */
#include <atomic>
#include <csignal>
#include <memory>

#include <QElapsedTimer>
#include <QMutex>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "jalt/vx_diagnostics.h"
#include "jalt/vx_io_device.h"
#include "lock_simulator.h"
#include "support/test_support.h"

using TestSupport::hex;

namespace {
// A pseudo-terminal whose master side the test reads and writes.
struct Pty
{
    Pty()
    {
        // grantpt and unlockpt must run before anything can open the slave side by the name
        // ptsname returns; that name is what the tests pass as a device path.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master);
        ::unlockpt(master);
        slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty() { ::close(master); }
    // Loops until at least want bytes arrive, or poll times out, or read returns 0 or an error.
    // Each poll gets the full timeout, so the total wait can exceed timeoutMs, and a 256-byte read
    // can return more than want. The result may be short or empty.
    QByteArray read(int want, int timeoutMs = 2000)
    {
        QByteArray got;
        char buffer[256];
        while (got.size() < want) {
            pollfd in{master, POLLIN, 0};
            if (::poll(&in, 1, timeoutMs) <= 0)
                break;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, int(n));
        }
        return got;
    }
    int master = -1;
    QString slave;
};

// Shared between the device's read thread, which appends and counts, and the test thread, which
// checks; bytes is guarded by mutex and the counters are atomic.
struct Collected
{
    QMutex mutex;
    QByteArray bytes;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    // Returns a copy under the lock without clearing it, so repeated calls see everything received
    // so far.
    QByteArray take()
    {
        QMutexLocker locker(&mutex);
        return bytes;
    }
};

// The lambdas keep a raw pointer, so into must outlive the device's callbacks. Each test declares
// its Collected before the device, so the device is destroyed first.
void collect(VXIODevice* device, Collected* into)
{
    device->connect(QStringLiteral("threadedReadEvent"), [into](const unsigned char* data, long size) {
        QMutexLocker locker(&into->mutex);
        into->bytes.append(reinterpret_cast<const char*>(data), int(size));
    });
    device->connect(QStringLiteral("connected"), [into](const unsigned char*, long) { ++into->connected; });
    device->connect(QStringLiteral("disconnected"),
                    [into](const unsigned char*, long) { ++into->disconnected; });
}
} // namespace

struct PathCase
{
    const char* name;
    const char* path;
    const char* kind; // "serial", "tcp" or "" for none
};

class DevicePaths : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(DevicePaths, NameTheirDevice)
{
    // An empty kind means the path must be rejected with nullptr. Otherwise path() must give back
    // the full string, including any @speed suffix, and the dynamic type must match the kind.
    const PathCase& c = GetParam();
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(QString::fromLatin1(c.path)));
    const QString kind = QString::fromLatin1(c.kind);
    if (kind.isEmpty()) {
        EXPECT_EQ(device, nullptr);
        return;
    }
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->path(), QString::fromLatin1(c.path));
    if (kind == QLatin1String("tcp"))
        EXPECT_NE(dynamic_cast<VXEthernet*>(device.get()), nullptr);
    else
        EXPECT_NE(dynamic_cast<VXSerialPort*>(device.get()), nullptr);
}

// Rejected cases include a speed the parser does not accept (12345), a non-numeric speed, a
// missing port, port 0 or 65536, an empty string and a relative name. The last argument turns each
// case's name field into the test name.
INSTANTIATE_TEST_SUITE_P(Table,
                         DevicePaths,
                         ::testing::Values(PathCase{"SerialDefaultSpeed", "/dev/ttyUSB0", "serial"},
                                           PathCase{"SerialWithSpeed", "/dev/ttyUSB0@115200", "serial"},
                                           PathCase{"SerialUnknownSpeed", "/dev/ttyUSB0@12345", ""},
                                           PathCase{"SerialSpeedNotANumber", "/dev/ttyS0@fast", ""},
                                           PathCase{"Tcp", "tcp:127.0.0.1:4001", "tcp"},
                                           PathCase{"TcpHostName", "tcp:localhost:4001", "tcp"},
                                           PathCase{"TcpBracketedIpv6", "tcp:[::1]:4001", "tcp"},
                                           PathCase{"TcpWithoutPort", "tcp:127.0.0.1", ""},
                                           PathCase{"TcpPortZero", "tcp:127.0.0.1:0", ""},
                                           PathCase{"TcpPortTooLarge", "tcp:127.0.0.1:65536", ""},
                                           PathCase{"Empty", "", ""},
                                           PathCase{"Relative", "ttyUSB0", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPort, CarriesControlBytesUnchangedInRawMode)
{
    // 0x03 is ^C, 0x0A a line end, 0x11/0x13 XON/XOFF, 0x0D a carriage
    // return: a cooked terminal would eat or change each of them.
    Pty pty;
    Collected got;
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(pty.slave + QStringLiteral("@9600")));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->isOpened());
    collect(device.get(), &got);
    // Started only after collect, so incoming bytes cannot arrive before the callbacks are
    // registered.
    device->startThreadedRead();

    const QByteArray bytes = hex("02 03 0A 11 13 0D 7F 1A 00 FF");
    ASSERT_EQ(device->write(bytes), bytes.size());
    EXPECT_EQ(pty.read(bytes.size()), bytes);

    // Writing on the master side tests the receive direction. The wait needs at least 10 bytes
    // before the exact comparison, because data may arrive in several callbacks.
    ASSERT_EQ(::write(pty.master, bytes.constData(), size_t(bytes.size())), bytes.size());
    ASSERT_EVENTUALLY(got.take().size() >= bytes.size(), 2000);
    EXPECT_EQ(got.take(), bytes);
}

TEST(SerialPort, WriteAfterCloseIsANoOp)
{
    Pty pty;
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(pty.slave));
    ASSERT_NE(device, nullptr);
    device->startThreadedRead();
    device->close();
    // A descriptor opened now may get the number the port had.
    const int reused = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // write must fail even if reused took over the old descriptor number. The short 100 ms read
    // confirms no byte reached the terminal.
    EXPECT_EQ(device->write(hex("02 25 31 03 5B")), -1);
    EXPECT_FALSE(device->isOpened());
    EXPECT_EQ(pty.read(1, 100), QByteArray());
    ::close(reused);
}

TEST(SerialPort, MissingDeviceIsRetriedWhileReopenIsEnabled)
{
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(QStringLiteral("/nonexistent/tty")));
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->isOpened());
    EXPECT_EQ(device->write(hex("02")), -1);
    // With reopening enabled, the read thread keeps trying to open the missing path, which is why
    // close must be able to interrupt its wait.
    device->setReopenEnabled(true);
    device->startThreadedRead();
    device->close(); // must return promptly from the retry wait
    EXPECT_FALSE(device->isOpened());
}

TEST(Ethernet, ConnectsSendsAndReceives)
{
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString path = sim.listenTcp();
    ASSERT_FALSE(path.isEmpty());
    Collected got;
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(path));
    auto* ethernet = dynamic_cast<VXEthernet*>(device.get());
    ASSERT_NE(ethernet, nullptr);
    collect(device.get(), &got);
    device->startThreadedRead();
    // The link is not up until connect(true) is called and the connected callback fires on the
    // read thread.
    EXPECT_FALSE(ethernet->isConnected());
    ethernet->connect(true);
    ASSERT_EVENTUALLY(got.connected.load() == 1, 3000);
    EXPECT_TRUE(ethernet->isConnected());

    // Prepares the simulator's door state that its reply to the following query reports. The reply
    // is expected as 9 bytes.
    sim.setDoor(3, 0, true);
    sim.setDoor(3, 9, true);
    ASSERT_EQ(device->write(hex("02 30 30 03 65")), 5);
    ASSERT_EVENTUALLY(got.take().size() >= 9, 2000);
    EXPECT_EQ(got.take(), hex("02 30 30 FE FD FF FF 03 5E"));
    EXPECT_EQ(got.disconnected.load(), 0);
}

TEST(Ethernet, RefusedAndLostLinksRaiseDisconnected)
{
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString path = sim.listenTcp();
    // With accepting off, the first connect attempt must raise disconnected without ever raising
    // connected.
    sim.setAccepting(false);
    Collected got;
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(path));
    auto* ethernet = dynamic_cast<VXEthernet*>(device.get());
    collect(device.get(), &got);
    device->startThreadedRead();
    ethernet->connect(true);
    ASSERT_EVENTUALLY(got.disconnected.load() == 1, 3000);
    EXPECT_EQ(got.connected.load(), 0);

    sim.setAccepting(true);
    ethernet->connect(true);
    ASSERT_EVENTUALLY(got.connected.load() == 1, 3000);
    // Losing an established client raises a second disconnected. After that, isConnected is false
    // and writes return -1.
    sim.dropClient();
    ASSERT_EVENTUALLY(got.disconnected.load() == 2, 3000);
    EXPECT_FALSE(ethernet->isConnected());
    EXPECT_EQ(device->write(hex("02")), -1);
}

namespace {
// A plain global because the captureless lambda used as the signal handler can only reach static
// storage.
std::atomic<int> brokenPipes{0};
} // namespace

// A controller that closes the connection while the station writes: the
// writes fail, and no SIGPIPE ends the program.
TEST(Ethernet, WritesAfterThePeerClosedFailWithoutSignal)
{
    // Replaces the default SIGPIPE action, which would end the process, with a counter; the
    // previous action is restored at the end.
    struct sigaction counting = {};
    struct sigaction previous = {};
    counting.sa_handler = [](int) { ++brokenPipes; };
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);
    LockSimulator sim(LockSimulator::Protocol::V1_7);
    const QString path = sim.listenTcp();
    Collected got;
    std::unique_ptr<VXIODevice> device(VXIODevice::createFromFullPath(path));
    collect(device.get(), &got);
    device->startThreadedRead();
    // Whether a write meets the reset connection before the read thread
    // sees the link down is a race: run it a number of times.
    for (int round = 1; round <= 20; ++round) {
        dynamic_cast<VXEthernet*>(device.get())->connect(true);
        // The counters are never reset, so after round n exactly n connects and n disconnects are
        // expected.
        ASSERT_EVENTUALLY(got.connected.load() == round, 3000);
        sim.dropClient();
        QElapsedTimer writing;
        writing.start();
        // Keeps writing until one fails or 3 s pass, so at least one write hits the closed peer.
        while (device->write(hex("02 30 30 03 65")) >= 0 && writing.elapsed() < 3000)
            ;
        ASSERT_EVENTUALLY(got.disconnected.load() == round, 3000);
    }
    EXPECT_EQ(brokenPipes.load(), 0);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

namespace {
// The station's clock, moved by hand while it is set.
struct ManualClock : VXClock::Source
{
    // Installed as the VXClock source for its lifetime and removed in the destructor. ms starts at
    // 5000 and is atomic, so the test thread can move it while other threads read it. now() still
    // uses the real wall clock.
    ManualClock() { VXClock::setSource(this); }
    ~ManualClock() override { VXClock::setSource(nullptr); }
    std::atomic<qint64> ms{5000};
    qint64 monotonicMSec() override { return ms.load(); }
    QDateTime now() override { return QDateTime::currentDateTime(); }
};
} // namespace

TEST(Diagnostics, QualityFollowsTheAgeOfTheLastPacket)
{
    ManualClock clock;
    VXDiagnostics diagnostics;
    // With a 1000 ms timeout, the expected grading from the last packet's age is: 0 good, 251
    // average, 501 bad, 1000 failure. A new packet returns it to good. packets counts calls (2),
    // and bytes sums sizes (9+13=22).
    diagnostics.setDisconnectTimeout(VXSystemTime::fromMSec(1000));
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qUnknown);
    diagnostics.received(9);
    diagnostics.received(13);
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qGood);
    EXPECT_EQ(diagnostics.state().packets, 2);
    EXPECT_EQ(diagnostics.state().bytes, 22);
    clock.ms += 251;
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qAverage);
    clock.ms += 250;
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qBad);
    clock.ms += 499;
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qFailure);
    diagnostics.received(9);
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qGood);
}

TEST(Diagnostics, AnAwaitedPeerThatNeverAnswersIsAFailure)
{
    ManualClock clock;
    VXDiagnostics diagnostics;
    diagnostics.setDisconnectTimeout(VXSystemTime::fromMSec(1000));
    clock.ms += 5000; // nothing asked for yet: not a silence
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qUnknown);
    // Starts the silence timer at 10000. The later call at 10999 leaves it there, so failure is
    // reached exactly at 11000.
    diagnostics.awaitAnswers();
    clock.ms += 999;
    diagnostics.awaitAnswers(); // the silence still counts from the first call
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qUnknown);
    clock.ms += 1;
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qFailure);
    // No packet has been received yet, so the age is reported as -1 even though quality is
    // failure.
    EXPECT_EQ(diagnostics.state().sinceLastMs, -1);
    diagnostics.received(9);
    EXPECT_EQ(diagnostics.state().quality, VXDiagnostics::qGood);
}
