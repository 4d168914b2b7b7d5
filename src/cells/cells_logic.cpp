#include "cells/cells_logic.h"

#include <algorithm>
#include <cmath>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "cells/cellcontroller.h"
#include "core/core.h"
#include "jalt/vx_chunk_stream.h"
#include "jalt/vx_file.h"
#include "jalt/vx_log_text.h"
#include "jalt/vx_value_tree.h"
#include "storage/database.h"

using DatabaseStructs::zeroTime;

namespace
{
double hoursSince(const QDateTime& from, const QDateTime& now)
{
    const QDateTime start = from.isValid() ? from : zeroTime();
    return double(start.msecsTo(now)) / 1000.0 / 60.0 / 60.0;
}

// rate may be infinite (a zero priority time): any time elapsed then gives the
// full share, and none gives nothing, instead of NaN from 0 x infinity.
double grow(double base, double hours, double rate)
{
    if (std::isinf(rate))
        return hours > 0.0 ? 100.0 : std::clamp(base, 0.0, 100.0);
    const double value = base + hours * rate;
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
}

QString boolText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// ---- Run --------------------------------------------------------------------

QString CellsLogic::Run::describe() const
{
    if (!isKnown())
        return QString();
    const QString deviceText = deviceSerial.isEmpty()
                                   ? CellsLogic::tr("device %1").arg(deviceId)
                                   : CellsLogic::tr("device %1 (%2)").arg(deviceId).arg(deviceSerial);
    const QString userText = userName.isEmpty() ? CellsLogic::tr("user %1").arg(userId)
                                                : CellsLogic::tr("user %1 (%2)").arg(userId).arg(userName);
    return operation == Constants::doIssued
               ? CellsLogic::tr("the issue of %1 to %2").arg(deviceText, userText)
               : CellsLogic::tr("the return of %1 by %2").arg(deviceText, userText);
}

// ---- Cell -------------------------------------------------------------------

bool CellsLogic::Cell::isFree() const
{
    // Ids below 1 name no device (the back-end reports an empty cell as 0). A
    // cell naming a device the database does not know yet may still hold it.
    return isValid() && addressable && !ambiguous && !unknown && !isLocked && !service && !opened
           && !device.isValid() && deviceId < 1;
}

bool CellsLogic::Cell::isAvailableDevice() const
{
    // A door standing open may have let the device go; a device somebody
    // holds by the back-end's word is not in the cell for sure.
    return isValid() && addressable && !ambiguous && !unknown && !isLocked && !service && !opened
           && device.isValid() && device.status == Constants::dsWorkable && !device.isOwnByUser();
}

bool CellsLogic::Cell::isDeviceCharged() const
{
    if (!isValid() || !device.isValid())
        return false;
    if (forceReady)
        return true;
    const StationCore* core = StationCore::instance();
    const int threshold = core->offscreen ? core->min_return_device_charge_offscreen : core->min_return_device_charge;
    if (device.lastCharge >= threshold)
        return true;
    return deviceChargeTime_s() >= core->min_return_device_time;
}

qint64 CellsLogic::Cell::deviceChargeTime_s() const
{
    if (!lastOperationDate.isValid())
        return 0;
    return lastOperationDate.secsTo(VXDateTime::current());
}

VXSystemTime CellsLogic::Cell::lastChangeElapsed() const
{
    const QDateTime from = lastChange.isValid() ? lastChange : zeroTime();
    return VXSystemTime::fromMSec(from.msecsTo(VXDateTime::current()));
}

VXSystemTime CellsLogic::Cell::deviceTouchElapsed() const
{
    const QDateTime from = device.isValid() && deviceTouchTime.isValid() ? deviceTouchTime : zeroTime();
    return VXSystemTime::fromMSec(from.msecsTo(VXDateTime::current()));
}

bool CellsLogic::Cell::isSettledBy(const QDateTime& updateDate) const
{
    // The back-end's older view was told nothing of the run: it is the very
    // view the run may have made false.
    return !unknown || (updateDate.isValid() && unknownRun.since.isValid() && updateDate > unknownRun.since);
}

void CellsLogic::Cell::clearUnknown()
{
    unknown = false;
    unknownRun = Run();
}

void CellsLogic::Cell::setState(CellState s)
{
    if (s == state)
        return;
    state = s;
    const char* line = nullptr;
    switch (s) {
    case csActual:
        line = "[CellsLogic::Cell %1] Actual now";
        break;
    case csChanging:
        // The change waits from now: the seconds a download logs it kept
        // its device count from here.
        lastChange = VXDateTime::current();
        line = "[CellsLogic::Cell %1] Changing";
        break;
    case csChanged:
        lastChange = VXDateTime::current();
        line = "[CellsLogic::Cell %1] Changed, start ready timeout";
        break;
    case csReadyActualize:
        line = "[CellsLogic::Cell %1] Ready to actualize";
        break;
    }
    if (line)
        StationCore::instance()->log(QString::fromLatin1(line).arg(number), StationCore::lcInfo);
}

void CellsLogic::Cell::procState(const QDateTime& now)
{
    if (state < csActual || state > csReadyActualize) {
        state = csActual;
        StationCore::instance()->log(QStringLiteral("[CellsLogic::Cell %1] Reset state").arg(number),
                                     StationCore::lcInfo);
        return;
    }
    if (state != csChanged)
        return;
    if (!lastChange.isValid())
        lastChange = now;
    if (lastChange.msecsTo(now) > StationCore::instance()->timeouts.sync_interval.toMSec() / 2)
        setState(csReadyActualize);
}

void CellsLogic::Cell::prepare()
{
    if (!deviceTouchTime.isValid())
        deviceTouchTime = lastOperationDate;
    if (ambiguous) {
        state = csReadyActualize;
        lastChange = VXDateTime::current();
    }
    // A mark of an earlier station has no time: data made from now on
    // postdates it for sure.
    if (unknown && !unknownRun.since.isValid())
        unknownRun.since = VXDateTime::current();
}

void CellsLogic::Cell::applyConfigCell(const Cell& configured)
{
    address = configured.address;
    number = configured.number;
    row = configured.row;
    col = configured.col;
    service = configured.service;
    addressable = configured.addressable;
}

void CellsLogic::Cell::setAmbiguous(bool flag)
{
    if (ambiguous == flag)
        return;
    ambiguous = flag;
    StationCore::instance()->log(
        QStringLiteral("[CellsLogic::Cell %1] Ambiguous state %2").arg(number).arg(boolText(flag)),
        StationCore::lcWarning);
}

// ---- stored form ------------------------------------------------------------

VXByteStream& operator<<(VXByteStream& s, const CellsLogic::Address& a)
{
    VXChunkStream c;
    c.add(1, qint32(a.board));
    c.add(2, qint32(a.lock));
    return s << c.data();
}

VXByteStream& operator>>(VXByteStream& s, CellsLogic::Address& a)
{
    CellsLogic::Address record;
    VXChunkStream c;
    if (!c.readFrom(s))
        return s;
    c.get(1, record.board);
    c.get(2, record.lock);
    a = record;
    return s;
}

VXByteStream& operator<<(VXByteStream& s, const CellsLogic::Run& r)
{
    VXChunkStream c;
    c.add(1, r.operation);
    c.add(2, qint32(r.deviceId));
    c.add(3, r.deviceSerial);
    c.add(4, qint32(r.userId));
    c.add(5, r.userName);
    c.add(6, r.since);
    return s << c.data();
}

VXByteStream& operator>>(VXByteStream& s, CellsLogic::Run& r)
{
    CellsLogic::Run record;
    VXChunkStream c;
    if (!c.readFrom(s))
        return s;
    c.get(1, record.operation);
    c.get(2, record.deviceId);
    c.get(3, record.deviceSerial);
    c.get(4, record.userId);
    c.get(5, record.userName);
    c.get(6, record.since);
    r = record;
    return s;
}

VXByteStream& operator<<(VXByteStream& s, const CellsLogic::Cell& r)
{
    VXChunkStream c;
    c.add(1, r.address);
    c.add(2, qint32(r.number));
    c.add(3, r.opened);
    c.add(4, qint32(r.row));
    c.add(5, qint32(r.col));
    c.add(15, r.service);
    c.add(6, qint32(r.devicePointCellId));
    c.add(7, qint32(r.deviceId));
    c.add(8, qint32(r.priorityBase));
    c.add(9, r.isLocked);
    c.add(10, r.description);
    c.add(11, r.lastOperation);
    c.add(12, qint32(r.lastOperationUserId));
    c.add(13, r.lastOperationDate);
    c.add(14, r.updateDate);
    c.add(20, r.priorityTime);
    c.add(21, r.deviceTouchTime);
    c.add(22, r.lastChange);
    c.add(23, r.state);
    c.add(24, r.ambiguous);
    c.add(25, r.forceReady);
    c.add(26, r.unknown);
    c.add(27, r.unknownRun);
    return s << c.data();
}

VXByteStream& operator>>(VXByteStream& s, CellsLogic::Cell& r)
{
    CellsLogic::Cell record;
    VXChunkStream c;
    if (!c.readFrom(s))
        return s;
    c.get(1, record.address);
    c.get(2, record.number);
    c.get(3, record.opened);
    c.get(4, record.row);
    c.get(5, record.col);
    c.get(15, record.service);
    c.get(6, record.devicePointCellId);
    c.get(7, record.deviceId);
    c.get(8, record.priorityBase);
    c.get(9, record.isLocked);
    c.get(10, record.description);
    c.get(11, record.lastOperation);
    c.get(12, record.lastOperationUserId);
    c.get(13, record.lastOperationDate);
    c.get(14, record.updateDate);
    c.get(20, record.priorityTime);
    c.get(21, record.deviceTouchTime);
    c.get(22, record.lastChange);
    c.get(23, record.state);
    c.get(24, record.ambiguous);
    c.get(25, record.forceReady);
    // A station before the unknown mark stored it as the ambiguity, and
    // wrote no chunk 26: such an ambiguity may be that mark, and is read as
    // both.
    if (!c.get(26, record.unknown) && record.ambiguous)
        record.unknown = true;
    c.get(27, record.unknownRun);
    r = record;
    return s;
}

// ---- CellsLogic ---------------------------------------------------------------

CellsLogic::CellsLogic()
{
    startIndexedTimerMs(0, 200, [this] { sampleDoors(); });
    startIndexedTimerMs(1, 2000, [this] { ageStates(); });
    Database* db = Database::instance();
    connect(db, &Database::usersChanged, this, [this] { refreshUsers(); });
    connect(db, &Database::devicesChanged, this, [this] {
        refreshDevices();
        Q_EMIT StationCore::instance()->cellsChanged();
    });
}

CellsLogic::~CellsLogic() = default;

void CellsLogic::setController(CellController* cellController)
{
    controller = cellController;
}

namespace {
// "left,top,width,height": four integers, each after one separator (any
// non-blank character, blanks around it allowed). False when the text is
// not that.
bool readScreen(const QString& text, QRect* rect)
{
    QString rest = text;
    // Like strtol: blanks before the number are skipped.
    auto takeInt = [&rest](int* value) {
        rest = rest.trimmed();
        int i = 0;
        if (i < rest.size() && (rest[i] == QLatin1Char('-') || rest[i] == QLatin1Char('+')))
            ++i;
        while (i < rest.size() && rest[i].isDigit())
            ++i;
        bool ok = false;
        *value = rest.left(i).toInt(&ok);
        rest = rest.mid(i);
        return ok;
    };
    int left = 0;
    bool ok = takeInt(&left);
    int parts[3] = {0, 0, 0};
    for (int& part : parts) {
        rest = rest.trimmed().mid(1);
        ok = takeInt(&part) && ok;
    }
    if (!ok || !rest.trimmed().isEmpty())
        return false;
    rect->setLeft(left);
    rect->setTop(parts[0]);
    rect->setWidth(parts[1]);
    rect->setHeight(parts[2]);
    return true;
}

void reportEntry(const VXValueTree& entry, const QString& what, StationCore::LogCategory category)
{
    StationCore::instance()->log(loggableText(QStringLiteral("[CellsLogic] [cells] %1 = %2: %3")
                                                  .arg(entry.name(), entry.value().toString(), what),
                                              400),
                                 category);
}
} // namespace

void CellsLogic::initialize(const VXValueTree& section)
{
    cells.clear();
    screen = QRect();
    firstCell = lastCell = -1;
    bool screenSeen = false;
    VXValueTree screenEntry;
    // Which cell each board and lock belongs to: two cells on one lock would
    // open each other's door.
    QHash<QPair<int, int>, int> lockOwners;
    // A cell given twice is taken from its later entry: a line further down
    // corrects one above it. The earlier one claims no lock meanwhile.
    const auto& entries = section.children();
    QHash<int, int> lastEntryOf;
    for (int i = 0; i < entries.size(); ++i) {
        bool isNumber = false;
        const int n = entries[i].name().toInt(&isNumber);
        if (isNumber)
            lastEntryOf.insert(n, i);
    }
    for (int i = 0; i < entries.size(); ++i) {
        const VXValueTree& entry = entries[i];
        const QString text = entry.value().toString();
        if (entry.name() == QLatin1String("screen")) {
            // As for every key read once, the first counts (the hub names the others).
            if (screenSeen)
                continue;
            screenSeen = true;
            screenEntry = entry;
            if (!readScreen(text, &screen)) {
                screen = QRect();
                reportEntry(entry, QStringLiteral("not left,top,width,height: no screen in the grid"),
                            StationCore::lcWarning);
            }
            continue;
        }
        bool isNumber = false;
        const int n = entry.name().toInt(&isNumber);
        if (!isNumber) {
            // Written as a number, yet no int: a cell the operator meant.
            if (QRegularExpression(QStringLiteral("^[-+]?[0-9]+$")).match(entry.name()).hasMatch())
                reportEntry(entry, QStringLiteral("%1 is not a cell number: no cell").arg(entry.name()),
                            StationCore::lcError);
            continue;
        }
        if (firstCell < 0 || n < firstCell)
            firstCell = n;
        if (lastCell < 0 || n > lastCell)
            lastCell = n;
        auto leaveOut = [&entry, n](const QString& why) {
            reportEntry(entry, QStringLiteral("%1: cell %2 is left out").arg(why, QString::number(n)),
                        StationCore::lcError);
        };
        if (n < 0) {
            leaveOut(QStringLiteral("%1 is not a cell number").arg(n));
            continue;
        }
        if (const int last = lastEntryOf.value(n); last != i) {
            reportEntry(entry,
                        QStringLiteral("cell %1 is set again below (%1 = %2), the later counts: ignored")
                            .arg(QString::number(n), entries[last].value().toString()),
                        StationCore::lcError);
            continue;
        }
        // Every setting must read: one that does not would quietly become
        // board 0 or lock 0, another cell's door.
        QStringList problems;
        for (const QString& part : text.split(QLatin1Char(','))) {
            const QString setting = part.trimmed();
            // A comma too many ("board = 1, lock = 2,") leaves nothing out.
            if (setting.isEmpty())
                continue;
            const int equals = setting.indexOf(QLatin1Char('='));
            const QString name = setting.left(equals).trimmed();
            if (equals < 0)
                problems << QStringLiteral("\"%1\" is not a setting").arg(setting);
            else if (!QStringList{"board", "lock", "row", "col", "service"}.contains(name))
                problems << QStringLiteral("%1 is not a setting (board, lock, row, col, service)").arg(name);
        }
        const VXValueTree settings =
            VXValueTreeConversions::fromText(QString(text).replace(QLatin1Char(','), QLatin1Char('\n')));
        auto readInt = [&](const char* name, int fallback) {
            const QString key = QString::fromLatin1(name);
            if (!settings.contains(key))
                return fallback;
            int copies = 0;
            for (const VXValueTree& given : settings.children())
                copies += given.name() == key ? 1 : 0;
            if (copies > 1)
                problems << QStringLiteral("%1 is given %2 times").arg(key).arg(copies);
            bool ok = false;
            const VXVariant value = settings.childValue(key);
            const int number = value.toInt(&ok);
            if (!ok)
                problems << QStringLiteral("%1 \"%2\" is not a number").arg(key, value.toString());
            return number;
        };
        Cell cell;
        cell.number = n;
        // An absent board or lock is 0; row and col follow them unless given.
        cell.address.board = readInt("board", 0);
        cell.address.lock = readInt("lock", 0);
        cell.row = readInt("row", -1);
        cell.col = readInt("col", -1);
        if (cell.row < 0)
            cell.row = cell.address.lock;
        if (cell.col < 0)
            cell.col = cell.address.board;
        if (settings.contains(QStringLiteral("service"))) {
            bool ok = false;
            const VXVariant value = settings.childValue(QStringLiteral("service"));
            cell.service = value.toBool(&ok);
            if (!ok)
                problems << QStringLiteral("service \"%1\" is not true or false").arg(value.toString());
        }
        if (cell.address.board < 0)
            problems << QStringLiteral("board %1 is below 0").arg(cell.address.board);
        if (cell.address.lock < 0)
            problems << QStringLiteral("lock %1 is below 0").arg(cell.address.lock);
        if (!problems.isEmpty()) {
            leaveOut(problems.join(QStringLiteral("; ")));
            continue;
        }
        const QPair<int, int> lock(cell.address.board, cell.address.lock);
        if (lockOwners.contains(lock)) {
            leaveOut(QStringLiteral("board %1, lock %2 is cell %3's already")
                         .arg(lock.first)
                         .arg(lock.second)
                         .arg(lockOwners.value(lock)));
            continue;
        }
        lockOwners.insert(lock, n);
        cell.addressable = !controller || controller->canAddress(cell.address.board, cell.address.lock);
        if (!cell.addressable)
            StationCore::instance()->log(QStringLiteral("[CellsLogic] Cell %1: board %2, lock %3 cannot be "
                                                        "reached with protocol %4")
                                             .arg(n)
                                             .arg(cell.address.board)
                                             .arg(cell.address.lock)
                                             .arg(controller->protocolName()),
                                         StationCore::lcError);
        cells.insert(n, cell);
    }
    // The screen's picture lies over the grid of the administration page: a
    // cell under it can be neither seen nor touched there.
    QStringList covered;
    for (const Cell& cell : cells)
        if (screen.isValid() && screen.contains(cell.col, cell.row))
            covered << QString::number(cell.number);
    if (!covered.isEmpty())
        reportEntry(screenEntry,
                    QStringLiteral("covers %1 %2, hidden under it on the administration page")
                        .arg(covered.size() == 1 ? QStringLiteral("cell") : QStringLiteral("cells"),
                             covered.join(QStringLiteral(", "))),
                    StationCore::lcWarning);
}

VXByteArray CellsLogic::save() const
{
    QVector<Cell> ascending;
    // A run at a cell is saved as what a power cut would leave of it.
    for (Cell cell : cells) {
        cell.unknown = cell.unknown || cell.uncertain;
        ascending.append(cell);
    }
    VXChunkStream stream;
    stream.add(1, ascending);
    return stream.data();
}

void CellsLogic::load(const VXByteArray& bytes)
{
    VXChunkStream stream;
    stream.read(bytes);
    QVector<Cell> saved;
    stream.get(1, saved);
    for (const Cell& s : saved) {
        // A saved cell that is no longer configured has no address to give.
        if (s.number < 0 || !cells.contains(s.number))
            continue;
        const Cell configured = cells.value(s.number);
        Cell restored = s;
        restored.applyConfigCell(configured);
        restored.prepare();
        cells.insert(s.number, restored);
    }
    // Every configured cell's board is polled, restored or not: a fresh
    // station must learn its door states too.
    QSet<int> boardSet;
    // A board the protocol cannot reach is never asked (its cells said so).
    for (const Cell& cell : cells)
        if (cell.isValid() && cell.addressable)
            boardSet.insert(cell.address.board);
    VXVector<int> boards(boardSet.begin(), boardSet.end());
    std::sort(boards.begin(), boards.end());
    QStringList names;
    for (int board : boards)
        names << QString::number(board);
    VXCout::line(QStringLiteral("boards ") + names.join(QLatin1Char(' ')));
    if (controller)
        controller->setBoards(boards);
}

void CellsLogic::loadFromDatabase()
{
    Database* db = Database::instance();
    for (Cell& cell : cells) {
        cell.device = db->deviceByID(cell.deviceId);
        cell.user = db->userByID(cell.lastOperationUserId);
    }
}

void CellsLogic::refreshUsers()
{
    Database* db = Database::instance();
    for (Cell& cell : cells)
        cell.user = db->userByID(cell.lastOperationUserId);
}

void CellsLogic::refreshDevices()
{
    Database* db = Database::instance();
    for (Cell& cell : cells)
        cell.device = db->deviceByID(cell.deviceId);
}

void CellsLogic::setCellState(int number, CellState state)
{
    auto found = cells.find(number);
    if (found != cells.end())
        found->setState(state);
}

void CellsLogic::followQueue(int number, bool changeQueued)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return;
    Cell& cell = *found;
    if (changeQueued) {
        cell.setState(csChanging);
        // Changing since before the restart, in a file without its time.
        if (!cell.lastChange.isValid())
            cell.lastChange = VXDateTime::current();
        return;
    }
    // Nothing of a changing cell is left to deliver, and nothing tells when
    // the back-end took it: the wait for its word counts from now. A changed
    // one keeps the time its change was accepted.
    if (cell.state == csChanging)
        cell.setState(csChanged);
}

