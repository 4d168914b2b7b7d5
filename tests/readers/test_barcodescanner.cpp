// Bar-code scanners: device-path scanners over a pseudo-terminal, and
// keyboard-wedge scanners fed with key events; and how the hub builds and
// enables them.

#include <cstdlib>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include "core/core.h"
#include "readers/barcodescanner.h"
#include "support/keyboard_keys.h"
#include "support/test_support.h"

namespace {
// The test holds the master side; the scanner opens the slave by path.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            path = QString::fromLatin1(::ptsname(master));
    }
    ~PseudoTerminal() { hangUp(); }

    bool write(const QByteArray& bytes) const
    {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    QString path;

private:
    int master = -1;
};

// A scanner behind a stable name, as udev gives one, that points at the
// pseudo-terminal plugged in at the time. Unplugging removes the name before
// hanging up, so the scanner's reopen attempts cannot reach a terminal that
// another test opened since under the same number.
class PluggableScanner
{
public:
    PluggableScanner()
        : path(QDir::current().absoluteFilePath(QStringLiteral("scanner-tty")))
    {}
    ~PluggableScanner() { unplug(); }

    bool plugIn()
    {
        tty = std::make_unique<PseudoTerminal>();
        return !tty->path.isEmpty() && QFile::link(tty->path, path);
    }
    void unplug()
    {
        QFile::remove(path);
        tty.reset();
    }
    bool write(const QByteArray& bytes) const { return tty && tty->write(bytes); }

    const QString path;

private:
    std::unique_ptr<PseudoTerminal> tty;
};

QList<QByteArray> packets(const QSignalSpy& spy)
{
    QList<QByteArray> all;
    for (const QList<QVariant>& call : spy)
        all.append(call.at(0).toByteArray());
    return all;
}

// Several packet ticks of 20 ms: long enough to show that no packet comes.
const int quietMs = 150;
// The scanner's packet timer: a tick without new bytes ends a packet.
const int packetTickMs = 20;

class DeviceScanner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scanner logs through the hub from its read thread; the hub
        // must exist (on the main thread) first.
        StationCore::instance();
        ASSERT_FALSE(tty.path.isEmpty());
        scanner.open(tty.path);
        ASSERT_TRUE(scanner.isOpened());
    }

    PseudoTerminal tty;
    BarCodeScanner scanner;
    QSignalSpy spy{&scanner, &BarCodeScanner::dataReaded};
};

struct FramingCase
{
    const char* name;
    QList<QByteArray> bursts;
    int gapMs;
    QList<QByteArray> packets;
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketFraming : public DeviceScanner, public ::testing::WithParamInterface<FramingCase>
{
};

// When the scanner read its device, by the log lines its read thread writes
// as it reads (milliseconds of the day).
QList<int> deviceReadTimes()
{
    QList<int> times;
    for (const QString& line : TestSupport::logLines())
        if (line.contains(QStringLiteral(" - [BarCodeScanner] Readed device ")))
            times.append(
                QTime::fromString(line.left(12), QStringLiteral("hh:mm:ss.zzz")).msecsSinceStartOfDay());
    return times;
}
} // namespace

