/*
 * Simulates a lock controller for tests, over a pseudo-terminal or a loopback TCP socket. A
 * background thread runs loop, which polls an eventfd for wake-ups, the client and the listener,
 * and feeds received bytes to parse. parse hands each valid request frame to handle, which records
 * it, opens the commanded door unless that lock is jammed, and writes back a status answer. Door,
 * jam and fault settings, the frame log and the callback are shared with the test thread under the
 * mutex. Once the thread runs, only it changes the client and listener descriptors; the test
 * thread signals through atomics and wake.
 */
#include "lock_simulator.h"

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {
// An 8-bit sum that wraps, so 0xF0 plus 0x20 gives 0x10; it is the check byte of V1_7 frames.
unsigned char sum(const char* data, int n)
{
    unsigned char s = 0;
    for (int i = 0; i < n; ++i)
        s = static_cast<unsigned char>(s + static_cast<unsigned char>(data[i]));
    return s;
}

// Byte-wise XOR, the check byte of WKLY frames.
unsigned char xorOf(const char* data, int n)
{
    unsigned char s = 0;
    for (int i = 0; i < n; ++i)
        s ^= static_cast<unsigned char>(data[i]);
    return s;
}

// Raw mode stops the terminal line discipline from echoing or translating bytes, so binary frames
// pass unchanged.
void makeRaw(int fd)
{
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}
} // namespace

// The eventfd is nonblocking, so draining it in loop cannot hang.
LockSimulator::LockSimulator(Protocol p)
    : protocol(p)
    , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

// The thread is woken and joined before any descriptor closes, so loop never polls a closed fd.
LockSimulator::~LockSimulator()
{
    stopping.store(true);
    wake();
    if (thread.joinable())
        thread.join();
    closeClient();
    for (int fd : {masterFd, holdFd, listenFd, wakeFd})
        if (fd >= 0)
            ::close(fd);
}

// Steady clock: only differences between values have meaning.
qint64 LockSimulator::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString LockSimulator::listenPty()
{
    // One transport per simulator: a second listen call while the thread runs returns an empty
    // path.
    if (thread.joinable())
        return QString();
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd < 0 || ::grantpt(masterFd) != 0 || ::unlockpt(masterFd) != 0)
        return QString();
    const char* name = ::ptsname(masterFd);
    if (!name)
        return QString();
    // The simulator keeps its own slave end open; makeRaw configures it, setStalled throttles it,
    // and the station opens the same path.
    holdFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (holdFd < 0)
        return QString();
    makeRaw(holdFd);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    // The master is the permanent client, which closeClient never closes or forgets.
    clientFd = masterFd;
    {
        QMutexLocker locker(&mutex);
        path = QString::fromLocal8Bit(name);
    }
    thread = std::thread([this] { loop(); });
    return devicePath();
}

QString LockSimulator::listenTcp(quint16 port)
{
    if (thread.joinable())
        return QString();
    // A port of 0 is replaced by the one the kernel actually binds.
    tcpPort = port;
    if (!openListener())
        return QString();
    listening.store(true);
    {
        QMutexLocker locker(&mutex);
        path = QStringLiteral("tcp:127.0.0.1:%1").arg(tcpPort);
    }
    thread = std::thread([this] { loop(); });
    return devicePath();
}

bool LockSimulator::openListener()
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(tcpPort);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listenFd, 4) != 0) {
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    // The bound port is kept so that a reopened listener uses the same port and the station's
    // address stays valid.
    tcpPort = ntohs(address.sin_port);
    return true;
}

QString LockSimulator::devicePath() const
{
    QMutexLocker locker(&mutex);
    return path;
}

// Waits up to about 2000 sleeps of 1 ms for loop to apply the change, which it does only on the
// TCP transport.
void LockSimulator::setAccepting(bool accepting)
{
    wantAccepting.store(accepting);
    wake();
    for (int waited = 0; listening.load() != accepting && waited < 2000 && thread.joinable(); ++waited)
        ::usleep(1000);
}

// loop acts on this only on the TCP transport; the pty master is never dropped.
void LockSimulator::dropClient()
{
    wantDrop.store(true);
    wake();
}

// Each board's doors are one 32-bit mask with bit n for lock n, so opening lock 2 sets 0x4. Locks
// outside 0..31 are ignored.
void LockSimulator::setDoor(int board, int lock, bool open)
{
    if (lock < 0 || lock > 31)
        return;
    QMutexLocker locker(&mutex);
    if (open)
        doors[board] |= quint32(1) << lock;
    else
        doors[board] &= ~(quint32(1) << lock);
}

void LockSimulator::closeAll()
{
    QMutexLocker locker(&mutex);
    doors.clear();
}

bool LockSimulator::isDoorOpen(int board, int lock) const
{
    if (lock < 0 || lock > 31)
        return false;
    QMutexLocker locker(&mutex);
    return (doors.value(board) >> lock) & 1;
}