bool CellsLogic::isCellOpened(int number) const
{
    auto found = cells.find(number);
    return found != cells.end() && found->opened;
}

void CellsLogic::sampleDoors()
{
    if (!controller)
        return;
    const auto states = controller->openStates();
    const QDateTime now = VXDateTime::current();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        Cell& cell = *it;
        if (!cell.isValid())
            continue;
        const auto flags = states.value(cell.address.board);
        cell.opened = cell.address.lock >= 0 && cell.address.lock < flags.size() && flags.at(cell.address.lock);
        if (!cell.openKnown) {
            // The first state of a door is the one its board first reports:
            // a door standing open at start is no opening.
            if (states.contains(cell.address.board)) {
                cell.lastOpened = cell.opened;
                cell.openKnown = true;
            }
            continue;
        }
        if (states.contains(cell.address.board))
            cell.openMarked = false;
        if (cell.opened == cell.lastOpened)
            continue;
        cell.lastOpened = cell.opened;
        cell.priorityTime = now;
        const int number = cell.number;
        if (cell.opened && !openedOnCommand(cell))
            StationCore::instance()->log(
                QStringLiteral("[CellsLogic] Cell %1 opened without a command").arg(number),
                StationCore::lcWarning);
        if (cell.opened)
            Q_EMIT cellOpened(number);
        else
            Q_EMIT cellClosed(number);
        Q_EMIT cellChanged(number);
    }
}