TEST_P(PacketFraming, EndsAPacketAtTheFirstSilentTick)
{
    const FramingCase& c = GetParam();
    ASSERT_TRUE(TestSupport::logWritten());
    const int readsBefore = deviceReadTimes().size();
    QElapsedTimer sinceLast;
    qint64 longestGapMs = 0;
    for (int i = 0; i < c.bursts.size(); ++i) {
        // The packet ticks keep running during the gaps.
        if (i > 0) {
            QTest::qWait(c.gapMs);
            longestGapMs = qMax(longestGapMs, sinceLast.elapsed());
        }
        ASSERT_TRUE(tty.write(c.bursts.at(i)));
        sinceLast.start();
    }
    // Bursts that are meant to join must come within a packet tick.
    if (c.gapMs < packetTickMs && longestGapMs >= packetTickMs)
        GTEST_SKIP() << "the machine held the writer back " << longestGapMs << " ms between two bursts";
    ASSERT_EVENTUALLY(spy.count() >= c.packets.size(), 2000);
    QTest::qWait(quietMs);
    // The silence that ends a code is measured where the bytes are read: a
    // loaded machine may hold the read thread back, and read bytes written
    // together a tick apart, or bursts written apart within a tick.
    ASSERT_TRUE(TestSupport::logWritten());
    const QList<int> reads = deviceReadTimes().mid(readsBefore);
    int silences = 0;
    for (int i = 1; i < reads.size(); ++i)
        silences += reads.at(i) - reads.at(i - 1) >= packetTickMs ? 1 : 0;
    if (c.gapMs < packetTickMs && silences > 0)
        GTEST_SKIP() << "the machine held the reader back a tick between two reads";
    const bool splitBySilence = c.gapMs >= 2 * packetTickMs && c.packets.size() == c.bursts.size();
    if (splitBySilence && silences < c.bursts.size() - 1)
        GTEST_SKIP() << "the machine read two bursts less than a tick apart";
    EXPECT_EQ(packets(spy), c.packets);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    PacketFraming,
    ::testing::Values(
        // Bytes passed on as they came, terminators included.
        FramingCase{"BurstsWithinATickJoin", {"abc", "def\r\n"}, 3, {"abcdef\r\n"}},
        // Ticks fall inside the stream but each finds new bytes.
        FramingCase{
            "SteadyTrickleJoins", {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op"}, 5, {"abcdefghijklmnop"}},
        FramingCase{"BurstsSixtyMsApartSplit", {"abc", "def\r\n"}, 60, {"abc", "def\r\n"}},
        // 20 ms without a byte end a code, whenever the station looks.
        FramingCase{"BurstsFortyMsApartSplit", {"abc", "def\r\n"}, 40, {"abc", "def\r\n"}},
        // A scanner that ends its codes: a terminator ends a code within a
        // read, and a part waits for its terminator across reads.
        FramingCase{"TwoCodesInOneWriteSplit", {"SN-0012\r\nSN-0013\r\n"}, 0, {"SN-0012\r\n", "SN-0013\r\n"}},
        FramingCase{
            "CodesBehindATickSplit", {"SN-0012\r\n", "SN-0013\r\n"}, 5, {"SN-0012\r\n", "SN-0013\r\n"}},
        FramingCase{"LineFeedOnlySplits", {"SN-0012\nSN-0013\n"}, 0, {"SN-0012\n", "SN-0013\n"}},
        FramingCase{"PartWaitsForItsTerminator",
                    {"SN-0012\r\n", "SN-0", "013\r\n"},
                    200,
                    {"SN-0012\r\n", "SN-0013\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceScanner, DeliversPacketsWhetherAScanIsExpectedOrNot)
{
    scanner.setScanExpected(false);
    ASSERT_TRUE(tty.write("code"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"code"});
}

TEST_F(DeviceScanner, ReopensAfterClose)
{
    scanner.close();
    EXPECT_FALSE(scanner.isOpened());
    scanner.open(tty.path);
    ASSERT_TRUE(scanner.isOpened());
    ASSERT_TRUE(tty.write("again"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"again"});
}

TEST_F(DeviceScanner, TakesASpeedAfterThePath)
{
    scanner.open(tty.path + QStringLiteral("@115200"));
    ASSERT_TRUE(scanner.isOpened());
    ASSERT_TRUE(tty.write("fast"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"fast"});
}

namespace {
class ReplugScanner : public ::testing::Test
{
protected:
    void SetUp() override { StationCore::instance(); }

    PluggableScanner plug;
    BarCodeScanner scanner;
    QSignalSpy spy{&scanner, &BarCodeScanner::dataReaded};
};
} // namespace

TEST_F(ReplugScanner, IsClosedWhileUnpluggedAndComesBack)
{
    ASSERT_TRUE(plug.plugIn());
    scanner.open(plug.path);
    ASSERT_TRUE(scanner.isOpened());
    ASSERT_TRUE(plug.write("first"));
    ASSERT_EVENTUALLY(spy.count() == 1, 2000);

    plug.unplug();
    ASSERT_EVENTUALLY(!scanner.isOpened(), 2000);
    QTest::qWait(quietMs);
    EXPECT_FALSE(scanner.isOpened());
    EXPECT_EQ(spy.count(), 1);

    ASSERT_TRUE(plug.plugIn());
    ASSERT_EVENTUALLY(scanner.isOpened(), 2000);
    ASSERT_TRUE(plug.write("second"));
    ASSERT_EVENTUALLY(spy.count() == 2, 2000);
    EXPECT_EQ(packets(spy), (QList<QByteArray>{"first", "second"}));
}

TEST_F(ReplugScanner, MissingAtOpenIsFoundWhenPluggedIn)
{
    scanner.open(plug.path);
    EXPECT_FALSE(scanner.isOpened());
    ASSERT_TRUE(plug.plugIn());
    ASSERT_EVENTUALLY(scanner.isOpened(), 2000);
    ASSERT_TRUE(plug.write("late"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"late"});
}

TEST_F(DeviceScanner, DropsAPacketLongerThanTheBufferAndRecovers)
{
    QSignalSpy invalid(&scanner, &BarCodeScanner::invalidPacket);
    // A scanner stuck sending: more than the buffer holds without a pause.
    const QByteArray flood(BarCodeScanner::maxPacketSize + 1000, 'x');
    for (int sent = 0; sent < flood.size(); sent += 500)
        ASSERT_TRUE(tty.write(flood.mid(sent, 500)));
    ASSERT_EVENTUALLY(invalid.count() > 0, 2000);
    QTest::qWait(quietMs);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(invalid.count(), 1);

    ASSERT_TRUE(tty.write("next"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    QTest::qWait(quietMs);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"next"});
    EXPECT_EQ(invalid.count(), 1);
}

// An over-long packet ended by its terminator, and a code right behind it:
// the first is told as invalid, the code is read.
TEST_F(DeviceScanner, CodeBehindAnOverlongPacketIsRead)
{
    QSignalSpy invalid(&scanner, &BarCodeScanner::invalidPacket);
    ASSERT_TRUE(tty.write(QByteArray(BarCodeScanner::maxPacketSize + 1, 'x') + "\r\nSN-0012\r\n"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    QTest::qWait(quietMs);
    EXPECT_EQ(invalid.count(), 1);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"SN-0012\r\n"});
}

TEST_F(DeviceScanner, LogsThatACodeWasReadButNotTheCode)
{
    ASSERT_TRUE(tty.write("U2VjcmV0TG9naW5Db2Rl"));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    const QString logFile = StationCore::instance()->stationLog.currentFileName();
    ASSERT_EVENTUALLY(TestSupport::readFile(logFile).contains("[BarCodeScanner] Readed packet"), 2000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_FALSE(TestSupport::readFile(logFile).contains("U2VjcmV0TG9naW5Db2Rl"));
}

TEST(BarCodeScannerPath, UnusablePathsStayClosed)
{
    StationCore::instance();
    for (const QString& path : {QString(), QStringLiteral("/nonexistent/ttyACM9"), QStringLiteral("ttyACM0"),
                                QStringLiteral("/dev/ttyACM0@12345")}) {
        BarCodeScanner scanner;
        scanner.open(path);
        EXPECT_FALSE(scanner.isOpened()) << path.toStdString();
    }
}

TEST(BarCodeScannerPath, NetworkPathConnectsAndDelivers)
{
    StationCore::instance();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    BarCodeScanner scanner;
    QSignalSpy spy{&scanner, &BarCodeScanner::dataReaded};
    scanner.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort()));
    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* peer = server.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    ASSERT_EVENTUALLY(scanner.isOpened(), 2000);
    peer->write("net\r\n");
    ASSERT_TRUE(peer->waitForBytesWritten(2000));
    ASSERT_EVENTUALLY(spy.count() > 0, 2000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"net\r\n"});
}

namespace {
using TestSupport::KeyCounter;

class KeyboardWedge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scanner.open(QStringLiteral(" HID "));
        scanner.setVirtualKeyboard(&keyboard);
        scanner.setScanExpected(true);
        edit.installEventFilter(&counter);
    }

    QWidget keyboard;
    QLineEdit edit;
    KeyCounter counter;
    BarCodeScanner scanner;
    QSignalSpy spy{&scanner, &BarCodeScanner::dataReaded};
};
} // namespace

TEST_F(KeyboardWedge, ReturnEndsThePacketAndKeysAreSwallowed)
{
    EXPECT_TRUE(scanner.isOpened());
    QTest::keyClicks(&edit, QStringLiteral("Ab1x"));
    QTest::keyClick(&edit, Qt::Key_Return);
    ASSERT_EVENTUALLY(spy.count() > 0, 1000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"Ab1x\r"});
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(counter.presses, 0);
    EXPECT_EQ(counter.releases, 0);
}

TEST_F(KeyboardWedge, KeypadEnterDoesNotEndThePacket)
{
    QTest::keyClicks(&edit, QStringLiteral("abcd"));
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(&edit, Qt::Key_Return);
    ASSERT_EVENTUALLY(spy.count() > 0, 1000);
    const QByteArray packet = spy.at(0).at(0).toByteArray();
    EXPECT_TRUE(packet.startsWith("abcd")) << packet.toStdString();
    EXPECT_TRUE(packet.endsWith("\r")) << packet.toStdString();
    EXPECT_EQ(packets(spy).size(), 1);

    // Without a Return after it, the burst is typing: it goes to the field.
    QTest::keyClicks(&edit, QStringLiteral("cd"));
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::qWait(quietMs);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(edit.text(), QStringLiteral("cd"));
}

namespace {
// Keys a person types: tens of milliseconds apart, where a scanner leaves
// a few at most.
void typeLikeAPerson(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QTest::keyClick(widget, c.toLatin1());
        QTest::qWait(3 * BarCodeScanner::hidKeyGapMs);
    }
}
} // namespace