// A jammed door ignores open commands, though setDoor still moves it.
void LockSimulator::setJammed(int board, int lock, bool jam)
{
    if (lock < 0 || lock > 31)
        return;
    QMutexLocker locker(&mutex);
    if (jam)
        jammed[board] |= quint32(1) << lock;
    else
        jammed[board] &= ~(quint32(1) << lock);
}

// The next count answers are dropped, while frames are still recorded and doors still open.
void LockSimulator::dropAnswers(int count)
{
    QMutexLocker locker(&mutex);
    toDrop = count;
}

// The next count answers get a corrupted check byte.
void LockSimulator::garbleAnswers(int count)
{
    QMutexLocker locker(&mutex);
    toGarble = count;
}

void LockSimulator::setEcho(bool on)
{
    QMutexLocker locker(&mutex);
    echo = on;
}

// Answers for board carry another board number; naming the board itself removes the override.
void LockSimulator::setAnswerAs(int board, int named)
{
    QMutexLocker locker(&mutex);
    if (named == board)
        answerAs.remove(board);
    else
        answerAs.insert(board, named);
}

// Bounded to 246 so that the WKLY length byte, 9 plus the lock count, stays within 255.
void LockSimulator::setLocksPerAnswer(int count)
{
    QMutexLocker locker(&mutex);
    locksPerAnswer = qBound(0, count, 246);
}

void LockSimulator::setStalled(bool stalled)
{
    if (holdFd < 0)
        return;
    // Output flow control on the station's end of the line, set at once: a
    // stop byte sent from this end would be acted on by the kernel a moment
    // later, and a command written meanwhile would still get through.
    ::tcflow(holdFd, stalled ? TCOOFF : TCOON);
}

// Returns a copy, so the caller never holds the lock.
QVector<LockSimulator::Frame> LockSimulator::frames() const
{
    QMutexLocker locker(&mutex);
    return received;
}

void LockSimulator::clearFrames()
{
    QMutexLocker locker(&mutex);
    received.clear();
}

// The callback runs on the simulator thread, after the lock is released.
void LockSimulator::setFrameCallback(std::function<void(const Frame&)> callback)
{
    QMutexLocker locker(&mutex);
    frameCallback = std::move(callback);
}

QByteArray
LockSimulator::answerFrame(Protocol protocol, int board, unsigned char command, quint32 openBits, int locks)
{
    QByteArray frame;
    // V1_7 frames are STX, board in the high nibble, command, four status bytes lowest first with
    // a set bit for a closed door, then ETX and the sum. With lock 1 open, openBits 0x2 makes the
    // first status byte 0xFD.
    if (protocol == Protocol::V1_7) {
        frame.append(char(0x02));
        frame.append(char((board & 0x0F) << 4));
        frame.append(char(command));
        for (int i = 0; i < 4; ++i)
            frame.append(char(~(openBits >> (8 * i)) & 0xFF)); // a set bit is a closed door
        frame.append(char(0x03));
        frame.append(char(sum(frame.constData(), frame.size())));
        return frame;
    }
    // A WKLY frame is the header, total length, board, command, a zero byte, one byte per lock (0
    // open, 1 closed, and locks from 32 up always closed), then the XOR of everything before.
    // Three locks make a 12-byte frame whose length byte is 12.
    frame.append("WKLY", 4);
    frame.append(char(9 + locks));
    frame.append(char(board & 0xFF));
    frame.append(char(command));
    frame.append(char(0));
    for (int i = 0; i < locks; ++i)
        frame.append(char(i < 32 && ((openBits >> i) & 1) ? 0 : 1));
    frame.append(char(xorOf(frame.constData(), frame.size())));
    return frame;
}

// Any write makes the eventfd readable, which ends loop's poll early.
void LockSimulator::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

// Buffered input is dropped so that a partial frame from the old client never joins the bytes of
// the next one.
void LockSimulator::closeClient()
{
    if (clientFd >= 0 && clientFd != masterFd)
        ::close(clientFd);
    if (clientFd != masterFd)
        clientFd = -1;
    input.clear();
}

void LockSimulator::loop()
{
    char buffer[4096];
    while (!stopping.load()) {
        // Only the TCP transport has client drops and listener changes to apply.
        if (masterFd < 0) {
            // A drop asked for before the client is accepted waits for it:
            // the station may see its connect succeed before this loop does.
            if (clientFd >= 0 && wantDrop.exchange(false))
                closeClient();
            const bool accepting = wantAccepting.load();
            if (!accepting && listenFd >= 0) {
                ::close(listenFd);
                listenFd = -1;
            } else if (accepting && listenFd < 0) {
                openListener();
            }
            // Published for setAccepting, which waits on it.
            listening.store(listenFd >= 0);
        }
        pollfd fds[3];
        int n = 0;
        fds[n++] = {wakeFd, POLLIN, 0};
        const int clientIndex = clientFd >= 0 ? n : -1;
        if (clientFd >= 0)
            fds[n++] = {clientFd, POLLIN, 0};
        const int listenIndex = listenFd >= 0 ? n : -1;
        if (listenFd >= 0)
            fds[n++] = {listenFd, POLLIN, 0};
        // The 200 ms timeout bounds how long a stop waits for the loop, and a timeout or error
        // simply goes round again.
        if (::poll(fds, nfds_t(n), 200) <= 0)
            continue;
        // Draining the counter makes the next poll block again.
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
        }
        if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) {
            const int s = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (s >= 0) {
                // The newest connection wins, as with a controller that
                // serves one client.
                closeClient();
                const int one = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clientFd = s;
                ++accepted;
            }
        }
        // Any event on the client is treated as readable. A read of 0 closes a TCP peer, while the
        // pty master is kept whatever happens.
        if (clientIndex >= 0 && fds[clientIndex].revents) {
            const ssize_t got = ::read(clientFd, buffer, sizeof buffer);
            if (got > 0) {
                input.append(buffer, int(got));
                parse();
            } else if (got == 0 && clientFd != masterFd) {
                closeClient();
            }
        }
    }
}