bool CellsLogic::openedOnCommand(const Cell& cell) const
{
    // A lock released by a command may be pulled open a while later: an
    // opening within twice the open give-up time of the lock's last command
    // counts as that command's.
    const qint64 writtenMs = controller->lastOpenWriteMs(cell.address.board, cell.address.lock);
    return writtenMs >= 0
           && VXClock::monotonicMSec() - writtenMs
                  <= 2 * StationCore::instance()->timeouts.max_try_open_cell.toMSec();
}

void CellsLogic::ageStates()
{
    const QDateTime now = VXDateTime::current();
    for (Cell& cell : cells)
        if (cell.isValid())
            cell.procState(now);
}

void CellsLogic::calculateCellsPriority()
{
    maxCellPriorityValue = 1.0;
    const QDateTime now = VXDateTime::current();
    const double rate = StationCore::instance()->cell_priority_per_hour;
    for (Cell& cell : cells) {
        if (!cell.isValid())
            continue;
        cell.priority = grow(cell.priorityBase, hoursSince(cell.priorityTime, now), rate);
        if (cell.isFree())
            maxCellPriorityValue = std::max(maxCellPriorityValue, cell.priority);
    }
}

void CellsLogic::calculateDevicesPriority()
{
    maxDevicePriorityValue = 1.0;
    const QDateTime now = VXDateTime::current();
    const double rate = StationCore::instance()->device_priority_per_hour;
    for (Cell& cell : cells) {
        if (!cell.device.isValid())
            continue;
        const double rest = grow(0.0, hoursSince(cell.deviceTouchTime, now), rate);
        const double charge = std::clamp(cell.device.lastCharge, 0, 100);
        cell.device.priority = std::max(rest, charge);
        if (cell.isAvailableDevice() && cell.isDeviceCharged() && !cell.ambiguous)
            maxDevicePriorityValue = std::max(maxDevicePriorityValue, cell.device.priority);
    }
}

