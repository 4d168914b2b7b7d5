#pragma once

#include <atomic>
#include <functional>

#include <QDateTime>
#include <QObject>
#include <QRect>
#include <QString>

#include "core/constants.h"
#include "jalt/vx_binary_stream.h"
#include "jalt/vx_map.h"
#include "jalt/vx_time.h"
#include "jalt/vx_types.h"
#include "storage/database_structs.h"
#include "vexo/indexed_timer.h"

class CellController;
class VXValueTree;

// The station's table of cells: configured from [cells], restored from the
// state file, kept up to date from the lock controller's door reports and the
// database, and asked which cell to open next. Lives on the main thread.
class CellsLogic : public QObject, private IndexedTimer<int>
{
    Q_OBJECT
public:
    struct Address
    {
        int board = -1;
        int lock = 0;
        bool isValid() const { return board >= 0; }
    };

    // A run whose door was commanded open with nothing recorded of what
    // followed: what it was for, with whom, and since when the cell's
    // contents are unknown because of it.
    struct Run
    {
        Constants::DeviceOperation operation = Constants::doNone; // doIssued or doReturned
        int deviceId = -1;
        QString deviceSerial;
        int userId = -1;
        QString userName;
        QDateTime since;

        bool isKnown() const
        {
            return operation == Constants::doIssued || operation == Constants::doReturned;
        }
        // Whether the run took place, by what was found in its cell: the
        // issued device gone, or the returned one there.
        bool happened(bool deviceInCell) const
        {
            return isKnown() && (operation == Constants::doIssued) != deviceInCell;
        }
        // "the issue of device 12 (SN-0012) to user 4 (Anna)"; empty for a
        // run not known.
        QString describe() const;
    };

    // Stored as an integer in the state file; any value read back is defined
    // (the ageing resets one outside the range).
    enum CellState : int
    {
        csActual = 0,
        csChanging = 1,
        csChanged = 2,
        csReadyActualize = 3,
    };
    Q_ENUM(CellState)

    struct Cell
    {
        Address address;
        int number = -1;
        bool opened = false;
        int row = -1;
        int col = -1;
        bool service = false;
        int devicePointCellId = -1;
        int deviceId = -1; // below 1: none
        int priorityBase = 0;
        bool isLocked = false;
        QString description;
        Constants::DeviceOperation lastOperation = Constants::doNone;
        int lastOperationUserId = -1;
        QDateTime lastOperationDate;
        QDateTime updateDate;
        QDateTime priorityTime;
        QDateTime deviceTouchTime;
        QDateTime lastChange;
        CellState state = csActual;
        bool ambiguous = false;
        bool forceReady = false;
        // What the cell holds is not known: a run's door was commanded and
        // nothing records what followed (a power cut, a run that ended
        // meanwhile). Unlike an ambiguity, no download settles it but one
        // the back-end made after unknownRun.since, or an administrator who
        // looked. A file of an earlier station stored it as the ambiguity.
        bool unknown = false;
        Run unknownRun;
        // Run-time only, never stored.
        DatabaseStructs::User user;
        DatabaseStructs::Device device;
        bool lastOpened = false;
        bool openKnown = false;
        // openKnown was set by the station's own open command and the board
        // has not reported the door since; the controller had written
        // openWritesAtMark open commands of the lock at that moment.
        bool openMarked = false;
        int openWritesAtMark = 0;
        double priority = 0.0;
        // A run of the station is at the cell: its open command may be out
        // and the record of what the opening did is not committed yet. Saved
        // as unknown, so that a power cut leaves the cell unknown. Lifted
        // once the record with the ticket (0: none queued yet) is committed;
        // a run that ends without one leaves the cell unknown if the lock
        // was sent an open command since the mark, when the controller had
        // written uncertainWrites of them.
        bool uncertain = false;
        quint64 uncertainTicket = 0;
        int uncertainWrites = 0;
        // False when the lock controller's protocol cannot carry the cell's
        // board or lock: its door can never be opened.
        bool addressable = true;

        bool isValid() const { return number >= 0 && address.isValid(); }
        bool isAmbiguous() const { return ambiguous; }
        // Whether back-end data of the cell updated then tells what an
        // unknown cell holds: only data made after its run's time.
        bool isSettledBy(const QDateTime& updateDate) const;
        void clearUnknown();
        bool isFree() const;
        bool isAvailableDevice() const;
        bool isDeviceCharged() const;

        qint64 deviceChargeTime_s() const;
        VXSystemTime lastChangeElapsed() const;
        VXSystemTime deviceTouchElapsed() const;

        void setState(CellState s);
        void procState(const QDateTime& now);
        void prepare();
        void applyConfigCell(const Cell& configured);
        void setAmbiguous(bool flag);
    };

    CellsLogic();
    ~CellsLogic() override;

    void setController(CellController* cellController);
    void initialize(const VXValueTree& cellsSection);
    VXByteArray save() const;
    void load(const VXByteArray& bytes);
    void loadFromDatabase();

