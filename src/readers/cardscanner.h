#pragma once

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "jalt/vx_thread.h"
#include "jalt/vx_types.h"

// The staff card reader: a worker thread that polls the first PC/SC reader
// of the system and, for each card newly laid on it, reads the personnel
// number from block 8 and posts it to the object's (the main) thread as
// personNumberReaded. A card that is seen but cannot be read posts an empty
// number. Only setEnabled() is called from other threads.
class CardScanner : public QObject, public VXThread
{
    Q_OBJECT
public:
    CardScanner();
    ~CardScanner() override;

    // (Re)opens the PC/SC context and picks the first reader; reader thread only.
    void open();
    // Releases the PC/SC context; reader thread only.
    void close();
    bool isOpened() const { return opened.load(); }

    void setEnabled(bool on) { enabled.store(on); }
    bool isEnabled() const { return enabled.load(); }

    // Diagnostic lines on the console (never in the station log).
    void setDebug(bool on) { debug.store(on); }

    // Key A of the sector holding block 8 of the staff cards. It is a
    // deployment secret: never log it.
    static VXByteArray cardKey();

    // The personnel number held in data bytes 8 to 11 of block 8 as packed
    // decimal digits, from the reader's answer to a block read (16 data bytes
    // and the status word 90 00). Empty for any other answer or for a
    // nibble that is no decimal digit.
    static QString personNumberFromAnswer(const VXByteArray& answer);

Q_SIGNALS:
    void personNumberReaded(QString personNumber);

protected:
    void run() override;
    void end() override;

private:
    struct PCSC;

    bool procCard();
    // The personnel number of the connected card; empty when unreadable.
    QString readPersonNumber();
    bool loadKey(const VXByteArray& key);
    void setBuzzer(bool on);
    VXByteArray readBlock(uchar block);
    VXByteArray exchange(const VXByteArray& command);

    // Checks a PC/SC result; a result that means the service or the reader
    // went away marks the context for reopening.
    bool check(long result);
    // Closes a context that is of no further use, saying so once.
    void loseReader(const QString& reason);
    void debugLine(const QString& text) const;
    void postNumber(const QString& number);

    std::unique_ptr<PCSC> pcsc;
    std::atomic<bool> enabled{false};
    std::atomic<bool> debug{false};
    std::atomic<bool> opened{false};
    bool cardPresent = false;
    // The reader's count of card arrivals and removals when the card on it
    // was last read: a card present under the same count is that card.
    unsigned long handledEvents = 0;
    // The number of the card read last (empty for one that could not be
    // read), and of the card that lay on the reader when it was lost (empty
    // when none did, or once the reader has reported its slot empty).
    QString lastNumber;
    QString lyingNumber;
    // Since the card read last was taken away.
    QElapsedTimer removedClock;
    // Since the reader was last opened.
    QElapsedTimer openedClock;
    bool contextLost = false;
    // The reader was lost and has not been found again since.
    bool readerLost = false;
    QString readerName;
};