CellsLogic::Cell CellsLogic::getFreeCell()
{
    calculateCellsPriority();
    QVector<Cell> candidates;
    for (const Cell& cell : cells)
        if (cell.isFree())
            candidates.append(cell);
    if (candidates.isEmpty())
        return Cell();
    if (candidates.size() == 1)
        return candidates.first();
    for (Cell& cell : candidates)
        cell.priority += randomd(0.0, 1.0) / 100.0;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Cell& a, const Cell& b) { return a.priority > b.priority; });
    return candidates.first();
}

CellsLogic::Cell CellsLogic::getAvailableDevice(bool any)
{
    calculateDevicesPriority();
    QVector<Cell> candidates;
    for (const Cell& cell : cells) {
        // Even the administrator's batch skips a door that cannot open, and
        // a cell whose device may be gone.
        const bool take = any ? cell.device.isValid() && cell.addressable && !cell.unknown
                              : cell.isAvailableDevice() && cell.isDeviceCharged();
        if (take)
            candidates.append(cell);
    }
    if (candidates.isEmpty())
        return Cell();
    if (candidates.size() == 1)
        return candidates.first();
    for (Cell& cell : candidates)
        cell.device.priority += randomd(0.0, 1.0) / 100.0;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Cell& a, const Cell& b) { return a.device.priority > b.device.priority; });
    return candidates.first();
}

