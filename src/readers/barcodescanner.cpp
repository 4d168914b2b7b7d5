#include "readers/barcodescanner.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <QX11Info>
#include <QtDebug>

#include <xcb/xcb.h>

#include "core/core.h"
#include "jalt/vx_io_device.h"

namespace {
const int packetTickMs = 20;
// Timer 0 cuts device packets; timer 1 ends a burst of held keys.
const int burstTimer = 1;
} // namespace

qint64 BarCodeScanner::clockMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

BarCodeScanner::BarCodeScanner()
{
    // The packet tick runs only while a part of a device's code waits for
    // its end: a station at rest is not woken for nothing.
    setIndexedTimerSingleShot(0, true);
    bindIndexedTimer(0, [this] { packetTick(); });
    setIndexedTimerSingleShot(burstTimer, true);
    bindIndexedTimer(burstTimer, [this] { burstMayHaveEnded(); });
    keyClock.start();
}

BarCodeScanner::~BarCodeScanner()
{
    close();
}

void BarCodeScanner::open(const VXString& path)
{
    close();
    hidMode = path.trimmed().toLower() == QLatin1String("hid");
    if (hidMode) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->installEventFilter(this);
            filterInstalled = true;
        }
        hidBuffer.clear();
        return;
    }
    QString whyNot;
    device.reset(VXIODevice::createFromFullPath(path, &whyNot));
    if (!device) {
        // No scanner configured is no mistake; a path that names nothing is.
        if (!path.isEmpty())
            StationCore::instance()->log(
                QStringLiteral("[BarCodeScanner] Can`t create device %1 (%2)").arg(path, whyNot),
                StationCore::lcError);
        return;
    }
    // Scanners are unplugged and plugged in again while the station runs:
    // keep trying, so the scanner comes back without a restart, and say so.
    const QString opened = QStringLiteral("[BarCodeScanner] Opened ") + path;
    device->connect(QStringLiteral("opened"), [opened](const unsigned char*, long) {
        StationCore::instance()->log(opened, StationCore::lcInfo);
    });
    if (device->isOpened())
        StationCore::instance()->log(opened, StationCore::lcInfo);
    else if (!dynamic_cast<VXEthernet*>(device.get()))
        StationCore::instance()->log(
            QStringLiteral("[BarCodeScanner] Can`t open %1 (%2): trying again every %3 ms")
                .arg(path, device->openError(), QString::number(VXIODevice::retryIntervalMs)),
            StationCore::lcWarning);
    device->setReopenEnabled(true);
    device->connect(QStringLiteral("threadedReadEvent"),
                    [this](const unsigned char* data, long size) { deviceReaded(data, size); });
    if (auto* ethernet = dynamic_cast<VXEthernet*>(device.get()))
        ethernet->connect(true);
    device->startThreadedRead();
}

void BarCodeScanner::close()
{
    dropHeld();
    if (filterInstalled) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(this);
        filterInstalled = false;
    }
    if (device) {
        device->stopAndWait();
        device.reset();
    }
}

bool BarCodeScanner::isOpened() const
{
    if (hidMode)
        return true;
    return device && device->isOpened();
}

void BarCodeScanner::setScanExpected(bool expected)
{
    scanExpected = expected;
    // A partial code must not turn up as typing on the next screen.
    dropHeld();
}

void BarCodeScanner::setVirtualKeyboard(QWidget* widget)
{
    keyboard = widget;
}

void BarCodeScanner::deviceReaded(const unsigned char* data, long size)
{
    if (size <= 0)
        return;
    // The time of the read decides where a code ends and when it was read,
    // however late the main thread gets to look.
    const qint64 now = clockMs();
    bool dropping = false;
    {
        VXMutexLocker locker(&mutex);
        if ((!buffer.isEmpty() || overflow) && now - lastReadAtMs >= silenceEndingAPartMs())
            endPart();
        lastReadAtMs = now;
        for (long i = 0; i < size; ++i) {
            const char c = char(data[i]);
            if (c == '\r' || c == '\n') {
                // A terminator ends the code before it, wherever the reads
                // fall; the code behind it starts afresh.
                terminates = true;
                if (overflow || !buffer.isEmpty()) {
                    if (!overflow)
                        buffer.append(c);
                    endPart();
                } else if (c == '\n' && !ready.isEmpty() && ready.last().bytes.endsWith('\r')) {
                    ready.last().bytes.append(c);
                }
                continue;
            }
            if (!overflow && buffer.size() >= maxPacketSize) {
                // A stuck scanner or line noise: its bytes are dropped
                // rather than let the buffer grow.
                overflow = true;
                buffer.clear();
                buffer.squeeze();
            }
            if (!overflow)
                buffer.append(c);
        }
        dropping = overflow;
        // The main thread delivers what has ended at once, and otherwise
        // looks again once the part has been silent long enough.
        if (!tickQueued && (!ready.isEmpty() || !tickArmed)) {
            tickQueued = true;
            QMetaObject::invokeMethod(
                this, [this] { packetTick(); }, Qt::QueuedConnection);
        }
    }
    // A scanned code may be a login code, which is a credential: the log
    // says that bytes came, never what they were. Bytes being dropped are
    // not logged one chunk at a time, so a stuck scanner cannot flood the log.
    if (!dropping)
        StationCore::instance()->log(QStringLiteral("[BarCodeScanner] Readed device (%1 bytes)").arg(size),
                                     StationCore::lcInfo);
}