TEST_F(KeyboardWedge, KeysAtAPersonsPaceReachTheField)
{
    typeLikeAPerson(&edit, QStringLiteral("ab1"));
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::qWait(quietMs);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(edit.text(), QStringLiteral("ab1"));
    // Presses and releases, the Return's too, in the order typed.
    EXPECT_EQ(counter.presses, 4);
    EXPECT_EQ(counter.releases, 4);
}

TEST_F(KeyboardWedge, ScanAfterTypingIsReadAndTheTypingKept)
{
    typeLikeAPerson(&edit, QStringLiteral("ab"));
    QTest::keyClicks(&edit, QStringLiteral("code"));
    QTest::keyClick(&edit, Qt::Key_Return);
    ASSERT_EVENTUALLY(spy.count() > 0, 1000);
    typeLikeAPerson(&edit, QStringLiteral("c"));
    EXPECT_EQ(packets(spy), QList<QByteArray>{"code\r"});
    EXPECT_EQ(edit.text(), QStringLiteral("abc"));
    // The scan's keys and its Return reach the field neither pressed nor
    // released.
    EXPECT_EQ(counter.presses, 3);
    EXPECT_EQ(counter.releases, 3);
}

// Two quick keys of a person (a rolled pair) are a burst too; without a
// Return they reach the field as typed.
TEST_F(KeyboardWedge, QuickKeysWithoutReturnReachTheFieldInOrder)
{
    QTest::keyClicks(&edit, QStringLiteral("th"));
    typeLikeAPerson(&edit, QStringLiteral("e"));
    EXPECT_EQ(edit.text(), QStringLiteral("the"));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(KeyboardWedge, KeyHeldBackGoesToAReceiverStillThere)
{
    auto other = std::make_unique<QLineEdit>();
    QTest::keyClick(other.get(), 'x');
    other.reset();
    typeLikeAPerson(&edit, QStringLiteral("y"));
    EXPECT_EQ(edit.text(), QStringLiteral("y"));
}

TEST_F(KeyboardWedge, ExpectingAScanThrowsAwayAPartialCode)
{
    QTest::keyClicks(&edit, QStringLiteral("partial"));
    scanner.setScanExpected(true);
    QTest::keyClicks(&edit, QStringLiteral("code"));
    QTest::keyClick(&edit, Qt::Key_Return);
    ASSERT_EVENTUALLY(spy.count() > 0, 1000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"code\r"});
}