bool CellsLogic::setCellUserDevice(int number, const DatabaseStructs::User& user,
                                   const DatabaseStructs::Device& device)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return false;
    Cell& cell = *found;
    if (device.id != cell.deviceId)
        cell.forceReady = false;
    cell.lastOperationUserId = user.id;
    cell.lastOperationDate = VXDateTime::current();
    cell.user = user;
    cell.deviceId = device.id;
    cell.device = device;
    cell.deviceTouchTime = cell.lastOperationDate;
    const bool duplicate = device.isValid() && markDuplicates(number);
    Q_EMIT cellChanged(number);
    Q_EMIT StationCore::instance()->cellsChanged();
    return duplicate;
}

bool CellsLogic::markDuplicates(int number)
{
    const int id = cells.value(number).deviceId;
    if (id < 1)
        return false;
    QVector<int> others;
    for (const Cell& other : cells)
        if (other.number != number && other.isValid() && other.deviceId == id)
            others.append(other.number);
    for (int other : others) {
        setCellAmbiguous(number, true);
        setCellAmbiguous(other, true);
        cells[other].setState(csChanged);
    }
    return !others.isEmpty();
}

void CellsLogic::setCellAmbiguous(int number, bool flag)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return;
    found->setAmbiguous(flag);
    if (flag && StationCore::instance()->block_on_ambiguous)
        StationCore::instance()->setCellBlocked(*found, true, tr("Ambiguous device"));
}