int BarCodeScanner::silenceEndingAPartMs() const
{
    // A scanner that ends its codes gets time for the rest of a part; one
    // that does not ends a code at the first silence of a packet tick.
    return terminates ? terminatorWaitMs : packetTickMs;
}

void BarCodeScanner::endPart()
{
    // Called under the mutex.
    ready.append({overflow ? QByteArray() : QByteArray(buffer), lastReadAtMs});
    buffer.clear();
    overflow = false;
}

void BarCodeScanner::packetTick()
{
    QList<Packet> packets;
    int waitMs = -1;
    {
        VXMutexLocker locker(&mutex);
        tickQueued = false;
        if (!buffer.isEmpty() || overflow) {
            const qint64 silentMs = clockMs() - lastReadAtMs;
            if (silentMs >= silenceEndingAPartMs())
                endPart();
            else
                waitMs = int(silenceEndingAPartMs() - silentMs);
        }
        packets.swap(ready);
        // Bytes that come after this find the tick armed or start it anew.
        tickArmed = waitMs >= 0;
    }
    // Nothing wakes the station while no part waits.
    if (waitMs >= 0)
        startIndexedTimerMs(0, waitMs);
    else
        stopIndexedTimer(0);
    for (const Packet& packet : qAsConst(packets)) {
        if (packet.bytes.isEmpty()) {
            StationCore::instance()->log(
                QStringLiteral("[BarCodeScanner] Packet longer than %1 bytes dropped").arg(maxPacketSize),
                StationCore::lcWarning);
            QMetaObject::invokeMethod(this, "invalidPacket", Qt::QueuedConnection);
            continue;
        }
        StationCore::instance()->log(
            QStringLiteral("[BarCodeScanner] Readed packet (%1 bytes)").arg(packet.bytes.size()),
            StationCore::lcInfo);
        emitPacket(packet.bytes, packet.readAtMs);
    }
}

void BarCodeScanner::emitPacket(const QByteArray& packet, qint64 readAtMs)
{
    // Queued even on the main thread: receivers get the packet in a later
    // turn of the event loop, never inside the tick or the key handler.
    ++packetsInHand;
    QMetaObject::invokeMethod(
        this,
        [this, packet, readAtMs] {
            QPointer<BarCodeScanner> self(this);
            Q_EMIT dataReaded(packet, readAtMs);
            if (self)
                --packetsInHand;
        },
        Qt::QueuedConnection);
}

bool BarCodeScanner::keyboardShown() const
{
    // A station without an on-screen keyboard still reads its scanner.
    return keyboard && keyboard->isVisible() && keyboard->isEnabled();
}

bool BarCodeScanner::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || event == replayed)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The release of a scanned key is the scanner's even once capture ended.
    if (type == QEvent::KeyRelease && scannedKeys.removeOne(key->key()))
        return true;
    // A key let through is seen again on its way from the window to the
    // focused widget; it passes again, as nothing is held by then. A scan is
    // taken whether or not one is expected: where none is, its receiver
    // ignores it, and a login code never lands in a text field.
    return !keyboardShown() && takeKey(watched, key);
}

bool BarCodeScanner::takeKey(QObject* watched, QKeyEvent* key)
{
    if (key->type() == QEvent::KeyRelease) {
        if (held.empty())
            return false;
        hold(watched, key);
        return true;
    }
    // Window system events carry their time; keys sent within the program
    // are timed as they arrive.
    lastPressStamped = key->timestamp() != 0;
    const qint64 now = lastPressStamped ? qint64(key->timestamp()) : keyClock.elapsed();
    const qint64 gap = now - lastPressMs;
    lastPressMs = now;
    ++presses;
    if (gap < 0 || gap >= hidKeyGapMs) {
        if (!held.empty())
            replayHeld();
        scanTail = false;
    }
    if (key->key() == Qt::Key_Return) {
        // A Return that ends a burst as long as a code is a scan. One of its
        // own is the person's, and so is one after fewer quick keys than any
        // code has; right behind a scan, it waits with the keys before it.
        if (hidBuffer.size() >= hidShortestScan) {
            endScan(key);
            return true;
        }
        if (!scanTail) {
            replayHeld();
            return false;
        }
        hold(watched, key);
        startIndexedTimerMs(burstTimer, hidKeyGapMs);
        return true;
    }
    hold(watched, key);
    if (!key->text().isEmpty())
        hidBuffer.append(key->text());
    startIndexedTimerMs(burstTimer, hidKeyGapMs);
    return true;
}

