/*
 * Builds byte links to peripherals from a device path and runs one read thread per device.
 * createFromFullPath turns the path into a VXSerialPort or a VXEthernet. readLoop opens the link
 * through the subclass's openLink whenever wantsOpen allows, polls the descriptor together with an
 * eventfd, raises the bytes it receives and drops the link on end of stream or error. wake() lets
 * setReopenEnabled, connect and stopAndWait reach a thread that is blocked in poll.
 */
#include "jalt/vx_io_device.h"

#include <cerrno>
#include <cstring>

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Longest total time write() waits for the descriptor to take more bytes before it returns a short
// count.
const int writeWaitMs = 500;

bool parsePort(const QString& text, quint16* port)
{
    bool ok = false;
    // Base 10, so "0x1F6" or "502abc" fail, and only plain decimal ports from 1 to 65535 pass.
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}
} // namespace

VXIODevice* VXIODevice::createFromFullPath(const QString& path, QString* whyNot)
{
    auto refuse = [whyNot](const QString& reason) -> VXIODevice* {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    // Example: "tcp:[::1]:502" splits at its last colon into port 502 and host "[::1]", and the
    // brackets are then stripped to leave "::1".
    if (path.startsWith(QLatin1String("tcp:"))) {
        const QString rest = path.mid(4);
        // The URL form would read "//host" as the host name and never connect.
        if (rest.startsWith(QLatin1Char('/')))
            return refuse(QStringLiteral("a TCP link is written tcp:HOST:PORT, without \"//\""));
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return refuse(QStringLiteral("a TCP link is written tcp:HOST:PORT"));
        QString host = rest.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        quint16 port = 0;
        if (host.isEmpty())
            return refuse(QStringLiteral("a TCP link is written tcp:HOST:PORT"));
        if (!parsePort(rest.mid(colon + 1), &port))
            return refuse(QStringLiteral("\"%1\" is not a port (1 to 65535)").arg(rest.mid(colon + 1)));
        return new VXEthernet(path, host, port);
    }
    if (path.startsWith(QLatin1Char('/'))) {
        QString device = path;
        int speed = 9600;
        // Example: "/dev/ttyUSB0@115200" gives device "/dev/ttyUSB0" at 115200; without an "@" the
        // speed stays 9600, and a rate that speedConstant() does not list is refused.
        const int at = path.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            bool ok = false;
            speed = path.mid(at + 1).toInt(&ok, 10);
            if (!ok || VXSerialPort::speedConstant(speed) == 0)
                return refuse(QStringLiteral("\"%1\" is not a serial speed (1200 to 921600, a standard rate)")
                                  .arg(path.mid(at + 1)));
            device = path.left(at);
        }
        // Rejects "/" and "/@9600", whose device part is too short to name anything.
        if (device.size() < 2)
            return refuse(QStringLiteral("a serial port is written /dev/NAME or /dev/NAME@SPEED"));
        return new VXSerialPort(path, device, speed);
    }
    return refuse(QStringLiteral("a device path is /dev/NAME[@SPEED] or tcp:HOST:PORT"));
}

VXIODevice::VXIODevice(const QString& path)
    : fullPath(path)
    , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

VXIODevice::~VXIODevice()
{
    // Derived destructors have closed the link already (the read thread calls
    // their overrides); this is for a device whose thread never started.
    close();
    if (wakeFd >= 0)
        ::close(wakeFd);
}

bool VXIODevice::isOpened() const
{
    QMutexLocker locker(&fdMutex);
    return fd >= 0 && !closed.load();
}

QString VXIODevice::openError() const
{
    QMutexLocker locker(&errorMutex);
    return lastOpenError;
}

void VXIODevice::setOpenError(const QString& text)
{
    QMutexLocker locker(&errorMutex);
    lastOpenError = text;
}