void CellsLogic::setCellLocked(int number, bool locked, const QString& description)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return;
    found->isLocked = locked;
    found->description = description;
    Q_EMIT cellChanged(number);
    Q_EMIT StationCore::instance()->cellsChanged();
}

void CellsLogic::setCellForceReady(int number, bool flag)
{
    auto found = cells.find(number);
    if (found != cells.end())
        found->forceReady = flag;
}

void CellsLogic::touchCell(const Cell& cell)
{
    auto found = cells.find(cell.number);
    if (found != cells.end())
        found->priorityTime = VXDateTime::current();
}

void CellsLogic::openCell(const Cell& cell, bool touch)
{
    if (!controller)
        return;
    StationCore::instance()->log(QStringLiteral("[CellsLogic] Open cell %1").arg(cell.number), StationCore::lcInfo);
    if (touch)
        touchCell(cell);
    auto found = cells.find(cell.number);
    if (found != cells.end() && !found->openKnown) {
        // The station's own opening is never a door's starting state: when
        // the board first answers after this command, the door it reports
        // open was opened by it.
        found->lastOpened = false;
        found->openKnown = true;
        found->openMarked = true;
        found->openWritesAtMark = controller->openWrites(cell.address.board, cell.address.lock);
    }
    controller->unlock(cell.address.board, cell.address.lock);
}