void LockSimulator::parse()
{
    // All frames from one read share this timestamp.
    const qint64 at = nowUs();
    int pos = 0;
    // Requests have a fixed size: 5 bytes in V1_7 and 9 in WKLY.
    const int frameSize = protocol == Protocol::V1_7 ? 5 : 9;
    while (input.size() - pos >= frameSize) {
        const char* f = input.constData() + pos;
        Frame frame;
        bool valid = false;
        if (protocol == Protocol::V1_7) {
            // A V1_7 request is STX, an address with the board in the high nibble and the lock in
            // the low one, command, ETX and sum; command 0x31 opens.
            valid = f[0] == 0x02 && f[3] == 0x03 && static_cast<unsigned char>(f[4]) == sum(f, 4);
            if (valid) {
                const unsigned char address = static_cast<unsigned char>(f[1]);
                frame.board = address >> 4;
                frame.lock = address & 0x0F;
                frame.open = static_cast<unsigned char>(f[2]) == 0x31;
            }
        } else {
            // A WKLY request is the header, length 9, board, command, lock and XOR; command 0x82
            // opens.
            valid = std::memcmp(f, "WKLY", 4) == 0 && f[4] == 9
                    && static_cast<unsigned char>(f[8]) == xorOf(f, 8);
            if (valid) {
                frame.board = static_cast<unsigned char>(f[5]);
                frame.lock = static_cast<unsigned char>(f[7]);
                frame.open = static_cast<unsigned char>(f[6]) == 0x82;
            }
        }
        // A bad frame skips a single byte, so the parser resyncs after noise or a garbled frame.
        if (!valid) {
            ++pos;
            continue;
        }
        frame.bytes = QByteArray(f, frameSize);
        frame.atUs = at;
        // Frames that do not open are logged with lock 0, so only open commands name a lock.
        if (!frame.open)
            frame.lock = 0;
        pos += frameSize;
        handle(frame);
    }
    // The bytes of an unfinished frame stay for the next read.
    input.remove(0, pos);
}

void LockSimulator::handle(const Frame& frame)
{
    QByteArray answer;
    bool sendEcho = false;
    std::function<void(const Frame&)> callback;
    {
        QMutexLocker locker(&mutex);
        received.append(frame);
        callback = frameCallback;
        // The lock < 32 check matters for WKLY, whose lock byte can reach 255 while the mask has
        // only 32 bits.
        if (frame.open && frame.lock < 32 && !((jammed.value(frame.board) >> frame.lock) & 1))
            doors[frame.board] |= quint32(1) << frame.lock;
        // The answer repeats the request's command byte, uses the board set by setAnswerAs, and
        // reports the door mask after this command, so an unjammed open already reads open.
        answer = answerFrame(protocol, answerAs.value(frame.board, frame.board),
                             static_cast<unsigned char>(frame.bytes.at(protocol == Protocol::V1_7 ? 2 : 6)),
                             doors.value(frame.board), locksPerAnswer);
        sendEcho = echo;
        // A drop suppresses the answer entirely, while garbling XORs the last byte, the check
        // byte, with 0x5A so that the frame fails its check.
        if (toDrop > 0) {
            --toDrop;
            answer.clear();
        } else if (toGarble > 0) {
            --toGarble;
            answer[answer.size() - 1] = char(answer.at(answer.size() - 1) ^ 0x5A);
        }
    }
    // The callback and the writes run outside the lock, so a callback can call simulator methods
    // without deadlocking on the non-recursive mutex.
    if (callback)
        callback(frame);
    // The echo of the request goes out before the answer.
    if (sendEcho)
        send(frame.bytes);
    if (!answer.isEmpty())
        send(answer);
}

// Writes until every byte is out; when a write makes no progress it waits up to 200 ms for room,
// and on timeout drops the rest.
void LockSimulator::send(const QByteArray& bytes)
{
    int done = 0;
    while (clientFd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(clientFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
        } else {
            pollfd out{clientFd, POLLOUT, 0};
            if (::poll(&out, 1, 200) <= 0)
                return;
        }
    }
}
