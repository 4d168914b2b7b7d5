#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include "jalt/vx_thread.h"
#include "jalt/vx_types.h"
#include "vexo/indexed_timer.h"

class QKeyEvent;
class QWidget;
class VXIODevice;

// One QR/bar-code scanner, delivering one packet per scanned code as
// dataReaded on the main thread, with the time it was read. The path "hid"
// selects a keyboard-wedge scanner (key events of the whole application, a
// packet ends at Return; keys typed at a person's pace are left to the
// focused widget); any other path names a device read on its own thread,
// where a packet ends at a terminator (CR, LF) or, from a scanner that sends
// none, once 20 ms have passed without new bytes. A device that is missing
// or goes away is opened again when it (re)appears; isOpened() is false
// while it is away.
class BarCodeScanner : public QObject, private IndexedTimer<int>
{
    Q_OBJECT
public:
    // Longer than any QR code can hold; a device that keeps sending without
    // a pause beyond this has its bytes thrown away instead of kept.
    static const int maxPacketSize = 4096;
    // How long a part of a code waits for the rest and its terminator, from
    // a scanner that ends its codes.
    static const int terminatorWaitMs = 500;
    // A keyboard-wedge scanner types a whole code within a few milliseconds a
    // key; a person's keys come tens of milliseconds apart. Keys whose time
    // stamps are closer than this are one burst, and a burst ended by Return
    // is a scan when it holds at least hidShortestScan characters.
    static const int hidKeyGapMs = 30;
    // The shortest code the station reads: device stickers hold at least
    // this many characters, a login code far more. Fewer quick keys and a
    // Return are a person's (the last of a password and Return at once).
    static const int hidShortestScan = 4;

    // The clock of the packets' read times: milliseconds of the system's
    // monotonic clock, the same on every thread.
    static qint64 clockMs();

    BarCodeScanner();
    ~BarCodeScanner() override;

    void open(const VXString& path);
    void close();
    bool isOpened() const;

    // Whether the station asks for a scan now (the hub follows its QR mode
    // and ignores a scan where none is asked for). Scans are taken either
    // way, so that a code never lands in a text field; a change throws away
    // the keys of a burst not yet decided, which belong to the screen left.
    void setScanExpected(bool expected);
    bool isScanExpected() const { return scanExpected; }
    // The on-screen keyboard: while it is shown and enabled, keys are left to
    // it. Without one (null, or a widget since deleted) the keyboard counts
    // as hidden.
    void setVirtualKeyboard(QWidget* keyboard);

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // readAtMs (clockMs) is when the code was read: for a device the read
    // that completed it, for a keyboard wedge the typing of its Return (the
    // X server's stamp, where there is one). A station busy meanwhile gets
    // the packet later.
    void dataReaded(QByteArray data, qint64 readAtMs);
    // A packet longer than any code (maxPacketSize), thrown away.
    void invalidPacket();

private:
    // A device's packet, ended; empty bytes stand for one that overflowed.
    struct Packet
    {
        QByteArray bytes;
        qint64 readAtMs;
    };

    void deviceReaded(const unsigned char* data, long size);
    int silenceEndingAPartMs() const;
    void endPart();
    void packetTick();
    void emitPacket(const QByteArray& packet, qint64 readAtMs);
    // When a key was typed, on clockMs: by its X server stamp on X, else
    // now.
    qint64 typedAtMs(const QKeyEvent* key) const;
    bool keyboardShown() const;
    bool takeKey(QObject* watched, QKeyEvent* key);
    QObject* receiverOf(QObject* watched, const QKeyEvent* key) const;
    void hold(QObject* watched, const QKeyEvent* key);
    void endScan(const QKeyEvent* returnKey);
    void burstMayHaveEnded();
    void decideByServer();
    void replayHeld();
    void dropHeld();

    // A key held back until the burst it begins turns out to be a person's
    // typing (then it is sent on to the widget that had the focus when it
    // was typed) or a scan (then dropped).
    struct HeldKey
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QKeyEvent> event;
        // Whether the receiver was shown when the key was typed.
        bool shown;
        // Typed right behind a scan, before what it brought could be seen.
        bool afterScan;
    };

    bool hidMode = false;
    bool scanExpected = false;
    bool filterInstalled = false;
    // Guards what the device's read thread shares with the main thread:
    // the part being received, the packets ended and the tick's state.
    VXMutex mutex;
    // A call of the packet tick is on its way to the main thread.
    bool tickQueued = false;
    // The packet tick waits for a part's silence to run out.
    bool tickArmed = false;
    // The part being received outgrew maxPacketSize: its bytes are gone.
    bool overflow = false;
    VXByteArray buffer;
    // When the device last delivered bytes (clockMs).
    qint64 lastReadAtMs = 0;
    // Packets ended, waiting for the main thread.
    QList<Packet> ready;
    // The scanner ends its codes (CR, LF): a part then waits for its
    // terminator, up to terminatorWaitMs.
    bool terminates = false;
    QString hidBuffer;
    std::vector<HeldKey> held;
    // Keys pressed within a scan whose release is still to come.
    QList<int> scannedKeys;
    QElapsedTimer keyClock;
    qint64 lastPressMs = 0;
    // Whether lastPressMs is the window system's stamp of the key.
    bool lastPressStamped = false;
    // Counts the key presses taken, so that a later look can tell whether
    // any came meanwhile.
    quint64 presses = 0;
    // Keys come right behind a scan's Return, with no pause since.
    bool scanTail = false;
    // Packets sent whose receivers have not returned yet: a message about
    // the code keeps them waiting.
    int packetsInHand = 0;
    const QKeyEvent* replayed = nullptr;
    QPointer<QWidget> keyboard;
    std::unique_ptr<VXIODevice> device;
};