long VXIODevice::write(const void* data, long size)
{
    // The lock is held for the whole write, up to writeWaitMs, so close() and setDescriptor() wait
    // for it and never swap the descriptor out under a write.
    QMutexLocker locker(&fdMutex);
    if (fd < 0 || closed.load())
        return -1;
    const char* bytes = static_cast<const char*>(data);
    long done = 0;
    QElapsedTimer waited;
    waited.start();
    while (done < size) {
        const ssize_t n = writeSome(fd, bytes + done, size_t(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // Example: after 200 ms of waiting, the next poll may take at most 300 ms; once 500 ms
        // have passed, the bytes written so far are returned, possibly 0.
        const qint64 left = writeWaitMs - waited.elapsed();
        if (left <= 0)
            break;
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, int(left));
    }
    return done;
}

ssize_t VXIODevice::writeSome(int descriptor, const char* bytes, size_t size)
{
    return ::write(descriptor, bytes, size);
}

void VXIODevice::setReopenEnabled(bool enabled)
{
    reopenEnabled.store(enabled);
    // The read thread may be waiting out a retry interval; waking it lets a newly enabled reopen
    // take effect at once.
    wake();
}

void VXIODevice::startThreadedRead()
{
    // A closed device never reads again. After stopAndWait() the thread is joined, so a new one
    // can start.
    if (closed.load() || reader.joinable())
        return;
    stopping.store(false);
    reader = std::thread([this] { readLoop(); });
}

void VXIODevice::stopAndWait()
{
    stopping.store(true);
    wake();
    // The read thread can reach this through an event handler; it cannot join itself, so it only
    // sets stopping and leaves readLoop at its next check.
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id())
        reader.join();
}