    void setCellState(int number, CellState state);
    // What the database's queue says of the cell once it is read: a cell
    // with a change of it waiting is changing; one left changing with none
    // waiting (its change was accepted just before a restart) is changed
    // from now, and takes the back-end's word once that has aged.
    void followQueue(int number, bool changeQueued);
    const VXMap<int, Cell>& getCells() const { return cells; }
    int cellsCount() const { return cells.size(); }
    Cell getCellByNumber(int number) const { return cells.value(number); }
    QRect screenRect() const { return screen; }
    bool isCellFirst(int number) const { return number <= firstCell; }
    bool isCellLast(int number) const { return number >= lastCell; }
    bool isCellOpened(int number) const;

    void calculateCellsPriority();
    void calculateDevicesPriority();
    double maxCellPriority() const { return maxCellPriorityValue; }
    double maxDevicePriority() const { return maxDevicePriorityValue; }
    Cell getFreeCell();
    Cell getAvailableDevice(bool any);
    bool setCellUserDevice(int number, const DatabaseStructs::User& user, const DatabaseStructs::Device& device);
    // When another cell records the device of cell number too: both turn
    // ambiguous (and blocked with block_on_ambiguous), the other waits as
    // changed. True when there was such a cell.
    bool markDuplicates(int number);
    void setCellAmbiguous(int number, bool flag);
    void setCellLocked(int number, bool locked, const QString& description);
    void setCellForceReady(int number, bool flag);
    void touchCell(const Cell& cell);
    void openCell(const Cell& cell, bool touch);
    // Forgets the cell's open commands still waiting for the controller;
    // when none of them went out, the door's first report is its starting
    // state again.
    void cancelOpen(const Cell& cell);
    // The mark of a run at the cell (see Cell::uncertain), set before its
    // open command; setUncertainTicket names the record whose commit lifts
    // it, on a marked cell only.
    void setUncertain(int number, const Run& run);
    // The run sent no open command after all.
    void liftUncertain(int number);
    void setUncertainTicket(int number, quint64 ticket);
    // Lifts the marks whose record is committed; true when one was lifted.
    bool settleUncertain(quint64 committed, const std::function<bool(quint64)>& dropped);
    // The run at the cell ended with no record of what its opening did: the
    // cell turns unknown if an open command went out since the mark, and is
    // clear otherwise. True when the cell changed.
    bool endUncertain(int number);
    // A door opened that the station had given up on: what the cell holds is
    // unknown from now on.
    void markOpenedLate(int number, const Run& run);
    // The back-end accepted a change of ours naming the cell: its update
    // time now tells of that change, not of what the cell holds, so only
    // later data settles an unknown cell. True when the cell is unknown.
    bool restampUnknown(int number);
    // What an administrator who looked found in an unknown cell: the device
    // of its run (see Run::happened), or nothing. A run that happened is
    // recorded in the cell as its workflow records it, with that user and
    // device; otherwise the cell holds what it held before the run; one
    // whose run is not known keeps what it holds. The mark is lifted.
    void settleUnknownByLooking(int number,
                                bool deviceInCell,
                                const DatabaseStructs::User& user,
                                const DatabaseStructs::Device& device);
    void openAll();

    int freeCellsCount() const;
    int lockedCellsCount() const;
    VXVector<int> openCells() const;
    int devicesInCellsCount() const;
    int devicesCharging() const;
    int availableDevicesInCellsCount() const;
    int problemDevicesInCellsCount() const;

    // Every open attempt ends as a success or a failure.
    int counterOpenAll() const { return openOk.load() + openFail.load(); }
    int counterOpenOk() const { return openOk.load(); }
    int counterOpenFail() const { return openFail.load(); }
    int counterCloseAll() const { return closeAll.load(); }
    int counterCloseOk() const { return closeOk.load(); }
    int counterCloseFail() const { return closeFail.load(); }
    void counterIncOpenOk() { ++openOk; }
    void counterIncOpenFail() { ++openFail; }
    void counterIncCloseAll() { ++closeAll; }
    void counterIncCloseOk() { ++closeOk; }
    void counterIncCloseFail() { ++closeFail; }

    // Edited in place by the server synchronisation.
    VXMap<int, Cell> cells;

Q_SIGNALS:
    void cellOpened(int number);
    void cellClosed(int number);
    void cellChanged(int number);

private:
    void sampleDoors();
    // Whether the station sent the cell's lock an open command lately: an
    // opening without one is a door opened by key or by force.
    bool openedOnCommand(const Cell& cell) const;
    void ageStates();
    void refreshUsers();
    void refreshDevices();

    CellController* controller = nullptr;
    QRect screen;
    std::atomic<int> openOk{0};
    std::atomic<int> openFail{0};
    std::atomic<int> closeAll{0};
    std::atomic<int> closeOk{0};
    std::atomic<int> closeFail{0};
    double maxCellPriorityValue = 100.0;
    double maxDevicePriorityValue = 100.0;
    int firstCell = 0;
    int lastCell = 0;
};

VXByteStream& operator<<(VXByteStream& s, const CellsLogic::Address& a);
VXByteStream& operator>>(VXByteStream& s, CellsLogic::Address& a);
VXByteStream& operator<<(VXByteStream& s, const CellsLogic::Run& r);
VXByteStream& operator>>(VXByteStream& s, CellsLogic::Run& r);
VXByteStream& operator<<(VXByteStream& s, const CellsLogic::Cell& c);
VXByteStream& operator>>(VXByteStream& s, CellsLogic::Cell& c);