QObject* BarCodeScanner::receiverOf(QObject* watched, const QKeyEvent* key) const
{
    // A release belongs where its press went, wherever the focus is now.
    if (key->type() == QEvent::KeyRelease)
        for (auto k = held.rbegin(); k != held.rend(); ++k)
            if (k->event->type() == QEvent::KeyPress && k->event->key() == key->key())
                return k->receiver;
    // A key from the window system comes to the window first, which passes
    // it on as below: it is meant for the widget that has the focus now, not
    // for whatever has it once the key is sent on.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window)
        return watched;
    if (QWidget* grabber = QWidget::keyboardGrabber())
        return grabber;
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    QObject* focus = window->focusObject();
    return focus ? focus : window;
}

namespace {
bool isShown(const QObject* receiver)
{
    if (auto* widget = qobject_cast<const QWidget*>(receiver))
        return widget->isVisible();
    if (auto* window = qobject_cast<const QWindow*>(receiver))
        return window->isVisible();
    return false;
}
} // namespace

void BarCodeScanner::hold(QObject* watched, const QKeyEvent* key)
{
    QObject* receiver = receiverOf(watched, key);
    held.push_back({receiver, std::make_unique<QKeyEvent>(*key), isShown(receiver), scanTail});
}

void BarCodeScanner::endScan(const QKeyEvent* returnKey)
{
    // The scanner's releases follow its presses; those still to come are
    // swallowed as they arrive.
    for (const HeldKey& k : held) {
        if (k.event->type() == QEvent::KeyPress)
            scannedKeys.append(k.event->key());
        else
            scannedKeys.removeOne(k.event->key());
    }
    scannedKeys.append(returnKey->key());
    hidBuffer.append(returnKey->text());
    qDebug() << "readed by HID:" << hidBuffer.size() << "characters";
    emitPacket(hidBuffer.toUtf8(), typedAtMs(returnKey));
    dropHeld();
    scanTail = true;
}

qint64 BarCodeScanner::typedAtMs(const QKeyEvent* key) const
{
    const qint64 now = clockMs();
    if (key->timestamp() == 0 || !QX11Info::isPlatformX11())
        return now;
    // The key's stamp is the X server's time of typing; the server's time
    // now (a round trip) tells how long ago that was.
    const quint32 serverNow = quint32(QX11Info::getTimestamp());
    if (serverNow == 0)
        return now;
    const qint32 ageMs = qint32(serverNow - quint32(key->timestamp()));
    return now - qMax(ageMs, 0);
}

namespace {
// Whether Qt's queue holds a key press from the X server that has yet to
// reach the application.
bool keyPressWaiting()
{
    return QX11Info::peekEventQueue(
        [](xcb_generic_event_t* event, void*) { return (event->response_type & ~0x80) == XCB_KEY_PRESS; });
}
} // namespace

void BarCodeScanner::burstMayHaveEnded()
{
    if (lastPressStamped && QX11Info::isPlatformX11()) {
        decideByServer();
        return;
    }
    // The timer runs by the wall clock, the keys by their own stamps. On a
    // thread that was busy, the overdue timer runs before the keys that
    // waited meanwhile, in the same turn of the event loop: look again once
    // they are in. A key that came meanwhile has decided by its stamp.
    const quint64 seen = presses;
    QMetaObject::invokeMethod(
        this,
        [this, seen] {
            if (presses == seen && !held.empty())
                replayHeld();
        },
        Qt::QueuedConnection);
}

void BarCodeScanner::decideByServer()
{
    // Qt reads the X server's events on a thread of its own and hands them to
    // this one later, so a timer that ran late (the station was busy or
    // stopped) can come before keys the server sent long ago. A round trip
    // puts every event the server sent before it into Qt's queue: a key press
    // still waiting there decides by its own stamp when it comes, and without
    // one the server's time says whether the burst is over.
    const quint32 serverNow = quint32(QX11Info::getTimestamp());
    if (serverNow != 0 && (keyPressWaiting() || serverNow - quint32(lastPressMs) < quint32(hidKeyGapMs))) {
        startIndexedTimerMs(burstTimer, hidKeyGapMs);
        return;
    }
    replayHeld();
}

void BarCodeScanner::replayHeld()
{
    stopIndexedTimer(burstTimer);
    std::vector<HeldKey> keys;
    keys.swap(held);
    hidBuffer.clear();
    scanTail = false;
    // A key sent on may open a dialog whose own loop reads further keys:
    // only this very event passes the filter unexamined. A widget hidden
    // since belongs to a screen the station has left: a key typed there is
    // typed nowhere, not into the next screen's field. A key typed right
    // behind a scan, while the scan is not yet dealt with (its message shows,
    // even one that took the focus before the key came), was not meant for
    // what the scan brought: it goes nowhere.
    for (const HeldKey& k : keys) {
        if (!k.receiver || (k.shown && !isShown(k.receiver)) || (k.afterScan && packetsInHand > 0))
            continue;
        const QKeyEvent* outer = replayed;
        replayed = k.event.get();
        QCoreApplication::sendEvent(k.receiver, k.event.get());
        replayed = outer;
    }
}

void BarCodeScanner::dropHeld()
{
    stopIndexedTimer(burstTimer);
    held.clear();
    hidBuffer.clear();
}