void CellsLogic::cancelOpen(const Cell& cell)
{
    if (!controller)
        return;
    const int board = cell.address.board;
    const int lock = cell.address.lock;
    controller->cancelUnlock(board, lock);
    auto found = cells.find(cell.number);
    if (found == cells.end() || !found->openMarked)
        return;
    // A command that went out, or is going out, may still open the door
    // before its board first answers: that opening is the station's. A
    // command that never left the station opened nothing, and a door the
    // board first reports open was open without it (a cancel while the
    // link was down).
    if (controller->openWrites(board, lock) != found->openWritesAtMark)
        return;
    found->openMarked = false;
    found->openKnown = false;
    found->lastOpened = false;
}

void CellsLogic::setUncertain(int number, const Run& run)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return;
    found->uncertain = true;
    found->uncertainTicket = 0;
    found->uncertainWrites =
        controller ? controller->openWrites(found->address.board, found->address.lock) : 0;
    // A cell unknown already keeps the run that made it so.
    if (!found->unknown) {
        found->unknownRun = run;
        found->unknownRun.since = VXDateTime::current();
    }
}

void CellsLogic::liftUncertain(int number)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return;
    found->uncertain = false;
    found->uncertainTicket = 0;
    if (!found->unknown)
        found->unknownRun = Run();
}

void CellsLogic::setUncertainTicket(int number, quint64 ticket)
{
    auto found = cells.find(number);
    if (found != cells.end() && found->uncertain)
        found->uncertainTicket = ticket;
}