TEST_F(KeyboardWedge, CloseRemovesTheFilter)
{
    scanner.close();
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab"));
}

namespace {
struct BurstCase
{
    const char* name;
    int length;
};

void PrintTo(const BurstCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyboardWedgeBurst : public KeyboardWedge, public ::testing::WithParamInterface<BurstCase>
{
};
} // namespace

// A quick burst ended by Return is a scan only when it is as long as the
// shortest code the station reads; a shorter one is a person's last keys
// and a Return, and reaches the field, in order.
TEST_P(KeyboardWedgeBurst, IsAScanFromTheShortestCodeOn)
{
    const BurstCase& c = GetParam();
    const QString burst = QStringLiteral("abcdefgh").left(c.length);
    const unsigned long stamp = KeyboardKeys::typeStampedOn(&edit, burst, 100000, 2);
    KeyboardKeys::pressStampedOn(&edit, Qt::Key_Return, stamp);
    if (c.length >= BarCodeScanner::hidShortestScan) {
        ASSERT_EVENTUALLY(spy.count() > 0, 1000);
        EXPECT_EQ(packets(spy), QList<QByteArray>{burst.toLatin1() + "\r"});
        EXPECT_TRUE(edit.text().isEmpty());
        EXPECT_EQ(counter.presses, 0);
    } else {
        QTest::qWait(quietMs);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(edit.text(), burst);
        EXPECT_EQ(counter.presses, c.length + 1);
        EXPECT_EQ(counter.releases, c.length + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         KeyboardWedgeBurst,
                         ::testing::Values(BurstCase{"OneKey", 1},
                                           BurstCase{"OneShort", BarCodeScanner::hidShortestScan - 1},
                                           BurstCase{"Shortest", BarCodeScanner::hidShortestScan}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// A window of two screens, each with a field, the first one shown: keys
// come to it from the window system.
class KeyboardWedgeScreens : public KeyboardWedge
{
protected:
    void SetUp() override
    {
        KeyboardWedge::SetUp();
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(screens);
        for (QLineEdit* field : {first, second}) {
            auto* screen = new QWidget;
            (new QVBoxLayout(screen))->addWidget(field);
            screens->addWidget(screen);
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        first->setFocus();
        ASSERT_TRUE(first->hasFocus());
    }

    QWidget window;
    QStackedWidget* screens = new QStackedWidget;
    QLineEdit* first = new QLineEdit;
    QLineEdit* second = new QLineEdit;
};
} // namespace

// A key held back when the station moves on to its next screen (a card was
// read) belonged to the screen left: it reaches no field of the next one.
TEST_F(KeyboardWedgeScreens, KeyHeldBackWhenTheScreenIsLeftReachesNoField)
{
    QWindow* keys = window.windowHandle();
    const int personMs = KeyboardKeys::personGapMs;
    unsigned long stamp = KeyboardKeys::typeStampedOn(keys, QStringLiteral("ab"), 100000, personMs);
    screens->setCurrentIndex(1);
    second->setFocus();
    ASSERT_TRUE(second->hasFocus());
    KeyboardKeys::typeStampedOn(keys, QStringLiteral("c"), stamp, personMs);
    ASSERT_EVENTUALLY(!second->text().isEmpty(), 1000);
    EXPECT_EQ(second->text(), QStringLiteral("c"));
    EXPECT_EQ(first->text(), QStringLiteral("a"));
    EXPECT_EQ(spy.count(), 0);
}

// A key typed a few milliseconds behind a scan's Return was typed before the
// scan's message came up: it does not answer the message, whether it came
// before the message took the focus or after; a key typed once the message
// shows does.
TEST_F(KeyboardWedgeScreens, KeyRightBehindAScanDoesNotAnswerItsMessage)
{
    auto* ok = new QPushButton(QStringLiteral("Ok"));
    window.layout()->addWidget(ok);
    QSignalSpy clicks(ok, &QPushButton::clicked);
    QWindow* keys = window.windowHandle();
    unsigned long stamp = 100000;
    for (const bool afterTheMessage : {false, true}) {
        SCOPED_TRACE(afterTheMessage ? "the key comes after the message" : "the key comes before it");
        first->setFocus();
        const int scans = spy.count();
        const int clicked = clicks.count();
        int clickedByLateKey = -1;
        bool answered = false;
        // The message: it takes the focus and waits in a loop of its own.
        const QMetaObject::Connection message = QObject::connect(&scanner, &BarCodeScanner::dataReaded, [&] {
            ok->setFocus();
            if (afterTheMessage)
                KeyboardKeys::typeStampedOn(keys, QStringLiteral(" "), stamp + 5, 1);
            QTest::qWait(quietMs);
            clickedByLateKey = clicks.count() - clicked;
            KeyboardKeys::typeStampedOn(keys, QStringLiteral(" "), stamp + 5 + KeyboardKeys::personGapMs, 1);
            answered = QTest::qWaitFor([&] { return clicks.count() > clicked; }, 1000);
        });
        stamp = KeyboardKeys::typeStampedOn(keys, QStringLiteral("code"), stamp, 2);
        KeyboardKeys::pressStampedOn(keys, Qt::Key_Return, stamp);
        if (!afterTheMessage)
            KeyboardKeys::typeStampedOn(keys, QStringLiteral(" "), stamp + 5, 1);
        ASSERT_EVENTUALLY(clickedByLateKey >= 0, 2000);
        QObject::disconnect(message);
        EXPECT_EQ(clickedByLateKey, 0);
        EXPECT_TRUE(answered) << "a key typed once the message showed did not answer it";
        EXPECT_EQ(clicks.count(), clicked + 1);
        EXPECT_EQ(spy.count(), scans + 1);
        EXPECT_TRUE(first->text().isEmpty()) << first->text().toStdString();
        stamp += 1000;
    }
}

// Where a scan brings nothing to the screen (none is expected), a key typed
// right behind it goes to the field it was typed into.
TEST_F(KeyboardWedgeScreens, KeyRightBehindAnIgnoredScanReachesTheField)
{
    QWindow* keys = window.windowHandle();
    const unsigned long stamp = KeyboardKeys::typeStampedOn(keys, QStringLiteral("code"), 100000, 2);
    KeyboardKeys::pressStampedOn(keys, Qt::Key_Return, stamp);
    KeyboardKeys::typeStampedOn(keys, QStringLiteral("x"), stamp + 5, 1);
    ASSERT_EVENTUALLY(first->text() == QStringLiteral("x"), 1000);
    EXPECT_EQ(packets(spy), QList<QByteArray>{"code\r"});
}

namespace {
enum class OnScreenKeyboard
{
    None,
    Hidden,
    Shown,
    ShownButDisabled,
    Deleted,
};

struct CaptureCase
{
    const char* name;
    bool scanExpected;
    OnScreenKeyboard keyboard;
    bool captures;
};

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyboardWedgeCapture : public KeyboardWedge, public ::testing::WithParamInterface<CaptureCase>
{
};
} // namespace

// A scan is the scanner's while no on-screen keyboard takes the keys, whether
// or not one is expected: a missing, hidden, disabled or deleted
// keyboard counts as hidden.
TEST_P(KeyboardWedgeCapture, TakesAScanWhileTheKeyboardIsHidden)
{
    const CaptureCase& c = GetParam();
    scanner.setScanExpected(c.scanExpected);
    auto gone = std::make_unique<QWidget>();
    switch (c.keyboard) {
    case OnScreenKeyboard::None:
        scanner.setVirtualKeyboard(nullptr);
        break;
    case OnScreenKeyboard::Hidden:
        break;
    case OnScreenKeyboard::Shown:
        keyboard.show();
        break;
    case OnScreenKeyboard::ShownButDisabled:
        keyboard.setEnabled(false);
        keyboard.show();
        break;
    case OnScreenKeyboard::Deleted:
        gone->show();
        scanner.setVirtualKeyboard(gone.get());
        gone.reset();
        break;
    }
    QTest::keyClicks(&edit, QStringLiteral("abcd"));
    QTest::keyClick(&edit, Qt::Key_Return);
    if (c.captures) {
        ASSERT_EVENTUALLY(spy.count() > 0, 1000);
        EXPECT_EQ(packets(spy), QList<QByteArray>{"abcd\r"});
        EXPECT_TRUE(edit.text().isEmpty());
        EXPECT_EQ(counter.releases, 0);
    } else {
        QTest::qWait(quietMs);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(edit.text(), QStringLiteral("abcd"));
        EXPECT_EQ(counter.releases, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    KeyboardWedgeCapture,
    ::testing::Values(CaptureCase{"NoScanExpected", false, OnScreenKeyboard::Hidden, true},
                      CaptureCase{"KeyboardShown", true, OnScreenKeyboard::Shown, false},
                      CaptureCase{"NoKeyboard", true, OnScreenKeyboard::None, true},
                      CaptureCase{"KeyboardHidden", true, OnScreenKeyboard::Hidden, true},
                      CaptureCase{"KeyboardShownButDisabled", true, OnScreenKeyboard::ShownButDisabled, true},
                      CaptureCase{"KeyboardDeleted", true, OnScreenKeyboard::Deleted, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScannerHub, BuildsOneScannerPerConfiguredDevice)
{
    PseudoTerminal tty;
    TestSupport::writeConfig(QStringLiteral("[scanner]\n"
                                            "card_reader = false\n"
                                            "device = hid {\n"
                                            "device = %1\n"
                                            "device = /nonexistent/ttyACM9\n"
                                            "}\n")
                                 .arg(tty.path));
    StationCore* core = StationCore::instance();
    core->init();
    ASSERT_EQ(core->barCodeScanners.size(), 3);
    EXPECT_TRUE(core->barCodeScanners.at(0)->isOpened());
    EXPECT_TRUE(core->barCodeScanners.at(1)->isOpened());
    EXPECT_FALSE(core->barCodeScanners.at(2)->isOpened());
    EXPECT_TRUE(core->isScannerOpened());
    EXPECT_FALSE(core->cardScanner.isRunning());
    // The keyboard-wedge scanner takes the keys while identification is on...
    core->setQRMode(Constants::qmDevice);
    QLineEdit edit;
    QSignalSpy packets(core->barCodeScanners.at(0), &BarCodeScanner::dataReaded);
    QTest::keyClicks(&edit, QStringLiteral("abcd"));
    QTest::keyClick(&edit, Qt::Key_Return);
    ASSERT_EVENTUALLY(packets.count() > 0, 1000);
    EXPECT_TRUE(edit.text().isEmpty());

    // ...and none once the station has stopped; the device is closed.
    core->stop();
    QTest::keyClicks(&edit, QStringLiteral("cd"));
    EXPECT_EQ(edit.text(), QStringLiteral("cd"));
    EXPECT_FALSE(core->barCodeScanners.at(1)->isOpened());
    core->destroy();
    EXPECT_TRUE(core->barCodeScanners.isEmpty());
}

// A packet too long for any code is told to the person as an invalid code.
TEST(ScannerHub, OverlongPacketIsAnInvalidCode)
{
    PseudoTerminal tty;
    TestSupport::writeConfig(QStringLiteral("[scanner]\ncard_reader = false\ndevice = %1\n").arg(tty.path));
    StationCore* core = StationCore::instance();
    core->init();
    core->setQRMode(Constants::qmUser);
    ASSERT_TRUE(tty.write(QByteArray(BarCodeScanner::maxPacketSize + 1, 'x') + "\r\n"));
    ASSERT_EVENTUALLY(TestSupport::logHas(QStringLiteral("[QRScanner] Invalid code")), 3000);
    core->stop();
    core->destroy();
}

// A scanner that reads one code twice, 250 ms apart, while the station is
// busy (its main thread does not look at the scanner for most of a second):
// the copy is told by when it was read, not by when the station got to it.
TEST(ScannerHub, CodeReadTwiceWhileTheStationWasBusyCountsOnce)
{
    PseudoTerminal tty;
    TestSupport::writeConfig(QStringLiteral("[scanner]\ncard_reader = false\ndevice = %1\n").arg(tty.path));
    StationCore* core = StationCore::instance();
    core->init();
    core->setQRMode(Constants::qmDevice);
    QSignalSpy delivered(core->barCodeScanners.at(0), &BarCodeScanner::dataReaded);
    const QString ignored = QStringLiteral("[QRScanner] The same code again at once, ignored");
    ASSERT_TRUE(tty.write("SN-7777\r\n"));
    ASSERT_EVENTUALLY(delivered.count() == 1, 2000);
    QElapsedTimer busy;
    busy.start();
    QThread::msleep(250);
    ASSERT_TRUE(tty.write("SN-7777\r\n"));
    QThread::msleep(500);
    ASSERT_GE(busy.elapsed(), 500);
    ASSERT_EVENTUALLY(delivered.count() == 2, 2000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_TRUE(TestSupport::logHas(ignored));
    core->stop();
    core->destroy();
}

TEST(ScannerHub, WithoutConfigurationOneClosedScanner)
{
    StationCore* core = StationCore::instance();
    core->init();
    ASSERT_EQ(core->barCodeScanners.size(), 1);
    EXPECT_FALSE(core->isScannerOpened());
    EXPECT_TRUE(core->cardScanner.isRunning());
    core->stop();
    EXPECT_FALSE(core->cardScanner.isRunning());
    core->destroy();
}

namespace {
struct ModeCase
{
    const char* name;
    Constants::QRMode mode;
    bool offscreen;
    bool scanners;
    bool card;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class QRModeEnabling : public ::testing::TestWithParam<ModeCase>
{
};
} // namespace

TEST_P(QRModeEnabling, EnablesTheReadersOfTheMode)
{
    const ModeCase& c = GetParam();
    TestSupport::writeConfig(
        QStringLiteral("[scanner]\ncard_reader = false\ndevice = hid {\ndevice = hid\n}\n"));
    StationCore* core = StationCore::instance();
    core->init();
    core->offscreen = c.offscreen;
    core->setQRMode(c.mode);
    for (BarCodeScanner* scanner : core->barCodeScanners)
        EXPECT_EQ(scanner->isScanExpected(), c.scanners);
    EXPECT_EQ(core->cardScanner.isEnabled(), c.card);
    core->stop();
    core->destroy();
}

INSTANTIATE_TEST_SUITE_P(Table,
                         QRModeEnabling,
                         ::testing::Values(ModeCase{"None", Constants::qmNone, false, false, false},
                                           ModeCase{"User", Constants::qmUser, false, true, true},
                                           ModeCase{"Device", Constants::qmDevice, false, true, false},
                                           ModeCase{"OffscreenNone", Constants::qmNone, true, true, true},
                                           ModeCase{"OffscreenDevice", Constants::qmDevice, true, true,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });
