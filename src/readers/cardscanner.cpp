#include "readers/cardscanner.h"

#include <winscard.h>
#include <wintypes.h>

#include "core/core.h"
#include "jalt/vx_file.h"

namespace {
// The station's card key, kept as two halves that are combined only when it
// is loaded into the reader, so that it never stands in the program as one
// literal.
const uchar cardKeyMask[6] = {0x5a, 0xc3, 0x17, 0x8e, 0x64, 0xb9};
const uchar cardKeyBody[6] = {0xe8, 0x2f, 0x91, 0x43, 0xdb, 0x06};

const DWORD statusTimeoutMs = 2000;
const int reopenWaitMs = 5000;
const int disabledSleepMs = 80;
const int replyBufferSize = 32;
const qint64 removalBeforeLossMs = 2000;
// How long a reader that came back may report its slot before it has looked
// at it: a driver may find the card lying on it only at its next poll.
const qint64 slotSettleMs = 2000;
const uchar personBlock = 8;

// Results after which the context is of no further use: the service was
// restarted or stopped, or the reader was unplugged.
bool contextIsGone(LONG result)
{
    switch (result) {
    case LONG(SCARD_E_NO_SERVICE):
    case LONG(SCARD_E_SERVICE_STOPPED):
    case LONG(SCARD_E_READER_UNAVAILABLE):
    case LONG(SCARD_E_UNKNOWN_READER):
    case LONG(SCARD_E_INVALID_HANDLE): // pcsc-lite's answer to a context it no longer knows
#ifdef SCARD_E_INVALID_CONTEXT
    case LONG(SCARD_E_INVALID_CONTEXT):
#endif
    case LONG(SCARD_E_NO_READERS_AVAILABLE):
        return true;
    default:
        return false;
    }
}

QString errorString(LONG result)
{
    return QString::fromLatin1(pcsc_stringify_error(result));
}

bool answerOk(const VXByteArray& answer)
{
    return !answer.isEmpty() && uchar(answer.at(0)) == 0x90;
}

// The reader's count of card events, in the upper half of the event state.
unsigned long eventCount(const SCARD_READERSTATE& state)
{
    return (state.dwEventState >> 16) & 0xffff;
}
} // namespace

struct CardScanner::PCSC
{
    SCARDCONTEXT context = 0;
    LPSTR readers = nullptr;
    SCARDHANDLE card = 0;
    SCARD_IO_REQUEST sendPci = *SCARD_PCI_T1;
    // The one reply buffer, used only by the reader thread.
    VXByteArray reply;
};

CardScanner::CardScanner()
    : pcsc(std::make_unique<PCSC>())
{}

CardScanner::~CardScanner()
{
    // The thread calls run() and end() of this object: stop it while the
    // derived part still exists.
    stopAndWait();
}

VXByteArray CardScanner::cardKey()
{
    VXByteArray key(6, '\0');
    for (int i = 0; i < 6; ++i)
        key[i] = char(cardKeyMask[i] ^ cardKeyBody[i]);
    return key;
}

void CardScanner::open()
{
    close();
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &pcsc->context);
    if (result != SCARD_S_SUCCESS) {
        pcsc->context = 0;
        debugLine(QStringLiteral("Open error, SCardEstablishContext: ") + errorString(result));
        return;
    }
    DWORD length = SCARD_AUTOALLOCATE;
    result = SCardListReaders(pcsc->context, nullptr, reinterpret_cast<LPSTR>(&pcsc->readers), &length);
    if (result != SCARD_S_SUCCESS || !pcsc->readers) {
        pcsc->readers = nullptr;
        debugLine(QStringLiteral("Open error, SCardListReaders: ") + errorString(result));
        close();
        return;
    }
    readerName = QString::fromLatin1(pcsc->readers);
    if (readerLost) {
        readerLost = false;
        StationCore::instance()->log(QStringLiteral("[CardScanner] Reader found again: ") + readerName,
                                     StationCore::lcWarning);
    }
    opened.store(true);
    openedClock.start();
    contextLost = false;
    debugLine(QStringLiteral("Opened ") + readerName);
}

void CardScanner::close()
{
    if (pcsc->card) {
        SCardDisconnect(pcsc->card, SCARD_LEAVE_CARD);
        pcsc->card = 0;
    }
    if (pcsc->readers) {
        SCardFreeMemory(pcsc->context, pcsc->readers);
        pcsc->readers = nullptr;
    }
    if (pcsc->context) {
        SCardReleaseContext(pcsc->context);
        pcsc->context = 0;
    }
    readerName.clear();
    opened.store(false);
    cardPresent = false;
}

void CardScanner::end()
{
    close();
}

void CardScanner::run()
{
    if (!opened.load()) {
        open();
        if (!opened.load()) {
            // No service or no reader: try again later; a stop request cuts
            // the wait short.
            sleepMs(reopenWaitMs);
            return;
        }
    }
    const bool polling = enabled.load();

    SCARD_READERSTATE state{};
    state.szReader = pcsc->readers;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // While polling is off, a look without waiting only notices a reader
    // that went away; the card on it is judged once polling is on again.
    const LONG status = SCardGetStatusChange(pcsc->context, polling ? statusTimeoutMs : 0, &state, 1);
    if (!check(status)) {
        if (debug.load())
            VXCout::line(errorString(status));
        if (contextLost)
            loseReader(errorString(status));
        else if (!polling)
            sleepMs(disabledSleepMs);
        return;
    }
    if (!polling) {
        sleepMs(disabledSleepMs);
        return;
    }
    const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
    if (!present) {
        // A slot the reader reports empty holds no card that lay there when
        // it was lost: its owner laying it again is new. Only a card seen
        // since the reader is back proves that at once; otherwise the reader
        // must have been back long enough to have looked at its slot.
        const bool settled = openedClock.isValid() && openedClock.elapsed() >= slotSettleMs;
        if (cardPresent || ((state.dwEventState & SCARD_STATE_EMPTY) != 0 && settled))
            lyingNumber.clear();
        if (cardPresent)
            removedClock.start();
        cardPresent = false;
        return;
    }
    // The card dealt with last is still there when no card came or went
    // since; a card swapped while polling was off is a new one.
    const unsigned long events = eventCount(state);
    if (cardPresent && events == handledEvents)
        return;
    cardPresent = true;
    handledEvents = events;

    pcsc->card = 0;
    DWORD activeProtocol = 0;
    const LONG connected = SCardConnect(pcsc->context, pcsc->readers, SCARD_SHARE_SHARED,
                                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &pcsc->card, &activeProtocol);
    if (!check(connected)) {
        // The card was taken away meanwhile: nothing to connect to.
        pcsc->card = 0;
        if (contextLost)
            loseReader(errorString(connected));
        return;
    }
    if (activeProtocol == SCARD_PROTOCOL_T0)
        pcsc->sendPci = *SCARD_PCI_T0;
    else if (activeProtocol == SCARD_PROTOCOL_T1)
        pcsc->sendPci = *SCARD_PCI_T1;

    if (!lyingNumber.isEmpty()) {
        // The first card seen since the reader came back: the card that lay
        // on it when it was lost identifies nobody, another card does (read
        // as any card is, buzzer first).
        setBuzzer(true);
        const QString number = readPersonNumber();
        const bool lying = number == lyingNumber;
        lyingNumber.clear();
        if (lying) {
            debugLine(QStringLiteral("The card left on the reader is no new card"));
        } else {
            lastNumber = number;
            postNumber(number);
        }
    } else {
        setBuzzer(true);
        if (!procCard())
            postNumber(QString());
    }
    SCardDisconnect(pcsc->card, SCARD_LEAVE_CARD);
    pcsc->card = 0;
    if (contextLost)
        loseReader(QStringLiteral("lost while reading a card"));
}

void CardScanner::loseReader(const QString& reason)
{
    // A card on the reader now may still lie there when the reader is back;
    // a removal seen just before is often the loss itself (the service
    // going down drops the card first).
    if (cardPresent || (removedClock.isValid() && removedClock.elapsed() < removalBeforeLossMs))
        lyingNumber = lastNumber;
    if (opened.load() && !readerLost) {
        StationCore::instance()->log(QStringLiteral("[CardScanner] Reader lost: ") + reason,
                                     StationCore::lcWarning);
        readerLost = true;
    }
    close();
}