bool CellsLogic::settleUncertain(quint64 committed, const std::function<bool(quint64)>& dropped)
{
    bool lifted = false;
    for (Cell& cell : cells) {
        // A dropped record never reached the file: the cell stays unknown.
        if (!cell.uncertain || cell.uncertainTicket == 0 || cell.uncertainTicket > committed
            || dropped(cell.uncertainTicket))
            continue;
        liftUncertain(cell.number);
        lifted = true;
    }
    return lifted;
}

bool CellsLogic::endUncertain(int number)
{
    auto found = cells.find(number);
    if (found == cells.end() || !found->uncertain || found->uncertainTicket != 0)
        return false;
    // The controller counts a command before it writes it: one being
    // written now counts as gone out.
    const bool commanded =
        controller
        && controller->openWrites(found->address.board, found->address.lock) != found->uncertainWrites;
    if (!commanded) {
        liftUncertain(number);
        return true;
    }
    found->uncertain = false;
    found->unknown = true;
    // The door may still open on that command: whatever tells what the
    // cell holds must come later than the run's end.
    found->unknownRun.since = VXDateTime::current();
    Q_EMIT cellChanged(number);
    Q_EMIT StationCore::instance()->cellsChanged();
    return true;
}

void CellsLogic::markOpenedLate(int number, const Run& run)
{
    auto found = cells.find(number);
    if (found == cells.end())
        return;
    if (!found->unknown)
        found->unknownRun = run;
    found->unknown = true;
    found->unknownRun.since = VXDateTime::current();
    Q_EMIT cellChanged(number);
    Q_EMIT StationCore::instance()->cellsChanged();
}

bool CellsLogic::restampUnknown(int number)
{
    auto found = cells.find(number);
    if (found == cells.end() || !found->unknown)
        return false;
    found->unknownRun.since = VXDateTime::current();
    return true;
}

void CellsLogic::settleUnknownByLooking(int number,
                                        bool deviceInCell,
                                        const DatabaseStructs::User& user,
                                        const DatabaseStructs::Device& device)
{
    auto found = cells.find(number);
    if (found == cells.end() || !found->unknown)
        return;
    const Run run = found->unknownRun;
    found->clearUnknown();
    if (run.isKnown()) {
        const bool issue = run.operation == Constants::doIssued;
        if (run.happened(deviceInCell)) {
            setCellUserDevice(number, user, issue ? DatabaseStructs::Device() : device);
            return;
        }
        // Nothing happened: the cell holds what it held before the run.
        Cell& cell = cells[number];
        const DatabaseStructs::Device held = issue ? device : DatabaseStructs::Device();
        if (held.id != cell.deviceId)
            cell.forceReady = false;
        cell.deviceId = held.id;
        cell.device = held;
    }
    Q_EMIT cellChanged(number);
    Q_EMIT StationCore::instance()->cellsChanged();
}

void CellsLogic::openAll()
{
    QVector<Cell> targets;
    for (const Cell& cell : cells)
        if (cell.isValid() && !cell.isLocked && !cell.service)
            targets.append(cell);
    for (const Cell& cell : targets)
        openCell(cell, true);
}

int CellsLogic::freeCellsCount() const
{
    return int(std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return c.isFree(); }));
}

int CellsLogic::lockedCellsCount() const
{
    return int(std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return c.isLocked; }));
}

VXVector<int> CellsLogic::openCells() const
{
    VXVector<int> numbers;
    for (const Cell& cell : cells)
        if (!cell.isLocked && cell.opened)
            numbers.append(cell.number);
    return numbers;
}

int CellsLogic::devicesInCellsCount() const
{
    return int(std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return c.device.isValid(); }));
}

int CellsLogic::devicesCharging() const
{
    return int(std::count_if(cells.begin(), cells.end(),
                             [](const Cell& c) { return c.isAvailableDevice() && !c.isDeviceCharged(); }));
}

int CellsLogic::availableDevicesInCellsCount() const
{
    return int(std::count_if(cells.begin(), cells.end(),
                             [](const Cell& c) { return c.isAvailableDevice() && c.isDeviceCharged(); }));
}

int CellsLogic::problemDevicesInCellsCount() const
{
    return int(std::count_if(cells.begin(), cells.end(), [](const Cell& c) {
        return c.device.isValid() && c.device.status != Constants::dsWorkable;
    }));
}
