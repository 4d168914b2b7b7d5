#include "support/test_support.h"

#include <algorithm>
#include <cerrno>

#include <QDir>
#include <QEvent>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/core.h"
#include "jalt/vx_chunk_stream.h"
#include "jalt/vx_file.h"

void TestSupport::writeConfig(const QString& text)
{
    QFile file(QStringLiteral("vesk_station.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write vesk_station.conf";
    file.write(text.toUtf8());
}

QByteArray TestSupport::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString TestSupport::offscreenCabinetConfig(const QString& scannerPath, const QString& lockPath,
                                            const QString& baseUrl, const QString& logUrl, const QString& timeouts)
{
    // %5 follows the [timeouts] lines, so the lines a test adds land in that section. The
    // multi-argument arg fills %1 to %5 in one pass, so a "%" inside a path is not substituted
    // again.
    return QStringLiteral("[general]\npoint_id = 1\nsupport_offscreen = true\n"
                          "[timeouts]\nopen_cell_min_interval = 10 ms\nopen_silence = 10 ms\n%5"
                          "[scanner]\ndevice = %1\ncard_reader = false\n"
                          "[cells]\naddress = %2\ntick_time = 100 Hz\n1 = board = 0, lock = 0\n"
                          "2 = board = 0, lock = 1\n3 = board = 0, lock = 2\n"
                          "[server]\nlogin = station\npassword = secret\nbase_url = %3\nlog_url = %4\n"
                          "sync_interval = 1 h\n")
        .arg(scannerPath, lockPath, baseUrl, logUrl, timeouts);
}

bool TestSupport::writeNoMonitorXrandr(const QString& bin)
{
    const QString xrandr = bin + QStringLiteral("/xrandr");
    // The script prints one line reporting no monitors. It needs the owner's execute bit to be run
    // from PATH.
    return writeFile(xrandr, "#!/bin/sh\nprintf 'Monitors: 0\\n'\n")
           && QFile::setPermissions(xrandr, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool TestSupport::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Only a write of every byte counts as success; a short write returns false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool TestSupport::startSqliteHolder(QProcess& tool, const QString& file, const QByteArray& statements)
{
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    if (!tool.waitForStarted(10000))
        return false;
    // sqlite3 runs its input in order, so the marker's output appears only after the statements
    // before it have run. Seeing "held" therefore means their locks are taken. Each read waits up
    // to 10 s.
    tool.write(statements + "\nSELECT 'held';\n");
    QByteArray said;
    while (!said.contains("held")) {
        if (!tool.waitForReadyRead(10000))
            return false;
        said += tool.readAllStandardOutput();
    }
    return true;
}

bool TestSupport::endSqliteHolder(QProcess& tool)
{
    // COMMIT ends the transaction the statements opened. Closing the write channel gives the tool
    // end of input, so it exits after .quit.
    tool.write("COMMIT;\n.quit\n");
    tool.closeWriteChannel();
    return tool.waitForFinished(10000);
}

CellsLogic::Cell TestSupport::savedCell(int number)
{
    // Flushing first (up to 5000 ms) makes the file hold what the station has already handed to
    // its writer.
    StationCore::instance()->flushState(5000);
    return cellInFile(number, QStringLiteral("station_state.bin"));
}

CellsLogic::Cell TestSupport::cellInFile(int number, const QString& file)
{
    VXChunkStream outer;
    outer.read(VXFile::readAll(file));
    VXChunkStream inner;
    // Chunk 1 of the outer stream is itself a chunk stream, and its item 1 holds the cells. When
    // no cell has that number, a default-built Cell is returned.
    inner.read(outer.chunk(1));
    QVector<CellsLogic::Cell> cells;
    inner.get(1, cells);
    for (const CellsLogic::Cell& cell : cells)
        if (cell.number == number)
            return cell;
    return CellsLogic::Cell();
}

QByteArray TestSupport::hex(const char* text)
{
    // Spaces are removed before decoding, so "82 01 04" gives the three bytes 0x82, 0x01, 0x04.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray TestSupport::randomBytes(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

QStringList TestSupport::logLines()
{
    QStringList lines;
    const QDir dir(QStringLiteral("vesk_station_logs"));
    // Files are taken in name order and empty lines are dropped.
    for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        lines += QString::fromUtf8(readFile(dir.filePath(name))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

bool TestSupport::logHas(const QString& text)
{
    for (const QString& line : logLines())
        if (line.endsWith(QStringLiteral(" - ") + text))
            return true;
    return false;
}

QStringList TestSupport::logLinesAfter(const QString& prefix)
{
    const QString marked = QStringLiteral(" - ") + prefix;
    QStringList found;
    for (const QString& line : logLines()) {
        const int at = line.indexOf(marked);
        if (at >= 0)
            found.append(line.mid(at + marked.size()));
    }
    return found;
}

bool TestSupport::logWritten(int ms)
{
    // The writer keeps the order of the lines: once a mark logged now is in
    // the file, so is everything logged before it.
    static int marks = 0;
    // The static counter makes each mark unique, so a mark from an earlier call cannot end this
    // wait.
    const QString mark = QStringLiteral("[Test] Log written up to mark %1").arg(++marks);
    StationCore::instance()->log(mark);
    return QTest::qWaitFor([&] { return logHas(mark); }, ms);
}

TestSupport::PtyPair::PtyPair()
{
    char name[128] = {};
    // On failure master and slave stay -1 and path stays empty.
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
        path = QString::fromLocal8Bit(name);
}

TestSupport::PtyPair::~PtyPair()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

bool TestSupport::PtyPair::write(const QByteArray& bytes) const
{
    return master >= 0 && ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

TestSupport::UnansweredPort::UnansweredPort()
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a port, and getsockname reads it back. The backlog is
    // 0.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener, 0) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // Connect until an attempt gets no answer: the queue is full then, and
    // stays so, as nobody accepts.
    for (int i = 0; i < 16; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (filler < 0)
            return;
        fillers.append(filler);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS)
            return;
        pollfd connecting{filler, POLLOUT, 0};
        // A poll that times out after 200 ms means the connect got no answer, so the port is
        // published only then. If all 16 connects are answered, port stays 0.
        if (::poll(&connecting, 1, 200) == 0) {
            port = ntohs(address.sin_port);
            return;
        }
    }
}

TestSupport::UnansweredPort::~UnansweredPort()
{
    for (const int filler : fillers)
        ::close(filler);
    if (listener >= 0)
        ::close(listener);
}

bool TestSupport::KeyCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
        ++presses;
    if (event->type() == QEvent::KeyRelease)
        ++releases;
    // Returning false lets the event go on to the watched object.
    return false;
}

TestSupport::LoopWatch::LoopWatch(std::function<bool()> condition)
    : condition(std::move(condition))
{
    sinceTick.start();
    QObject::connect(&tick, &QTimer::timeout, [this] {
        // restart() returns the time since the previous tick, so longestGap is the widest gap
        // between turns. Once held is false, the && stops the condition from being called again.
        longestGap = std::max(longestGap, sinceTick.restart());
        held = held && this->condition();
    });
    tick.start(10);
}