void VXIODevice::close()
{
    // Setting closed first turns wantsOpen() false. The descriptor is closed only once the thread
    // has left poll(), so the thread never polls a closed descriptor.
    closed.store(true);
    stopAndWait();
    QMutexLocker locker(&fdMutex);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void VXIODevice::setDescriptor(int descriptor)
{
    QMutexLocker locker(&fdMutex);
    if (fd >= 0)
        ::close(fd);
    fd = descriptor;
}

void VXIODevice::wake()
{
    if (wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void VXIODevice::drainWake()
{
    quint64 count = 0;
    // Reading an eventfd returns its whole counter and resets it to zero, so one read clears any
    // number of pending wakes.
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
}

void VXIODevice::waitForWake(int ms)
{
    pollfd wakeup{wakeFd, POLLIN, 0};
    // Returns after ms milliseconds, or earlier when wake() was called; a pending wake is consumed
    // here.
    if (::poll(&wakeup, 1, ms) > 0)
        drainWake();
}

void VXIODevice::dropLink()
{
    QMutexLocker locker(&fdMutex);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void VXIODevice::readLoop()
{
    unsigned char buffer[4096];
    while (!stopping.load()) {
        int current = -1;
        {
            QMutexLocker locker(&fdMutex);
            current = fd;
        }
        if (current < 0) {
            // Without a wanted link the thread only waits, so a wake() from setReopenEnabled,
            // connect or stopAndWait makes it check again at once.
            if (!wantsOpen()) {
                waitForWake(retryIntervalMs);
                continue;
            }
            const int opened = openLink();
            // A link that openLink made while the thread was stopping is closed right here, so the
            // stopped device does not keep it.
            if (stopping.load()) {
                if (opened >= 0)
                    ::close(opened);
                break;
            }
            if (opened >= 0) {
                setDescriptor(opened);
                linkOpened();
            } else {
                linkFailed();
                waitForWake(retryIntervalMs);
            }
            continue;
        }
        pollfd fds[2] = {{current, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // There is no timeout: only data, a hang-up or a wake ends the wait, and an interrupted
        // poll is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN)
            drainWake();
        if (stopping.load())
            break;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(current, buffer, sizeof buffer);
        if (n > 0) {
            raise(QStringLiteral("threadedReadEvent"), buffer, long(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            setOpenError(n == 0 ? QStringLiteral("closed by the other end")
                                : QString::fromLocal8Bit(::strerror(errno)));
            dropLink();
            linkLost();
            // A hung-up serial port reports readiness at once; pause before
            // the reopen attempt.
            waitForWake(retryIntervalMs);
        }
    }
}

// ---------------------------------------------------------------------------

VXSerialPort::VXSerialPort(const QString& path, const QString& devicePath, int baud)
    : VXIODevice(path)
    , device(devicePath)
    , speed(baud)
{
    // The port is opened once here, so write() works before the read thread starts; on failure fd
    // stays -1 and openError() says why.
    const int opened = openLink();
    if (opened >= 0)
        setDescriptor(opened);
}

VXSerialPort::~VXSerialPort()
{
    close();
}

unsigned VXSerialPort::speedConstant(int baud)
{
    // Only these rates are accepted; any other rate returns 0, which createFromFullPath takes as
    // an unknown speed.
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return 0;
    }
}

int VXSerialPort::openLink()
{
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK gives read() and
    // write() the EAGAIN behaviour the read loop and write() expect.
    const int descriptor =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        setOpenError(QString::fromLocal8Bit(::strerror(errno)));
        return -1;
    }
    auto fail = [this, descriptor](const char* what) {
        setOpenError(
            QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(::strerror(errno))));
        ::close(descriptor);
        return -1;
    };
    termios tio;
    if (::tcgetattr(descriptor, &tio) != 0)
        return fail("not a serial port");
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem lines and CREAD enables the receiver; clearing CSTOPB and CRTSCTS
    // gives one stop bit and no hardware flow control.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    // VMIN and VTIME at zero make read() return at once with whatever bytes are waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t rate = speedConstant(speed);
    ::cfsetispeed(&tio, rate);
    ::cfsetospeed(&tio, rate);
    if (::tcsetattr(descriptor, TCSANOW, &tio) != 0)
        return fail("cannot set the line up");
    setOpenError(QString());
    return descriptor;
}

void VXSerialPort::linkOpened()
{
    raise(QStringLiteral("opened"));
}

void VXSerialPort::linkLost()
{
    raise(QStringLiteral("lost"));
}

bool VXSerialPort::wantsOpen() const
{
    return isReopenEnabled() && !isClosed();
}

// ---------------------------------------------------------------------------

VXEthernet::VXEthernet(const QString& path, const QString& peerHost, quint16 peerPort)
    : VXIODevice(path)
    , host(peerHost)
    , port(peerPort)
{}

VXEthernet::~VXEthernet()
{
    close();
}

void VXEthernet::connect(bool enable)
{
    // connect(false) only withdraws a pending attempt; an open link is not dropped, since the read
    // thread checks wantsOpen() only while it has no descriptor.
    connectRequested.store(enable);
    wake();
}

QString VXEthernet::peerAddress() const
{
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

bool VXEthernet::wantsOpen() const
{
    return connectRequested.load() && !isClosed();
}

int VXEthernet::openLink()
{
    // The flag is cleared first, so each request makes exactly one attempt; linkFailed() sets it
    // again when reopening is enabled.
    connectRequested.store(false);
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup =
        ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (lookup != 0) {
        setOpenError(QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(lookup))));
        return -1;
    }
    // Why the last address failed: what the operator is told.
    QString why;
    int result = -1;
    // Resolved addresses are tried in order, each with its own connectTimeoutMs, so the total wait
    // can exceed one timeout.
    for (addrinfo* candidate = found; candidate && result < 0 && !isStopping();
         candidate = candidate->ai_next) {
        const int s = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               candidate->ai_protocol);
        if (s < 0) {
            why = QString::fromLocal8Bit(::strerror(errno));
            continue;
        }
        int done = ::connect(s, candidate->ai_addr, candidate->ai_addrlen);
        if (done != 0 && errno != EINPROGRESS)
            why = QString::fromLocal8Bit(::strerror(errno));
        if (done != 0 && errno == EINPROGRESS) {
            why = QStringLiteral("no answer within %1 ms").arg(connectTimeoutMs);
            // The wake eventfd is polled as well, so that a stopping thread ends the wait early.
            pollfd fds[2] = {{s, POLLOUT, 0}, {wakeDescriptor(), POLLIN, 0}};
            QElapsedTimer waited;
            waited.start();
            done = -1;
            while (!isStopping() && waited.elapsed() < connectTimeoutMs) {
                fds[1].revents = 0;
                if (::poll(fds, 2, int(connectTimeoutMs - waited.elapsed())) <= 0)
                    continue;
                if (fds[0].revents) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
                    done = error == 0 ? 0 : -1;
                    if (error != 0)
                        why = QString::fromLocal8Bit(::strerror(error));
                    break;
                }
                // A wake-up (reopen switched, a connect request) must not
                // cut the attempt short unless the thread is stopping.
                quint64 count = 0;
                // The wake counter is drained here; otherwise the eventfd would stay readable and
                // poll would return at once on every pass.
                [[maybe_unused]] const ssize_t n = ::read(wakeDescriptor(), &count, sizeof count);
            }
        }
        if (done == 0) {
            const int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = s;
        } else {
            ::close(s);
        }
    }
    ::freeaddrinfo(found);
    setOpenError(result >= 0 ? QString() : why);
    return result;
}

ssize_t VXEthernet::writeSome(int descriptor, const char* bytes, size_t size)
{
    // A controller that closed the connection makes a write fail with EPIPE;
    // without the flag it would also end the whole program with SIGPIPE.
    return ::send(descriptor, bytes, size, MSG_NOSIGNAL);
}

void VXEthernet::linkOpened()
{
    raise(QStringLiteral("connected"));
}

void VXEthernet::linkFailed()
{
    raise(QStringLiteral("disconnected"));
    if (isReopenEnabled())
        connectRequested.store(true);
}

void VXEthernet::linkLost()
{
    raise(QStringLiteral("disconnected"));
    if (isReopenEnabled())
        connectRequested.store(true);
}