bool CardScanner::check(long result)
{
    if (result == SCARD_S_SUCCESS)
        return true;
    if (contextIsGone(LONG(result)))
        contextLost = true;
    return false;
}

bool CardScanner::procCard()
{
    const QString number = readPersonNumber();
    // The card on the reader now, also one that cannot be read: the number
    // of a card taken away before must not stand for it.
    lastNumber = number;
    if (number.isEmpty())
        return false;
    postNumber(number);
    return true;
}

QString CardScanner::readPersonNumber()
{
    if (!loadKey(cardKey()))
        return QString();
    return personNumberFromAnswer(readBlock(personBlock));
}

QString CardScanner::personNumberFromAnswer(const VXByteArray& answer)
{
    // A block read answers 16 data bytes and the status word 90 00; a
    // shorter or failed answer carries no number, and guessing one (such as
    // "0") could let a card log in as somebody else.
    if (answer.size() != 18 || uchar(answer.at(16)) != 0x90 || uchar(answer.at(17)) != 0x00)
        return QString();
    // Data bytes 8 to 11 hold eight packed decimal digits, most significant
    // first: 00 12 34 56 is 123456.
    qint64 value = 0;
    for (int i = 8; i < 12; ++i) {
        const uchar byte = uchar(answer.at(i));
        const int high = byte >> 4;
        const int low = byte & 0x0f;
        if (high > 9 || low > 9)
            return QString();
        value = value * 100 + high * 10 + low;
    }
    return QString::number(value, 10);
}

bool CardScanner::loadKey(const VXByteArray& key)
{
    VXByteArray command = QByteArray::fromHex("FF82000006");
    command.append(key);
    const VXByteArray answer = exchange(command);
    // The command holds the key: wipe the copy before it goes back to the heap.
    command.fill('\0');
    if (answer.isEmpty())
        return false;
    if (!answerOk(answer)) {
        debugLine(QStringLiteral("Invalid answer"));
        return false;
    }
    return true;
}

void CardScanner::setBuzzer(bool on)
{
    VXByteArray command = QByteArray::fromHex("FF00520000");
    command[3] = char(on ? 0xff : 0x00);
    exchange(command);
}

VXByteArray CardScanner::readBlock(uchar block)
{
    VXByteArray authenticate = QByteArray::fromHex("FF860000050100006000");
    authenticate[7] = char(block);
    const VXByteArray answer = exchange(authenticate);
    if (answer.isEmpty())
        return VXByteArray();
    if (!answerOk(answer)) {
        debugLine(QStringLiteral("Invalid answer"));
        return VXByteArray();
    }
    VXByteArray read = QByteArray::fromHex("FFB0000010");
    read[3] = char(block);
    return exchange(read);
}

VXByteArray CardScanner::exchange(const VXByteArray& command)
{
    VXByteArray& reply = pcsc->reply;
    reply.fill('\0', replyBufferSize);
    DWORD replyLength = DWORD(reply.size());
    const LONG result =
        SCardTransmit(pcsc->card, &pcsc->sendPci, reinterpret_cast<LPCBYTE>(command.constData()),
                      DWORD(command.size()), nullptr, reinterpret_cast<LPBYTE>(reply.data()), &replyLength);
    if (!check(result)) {
        debugLine(QStringLiteral("Transmit error: ") + errorString(result));
        return VXByteArray();
    }
    return reply.left(int(qMin<DWORD>(replyLength, DWORD(reply.size()))));
}

void CardScanner::debugLine(const QString& text) const
{
    if (!debug.load())
        return;
    const QString prefix = objectName().isEmpty() ? QStringLiteral("[CardScanner] ")
                                                  : QStringLiteral("[CardScanner \"%1\"] ").arg(objectName());
    VXCout::line(prefix + text);
}

void CardScanner::postNumber(const QString& number)
{
    // The signal is delivered on the object's thread, the main thread.
    QMetaObject::invokeMethod(
        this, [this, number] { Q_EMIT personNumberReaded(number); }, Qt::QueuedConnection);
}
