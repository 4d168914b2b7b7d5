/*
 * Runs the station as one central object reached through instance(). init reads the configuration
 * file into config and the settings from it, opens the bar-code and card readers and the lock
 * controller, configures the server, restores the cells from the state file, and starts the
 * database. The readers' input is turned into login and device signals, or handed to the
 * off-screen logic while no monitor is present. Screen changes drive a single-shot inactivity
 * timer (index 1). Two 200 ms timers follow the monitor (index 3) and apply syncs and retry the
 * state write (index 2). stateSaved, kept up to date by the state writer's tried signal, decides
 * when saves are retried and whether the station counts as workable.
 */
#include "core/core.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScroller>
#include <QScrollerProperties>
#include <QTemporaryFile>
#include <QUrl>

#include "core/configuration.h"
#include "jalt/vx_chunk_stream.h"
#include "jalt/vx_file.h"
#include "jalt/vx_log_text.h"
#include "readers/barcodescanner.h"
#include "readers/cryptography.h"
#include "server/server.h"
#include "storage/database.h"
#include "ui/admin_page.h"
#include "ui/cells_widget.h"
#include "ui/dialog.h"
#include "ui/station_mainwindow.h"

namespace
{
// Relative names, so both files live in the working folder. The state file holds one chunk with id
// 1: the cells' saved bytes.
const char* const stateFileName = "station_state.bin";
const char* const configFileName = "vesk_station.conf";
} // namespace

StationCore* StationCore::instance()
{
    return Singleton<StationCore>::instance();
}

// Does nothing when no instance was made; otherwise the dialog and scanners are deleted before the
// instance itself is reset.
void StationCore::resetInstance()
{
    if (!Singleton<StationCore>::exists())
        return;
    instance()->destroy();
    Singleton<StationCore>::reset();
}

// Registered as a post routine in the constructor, so the server's sockets stop while the
// application object still exists.
void StationCore::stopServerAtExit()
{
    instance()->server.stopAll();
}

StationCore::StationCore()
    : stateWriter(QString::fromLatin1(stateFileName))
{
    cellsLogic.setController(&cellController);
    // stateSaved follows the last attempt reported. An error is logged only when a success turns
    // into a failure, and a recovery only once, so a disk that keeps failing does not flood the
    // log.
    connect(&stateWriter, &FileWriter::tried, this, [this](quint64, bool written, const QString& error) {
        if (!written && stateSaved)
            log(QStringLiteral("[StationCore] Can't write %1: %2")
                    .arg(QString::fromLatin1(stateFileName), error),
                lcError);
        else if (written && !stateSaved)
            log(QStringLiteral("[StationCore] %1 written again").arg(QString::fromLatin1(stateFileName)),
                lcInfo);
        stateSaved = written;
    });
    // Timer 1 is the inactivity time-out: single shot, re-armed by restartGoToStartTimer with the
    // current screen's period.
    setIndexedTimerSingleShot(1, true);
    bindIndexedTimer(1, [this] {
        closePopups();
        Q_EMIT gotoStartRequest();
    });
    // The monitor thread only stores into monitor_present; this timer reads the result on the main
    // thread every 200 ms.
    startIndexedTimerMs(3, 200, [this] { followOffscreen(); });
    // Syncs are applied only while the station is idle. After a failed write, the state is retried
    // at most once a second, timed from sinceStateTried, which saveState resets.
    startIndexedTimerMs(2, 200, [this] {
        if (isIdleForSync())
            server.maybeApplySync();
        // Cells that could not be saved are saved as soon as they can be.
        if (!stateSaved && sinceStateTried.elapsed_m() >= 1000)
            saveState();
    });
    // The hub outlives the application object; the server's sockets must not.
    if (QCoreApplication::instance())
        qAddPostRoutine(stopServerAtExit);
}

StationCore::~StationCore()
{
    // Removed first, so the routine can no longer run against an instance that is being destroyed.
    qRemovePostRoutine(stopServerAtExit);
    monitorThread.stopAndWait();
    // The poll and link threads log; stop them while the log writer, a later
    // member, still exists.
    cellController.stopAndWait();
    // Closed only after its threads have stopped.
    cellController.close();
}

void StationCore::init()
{
    DatabaseStructs::registerMetaTypes();
    // The dialog exists before any message can be shown or any timer can cancel it.
    dialog = new StationDialog();
    // Typing is activity, as on the login page: a long comment must not be
    // cut off by the time-out.
    connect(dialog->textEdit, &QPlainTextEdit::textChanged, this, [this] { restartGoToStartTimer(); });
    // barCodeScanners is still empty here; openReaders calls setQRMode(qrMode()) again once the
    // scanners exist.
    setQRMode(Constants::qmNone);
    log(QStringLiteral("Version %1 (%2) at 20.03.2026 18:10")
            .arg(QLatin1String(Constants::version))
            .arg(Constants::buildNumber),
        lcInfo);
    // The log files, the database and the state file all live here: each
    // would fail later on its own, none saying that the folder is the cause.
    QTemporaryFile probe(QDir::current().filePath(QStringLiteral(".vesk_station_probe_XXXXXX")));
    if (!probe.open())
        log(QStringLiteral(
                "[StationCore] The working folder %1 cannot be written (%2): no log file, database or "
                "state file")
                .arg(QDir::currentPath(), probe.errorString()),
            lcError);

    // config must be read before the other readers use it. readConfiguration configures the cells
    // from [cells] before loadState restores them from the state file.
    readConfigurationFile();
    readConfiguration();
    openReaders();
    configureServer();

    loadState();
    // Runs after loadState, since only restored cells can be unknown.
    warnOfUnknownCells();

    Database* database = Database::instance();
    database->setDatabase(QStringLiteral("vesk_station_db.dat"));
    // The default is 3 s. The value is cut to int range because setReopenInterval takes an int.
    const qint64 retryMs =
        readDuration(QStringLiteral("timeouts"), QStringLiteral("database_retry"), QStringLiteral("3 s"))
            .toMSec();
    database->setReopenInterval(int(std::min<qint64>(retryMs, std::numeric_limits<int>::max())));
    database->start();
    database->init();
    // A record committed may settle what a cell holds.
    connect(database, &Database::committed, this, [this] { settleCells(); });
    // A change saves at once only while the last write failed; timer 2 also retries those writes.
    connect(&cellsLogic, &CellsLogic::cellChanged, this, [this] {
        if (!stateSaved)
            saveState();
    });

    // The fallback is written as a rate ("10 Hz") and goes through the same parsing and
    // least-value check as any duration.
    cellController.start(
        readDuration(QStringLiteral("cells"), QStringLiteral("tick_time"), QStringLiteral("10 Hz")));
    giveLogic.init();
    returnLogic.init();
    offscreenLogic.init(config);
    // keep_alive_interval was read earlier, by configureServer.
    server.setKeepAliveInterval(timeouts.keep_alive_interval);

    if (support_offscreen) {
        // Polls every 2 s on its own thread, which only writes the atomic flag.
        monitorThread.start([this] { monitor_present.store(detectMonitor()); }, VXSystemTime::fromSec(2));
        log("Started monitor detect thread", lcInfo);
    }
    log("Started", lcInfo);
}

void StationCore::readConfigurationFile()
{
    const QString file = QString::fromLatin1(configFileName);
    QStringList errors;
    QString readError;
    // errors gets one text per line that could not be parsed; readError is set when the file
    // itself cannot be read.
    config = VXValueTreeConversions::fromTextFile(file, &errors, &readError);
    if (!readError.isEmpty())
        log(QStringLiteral("[StationCore] %1 cannot be read (%2): every key takes its default")
                .arg(file, readError),
            lcError);
    else if (!QFileInfo::exists(file))
        log(QStringLiteral("[StationCore] No %1: every key takes its default").arg(file), lcInfo);
    // A file of junk must not flood the log: the first lines say enough.
    const int shown = 20;
    // For example, 25 errors give 20 lines, then "5 more lines ignored".
    for (const QString& error : errors.mid(0, shown))
        log(QStringLiteral("[StationCore] %1 %2: ignored").arg(file, error), lcWarning);
    if (errors.size() > shown)
        log(QStringLiteral("[StationCore] %1: %2 more lines ignored").arg(file).arg(errors.size() - shown),
            lcWarning);
    for (const QString& unused : Configuration::unusedEntries(config))
        log(QStringLiteral("[StationCore] %1").arg(unused), lcWarning);
}

void StationCore::readConfiguration()
{
    // Every child counts, whatever its name, appended in file order.
    const VXValueTree reasons = config.child(QStringLiteral("lock_reasons"));
    for (const VXValueTree& reason : reasons.children())
        lock_reasons.append(reason.value().toString());

    const VXValueTree interface = config.child(QStringLiteral("interface"));
    // A font value that would break the sheet is replaced by an empty one, giving "*{font:;}".
    auto css = [this, &interface](const char* key) {
        QString font = interface.childValue(QString::fromLatin1(key)).toString();
        const QString problem = Configuration::fontProblem(font);
        if (!problem.isEmpty()) {
            log(QStringLiteral(
                    "[StationCore] [interface] %1 = \"%2\" would break the style sheet (%3), using the "
                    "default font")
                    .arg(QString::fromLatin1(key), loggableText(font, 120), problem),
                lcWarning);
            font.clear();
        }
        return QStringLiteral("*{font:%1;}").arg(font);
    };
    css_small = css("font_small");
    css_normal = css("font_normal");
    css_big = css("font_big");
    title = interface.childValue(QStringLiteral("title")).toString();
    virtual_keyboard = readBool(QStringLiteral("interface"), QStringLiteral("virtual_keyboard"), false);
    unsafe_admin = readBool(QStringLiteral("interface"), QStringLiteral("unsafe_admin"), false);
    // Stored inverted: the indicator shows unless open_indicator is false.
    hide_open_indicator = !readBool(QStringLiteral("interface"), QStringLiteral("open_indicator"), true);

    const QString general = QStringLiteral("general");
    point_id = readInt(general, QStringLiteral("point_id"), 0);
    min_return_device_charge_offscreen = readInt(general, QStringLiteral("min_return_device_charge_offscreen"), 30);
    min_return_device_charge = readInt(general, QStringLiteral("min_return_device_charge"), 70);
    // Stored in seconds: the default 2 h gives 7200.
    min_return_device_time = int(readDuration(general, QStringLiteral("min_return_device_time"), QStringLiteral("2 h")).toSec());
    // A zero length makes the priority grow without bound; the cell model caps it.
    auto ratePerHour = [](VXSystemTime length) {
        return length.isZero() ? std::numeric_limits<double>::infinity() : 100.0 / length.toHours();
    };
    cell_priority_per_hour = ratePerHour(readDuration(general, QStringLiteral("max_cell_priority_time"), QStringLiteral("24 h")));
    device_priority_per_hour = ratePerHour(readDuration(general, QStringLiteral("max_device_priority_time"), QStringLiteral("24 h")));
    reset_cell_priority_on_error = readBool(general, QStringLiteral("reset_cell_priority_on_error"), false);
    block_on_ambiguous = readBool(general, QStringLiteral("block_on_ambiguous"), false);
    block_on_open_timeout = readBool(general, QStringLiteral("block_on_open_timeout"), false);
    block_on_close_timeout = readBool(general, QStringLiteral("block_on_close_timeout"), false);
    return_device_search_only_owned = readBool(general, QStringLiteral("return_device_search_only_owned"), true);
    support_offscreen = readBool(general, QStringLiteral("support_offscreen"), false);
    log(QStringLiteral("Station ID = %1").arg(point_id), lcInfo);

    const QString t = QStringLiteral("timeouts");
    timeouts.goto_start = readDuration(t, QStringLiteral("goto_start"), QStringLiteral("120 s"));
    timeouts.open_cell_min_interval = readDuration(t, QStringLiteral("open_cell_min_interval"), QStringLiteral("500 ms"));
    timeouts.reopen_cell = readDuration(t, QStringLiteral("reopen_cell"), QStringLiteral("1 s"));
    timeouts.open_silence = readDuration(t, QStringLiteral("open_silence"), QStringLiteral("0.5 s"));
    timeouts.max_try_open_cell = readDuration(t, QStringLiteral("max_try_open_cell"), QStringLiteral("4 s"));
    timeouts.message_lifetime = readDuration(t, QStringLiteral("message_lifetime"), QStringLiteral("5 s"));
    timeouts.max_return_device = readDuration(t, QStringLiteral("max_return_device"), QStringLiteral("5 min"));
    // A zero is kept by usableDuration and means one log file. A value of 30 s would be raised to
    // 60 s.
    const VXSystemTime split = readDuration(t, QStringLiteral("log_split_time"), QStringLiteral("8 h"));
    if (split.isZero())
        log("[StationCore] [timeouts] log_split_time = 0: the log stays in one file", lcInfo);
    stationLog.setSplitTime(split);
    log("Start ...", lcInfo);

    const QString cells = QStringLiteral("cells");
    cells_log = readBool(cells, QStringLiteral("log"), false);
    const VXValueTree cellsSection = config.child(cells);
    // The protocol (default "v1.7") is set with init before open is given the address.
    cellController.init(
        cellsSection.childValue(QStringLiteral("protocol"), QStringLiteral("v1.7")).toString());
    cellController.open(cellsSection.childValue(QStringLiteral("address")).toString());
    timeouts.reconnect_delay = readDuration(cells, QStringLiteral("reconnect_delay"), QStringLiteral("1 s"));
    cellController.setDisconnectTimeout(
        readDuration(cells, QStringLiteral("disconnect_timeout"), QStringLiteral("5 s")));
    // Gets the whole [cells] section, numbered cell entries included.
    cellsLogic.initialize(cellsSection);
}

void StationCore::configureServer()
{
    const QString server = QStringLiteral("server");
    timeouts.sync_interval = readDuration(server, QStringLiteral("sync_interval"), QStringLiteral("1 min"));
    timeouts.keep_alive_interval = readDuration(server, QStringLiteral("keep_alive_interval"), QStringLiteral("1 min"));
    server_log = readBool(server, QStringLiteral("log"), false);
    // For example, the default sync interval of 1 min gives 2 min.
    server_lost_threshold = timeouts.sync_interval + VXSystemTime::fromMin(1);

    // Only the first authorization after start triggers a sync. The handler is connected before
    // authorize() is called at the end, so that first result is caught.
    connect(&this->server, &Server::authorizeDone, this, [this] {
        if (!first_sync_pending)
            return;
        first_sync_pending = false;
        this->server.sync();
    });
    const VXValueTree section = config.child(server);
    this->server.setCredentials(section.childValue(QStringLiteral("login")).toString(),
                                section.childValue(QStringLiteral("password")).toString());
    this->server.setBaseURL(section.childValue(QStringLiteral("base_url")).toString());
    this->server.setLogURL(section.childValue(QStringLiteral("log_url")).toString());
    {
        // Log records made before this point waited in earlyServerLogs. Under the same mutex that
        // log() takes, they are queued if the log server is active and dropped otherwise; from
        // then on log() decides on each record directly.
        QMutexLocker locker(&serverLogMutex);
        serverLogKnown = true;
        if (this->server.isLogActive())
            for (const QPair<int, VXString>& early : qAsConst(earlyServerLogs))
                Database::instance()->queueLog(Server::makeLog(early.first, early.second));
        earlyServerLogs.clear();
    }
    // Both are allowed, and both are said once at start.
    const bool ignoreSsl = readBool(server, QStringLiteral("ignore_ssl_errors"), false);
    if (ignoreSsl)
        log("[StationCore] [server] ignore_ssl_errors = true: the back-end's certificate and host name are "
            "not checked, whoever sits in between can read the login, password and token",
            lcWarning);
    // Every request to the log server carries the token too.
    const QPair<QString, QString> links[] = {
        {QStringLiteral("base_url"), QStringLiteral("the login, password and token")},
        {QStringLiteral("log_url"), QStringLiteral("the token")}};
    // One check per URL. RemoveUserInfo keeps any name or password in the URL out of the log.
    for (const auto& [key, readable] : links) {
        const QUrl url(section.childValue(key).toString().trimmed());
        if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
            log(QStringLiteral(
                    "[StationCore] [server] %1 %2 is plain http: whoever sits in between can read %3")
                    .arg(key, url.toString(QUrl::RemoveUserInfo), readable),
                lcWarning);
    }
    this->server.setIgnoreSSLErrors(ignoreSsl);
    this->server.setSyncInterval(timeouts.sync_interval);
    // Called last, after the credentials, URLs and SSL setting are in place.
    this->server.authorize();
}

void StationCore::openReaders()
{
    // One scanner for the value of [scanner] device and one for each of its
    // children, in file order; an absent key still gives one (closed) scanner.
    const VXValueTree device = config.child(QStringLiteral("scanner")).child(QStringLiteral("device"));
    // The key's own value is always the first path, even when it is empty.
    QStringList paths{device.value().toString()};
    for (const VXValueTree& child : device.children())
        paths.append(child.value().toString());
    for (const QString& path : paths) {
        auto* scanner = new BarCodeScanner();
        connect(scanner, &BarCodeScanner::dataReaded, this, &StationCore::barCodeReaded);
        connect(scanner, &BarCodeScanner::invalidPacket, this, &StationCore::invalidCodeReaded);
        scanner->open(path);
        barCodeScanners.append(scanner);
    }
    // Applies the current mode to the scanners, now that they exist.
    setQRMode(qrMode());

    connect(&cardScanner, &CardScanner::personNumberReaded, this, &StationCore::cardReaded);
    // The card reader is started with a 20 ms period unless card_reader is false; the handler is
    // connected first.
    if (readBool(QStringLiteral("scanner"), QStringLiteral("card_reader"), true))
        cardScanner.start(VXSystemTime::fromMSec(20));
}

VXSystemTime StationCore::readDuration(const QString& section, const QString& key, const QString& fallback)
{
    const VXValueTree node = config.child(section);
    // A missing key takes the fallback text, which then goes through the same parsing and
    // least-value check.
    const QString text = node.childValue(key, fallback).toString();
    bool ok = false;
    const VXSystemTime value = VXSystemTime::fromString(text, &ok);
    if (ok) {
        const VXSystemTime usable = Configuration::usableDuration(section, key, value);
        // A warning is logged only when the value was raised.
        if (usable != value)
            log(QStringLiteral("[StationCore] [%1] %2 = %3 ms is too short, using %4 ms")
                    .arg(section, key)
                    .arg(value.toMSec())
                    .arg(usable.toMSec()),
                lcWarning);
        return usable;
    }
    log(QStringLiteral("[StationCore] [%1] %2 = \"%3\" is not a duration, using \"%4\"")
            .arg(section, key, text, fallback),
        lcWarning);
    // The fallback is the caller's own literal, parsed without a check.
    return VXSystemTime::fromString(fallback);
}

bool StationCore::readBool(const QString& section, const QString& key, bool fallback)
{
    const VXValueTree node = config.child(section);
    // A missing key gives the fallback quietly; a value that does not parse gives it with a
    // warning.
    if (!node.contains(key))
        return fallback;
    bool ok = false;
    const QString text = node.childValue(key).toString();
    const bool value = VXVariant(text).toBool(&ok);
    if (ok)
        return value;
    log(QStringLiteral("[StationCore] [%1] %2 = \"%3\" is not true or false, using %4")
            .arg(section, key, text, fallback ? QStringLiteral("true") : QStringLiteral("false")),
        lcWarning);
    return fallback;
}

int StationCore::readInt(const QString& section, const QString& key, int fallback)
{
    const VXValueTree node = config.child(section);
    if (!node.contains(key))
        return fallback;
    bool ok = false;
    const QString text = node.childValue(key).toString();
    const int value = VXVariant(text).toInt(&ok);
    if (ok)
        return value;
    // One pass: a "%1" in the value must stay as typed.
    log(QStringLiteral("[StationCore] [%1] %2 = \"%3\" is not an integer, using %4")
            .arg(section, key, text, QString::number(fallback)),
        lcWarning);
    return fallback;
}

void StationCore::stop()
{
    log("Stop ...", lcInfo);
    monitorThread.stop();
    cellController.close();
    for (BarCodeScanner* scanner : qAsConst(barCodeScanners))
        scanner->close();
    // The scanners and controller are closed first, so nothing changes the cells after this save.
    // The flush below waits at most the database's stalled-write bound.
    saveState();
    // The last cells reach the disk before the program ends.
    if (!stateWriter.flush(Database::instance()->stalledWriteBound()))
        log(QStringLiteral("[StationCore] Can't write %1 at the stop")
                .arg(QString::fromLatin1(stateFileName)),
            lcError);
    cardScanner.stopAndWait();
    server.stopAll();
    monitorThread.waitForFinish();
    log("Stopped", lcInfo);
}

void StationCore::destroy()
{
    delete dialog;
    dialog = nullptr;
    qDeleteAll(barCodeScanners);
    barCodeScanners.clear();
}

bool StationCore::saveState(quint64* ticket)
{
    VXChunkStream stream;
    // Chunk id 1 is the one loadState reads back.
    stream.addRaw(1, cellsLogic.save());
    sinceStateTried.reset();
    // The return value is stateSaved as it stands when write returns, which the tried handler
    // keeps up to date.
    const quint64 handedOver = stateWriter.write(stream.data());
    if (ticket)
        *ticket = handedOver;
    return stateSaved;
}

bool StationCore::settleCells()
{
    Database* database = Database::instance();
    // Marks whose record the database reports as committed (or, through the callback, dropped) are
    // lifted.
    const bool lifted = cellsLogic.settleUncertain(
        database->committedTicket(), [database](quint64 ticket) { return database->isDropped(ticket); });
    // Saves only when a mark was lifted. The result is true when nothing was lifted or the save
    // reports success.
    return !lifted || saveState();
}

void StationCore::warnOfUnknownCells()
{
    for (const CellsLogic::Cell& cell : cellsLogic.getCells()) {
        if (!cell.unknown)
            continue;
        // describe() is empty for a run that is not known, so the text then says "a run".
        const QString run = cell.unknownRun.describe();
        log(QStringLiteral(
                "[StationCore] Cell %1 is unknown since %2: %3 was cut after its door was commanded "
                "open, and nothing records what followed. Look into the cell, then press \"Set "
                "actual\" on its details")
                .arg(cell.number)
                .arg(cell.unknownRun.since.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                     run.isEmpty() ? QStringLiteral("a run") : run),
            lcWarning);
    }
}

void StationCore::settleUnknownCell(int number, bool deviceInCell)
{
    // A copy taken before any change; the record queued below carries the cell as it was before
    // the settling.
    const CellsLogic::Cell cell = cellsLogic.getCellByNumber(number);
    if (!cell.unknown)
        return;
    const CellsLogic::Run run = cell.unknownRun;
    Database* db = Database::instance();
    // When the database no longer has the user or device, the run's stored id, name and serial
    // stand in for it, so the record still names them.
    DatabaseStructs::User user = db->userByID(run.userId);
    if (!user.isValid()) {
        user.id = run.userId;
        user.name = run.userName;
    }
    DatabaseStructs::Device device = db->deviceByID(run.deviceId);
    if (!device.isValid()) {
        device.id = run.deviceId;
        device.serial = run.deviceSerial;
    }
    // As the run would have recorded it at its door's opening.
    const bool happened = run.happened(deviceInCell);
    // For example, an issue run with the device not found in the cell happened, so the device's
    // user becomes the run's user. A return run with the device found also happened, and the
    // device's user becomes 0.
    if (happened) {
        device.userId = run.operation == Constants::doIssued ? user.id : 0;
        db->setDeviceUser(device.id, device.userId);
    }
    // What "Set actual" does to any cell, before what was found changes it.
    cellsLogic.setCellState(number, CellsLogic::csActual);
    cellsLogic.setCellAmbiguous(number, false);
    cellsLogic.settleUnknownByLooking(number, deviceInCell, user, device);
    // A record goes to the back-end only for a run that happened.
    if (happened)
        db->queueChange(
            Server::makeOperation(run.operation, device.id, user.id, cell, tr("Found by the administrator")));
    QString found = QStringLiteral("what its details show");
    if (run.isKnown())
        found = QStringLiteral("%1, so %2 %3")
                    .arg(deviceInCell ? QStringLiteral("device %1 in it").arg(run.deviceId)
                                      : QStringLiteral("it empty"),
                         run.describe(),
                         happened ? QStringLiteral("happened and is recorded")
                                  : QStringLiteral("did not happen"));
    log(QStringLiteral("[StationCore] Cell %1 is known again: the administrator found %2")
            .arg(number)
            .arg(found),
        lcWarning);
    // Saved at once, so the settled cell survives a restart.
    saveState();
}

void StationCore::loadState()
{
    VXChunkStream stream;
    // The cells come from chunk 1, the chunk saveState writes.
    stream.read(VXFile::readAll(QString::fromLatin1(stateFileName)));
    cellsLogic.load(stream.chunk(1));
}

void StationCore::log(const VXString& text, LogCategory category)
{
    // One time stamp serves both the local line and the server record.
    const QDateTime at = VXDateTime::current();
    const VXString line = stationLog.enqueue(text, at);
    VXCout::line(line);
    // Warnings and errors also go to the log server; the transport keeps its
    // own failures about that server local, so this cannot feed itself. A
    // record may wait in the queue for hours: it carries the time of its line.
    if (category == lcInfo)
        return;
    const VXString record =
        at.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")) + QStringLiteral(" - ") + text;
    // Until configureServer has run, records wait in earlyServerLogs under this mutex.
    QMutexLocker locker(&serverLogMutex);
    if (!serverLogKnown)
        earlyServerLogs.append({int(category), record});
    else if (server.isLogActive())
        Database::instance()->queueLog(Server::makeLog(int(category), record));
}

void StationCore::log(const char* text, LogCategory category)
{
    log(QString::fromUtf8(text), category);
}

bool StationCore::isIdleForSync() const
{
    // Idle means no dialog, or a hidden one, while the start or administration screen shows.
    return (!dialog || dialog->isHidden())
           && (active_screen == Constants::asStart || active_screen == Constants::asAdministration);
}

void StationCore::goToStart()
{
    setActiveScreen(Constants::asStart);
}

void StationCore::setActiveScreen(Constants::ActiveScreen screen)
{
    // Choosing the current screen again does nothing, and the timer is not restarted.
    if (screen == active_screen)
        return;
    // The screen left is passed on to the device problem page.
    const auto previous = Constants::ActiveScreen(active_screen);
    active_screen = screen;
    // What was opened on the screen left belongs to that screen (and to its
    // person): the next screen starts without it.
    closePopups();
    if (screen == Constants::asDeviceProblem && mainWindow)
        mainWindow->pageDeviceProblem->enter(previous);
    else if (screen == Constants::asAdministration && mainWindow)
        mainWindow->pageAdministration->widgetCells->updateButtons();
    // The start screen has no time-out, the close-cell screen uses max_return_device, and every
    // other screen uses goto_start.
    if (screen == Constants::asStart) {
        stopGoToStartTimer();
        Q_EMIT gotoStartRequest();
    } else if (screen == Constants::asCloseCell) {
        restartGoToStartTimer(timeouts.max_return_device);
        if (mainWindow)
            mainWindow->pageCloseCell->enter();
    } else {
        restartGoToStartTimer(timeouts.goto_start);
    }
    Q_EMIT activeScreenRequest(screen);
    if (screen == Constants::asStart || screen == Constants::asAdministration)
        Q_EMIT logicsTimeoutRequest();
}

void StationCore::closePopups()
{
    if (dialog)
        dialog->cancel();
    // Menus are windows of their own, outside the dialog's veil. A popup
    // that stays on close ends the loop.
    for (QWidget* popup = QApplication::activePopupWidget(); popup;) {
        popup->close();
        QWidget* next = QApplication::activePopupWidget();
        popup = next == popup ? nullptr : next;
    }
}

void StationCore::setQRMode(Constants::QRMode mode)
{
    qr_mode.store(mode);
    // Off-screen, identification by card or code is always possible.
    const bool scannersOn = mode != Constants::qmNone || offscreen;
    for (BarCodeScanner* scanner : qAsConst(barCodeScanners))
        scanner->setScanExpected(scannersOn);
    cardScanner.setEnabled(mode == Constants::qmUser || offscreen);
}

bool StationCore::isScannerOpened() const
{
    for (const BarCodeScanner* scanner : barCodeScanners)
        if (scanner->isOpened())
            return true;
    return false;
}

bool StationCore::isWorkable() const
{
    // A slow write of the cells is no failure; one that never ends is.
    return isScannerOpened() && cellController.receiveQuality() >= 3 && Database::instance()->isWritable()
           && stateSaved && stateWriter.busyForMs() <= Database::instance()->stalledWriteBound();
}

void StationCore::restartGoToStartTimer(VXSystemTime period)
{
    startIndexedTimer(1, period);
}

void StationCore::restartGoToStartTimer()
{
    restartGoToStartTimer(timeouts.goto_start);
}

int StationCore::remainsGoToStartTimer() const
{
    return indexedTimerRemainingTime(1);
}

void StationCore::stopGoToStartTimer()
{
    stopIndexedTimer(1);
}

void StationCore::showMessage(const QString& messageTitle, const QString& text)
{
    // Without a screen nobody reads a message: waiting out its lifetime
    // would only keep the run from ending and the next person's card or
    // code from being taken. The prompts and the log tell the outcome.
    if (!dialog || offscreen)
        return;
    // When the message lifetime runs out, timer 1 fires and closePopups cancels the dialog.
    restartGoToStartTimer(timeouts.message_lifetime);
    dialog->setTitle(messageTitle);
    dialog->setString(text);
    dialog->buttonCancel->hide();
    // A message is answered with Ok, also one that takes over a dialog that
    // hid it (the administrator login's wait).
    const bool okHidden = dialog->buttonOk->isHidden();
    // Ok is shown for the message, then put back as the dialog had it.
    dialog->buttonOk->show();
    dialog->exec();
    dialog->buttonOk->setHidden(okHidden);
    dialog->buttonCancel->show();
    // Answered before its lifetime ran out: the screen goes on with its own
    // inactivity time-out instead of leaving when the message would have.
    if (isIndexedTimerActive(1)) {
        if (active_screen == Constants::asStart)
            stopGoToStartTimer();
        else if (active_screen == Constants::asCloseCell)
            restartGoToStartTimer(timeouts.max_return_device);
        else
            restartGoToStartTimer(timeouts.goto_start);
    }
}

bool StationCore::setCellBlocked(const CellsLogic::Cell& cell, bool lock, const QString& reason)
{
    // The server record needs devicePointCellId, so a cell without one is refused and nothing is
    // changed.
    if (!cell.isValid() || cell.devicePointCellId < 0) {
        log("[StationCore] Error: can`t change lock status, uninitialized cell ID!", lcError);
        return false;
    }
    cellsLogic.setCellLocked(cell.number, lock, reason);
    log(QStringLiteral("[StationCore] Cell %1 %2 (%3)")
            .arg(cell.number)
            .arg(lock ? QStringLiteral("lock") : QStringLiteral("unlock"), reason),
        lcWarning);
    Database::instance()->queueChange(Server::makeCellLockStatus(cell.devicePointCellId, lock, reason));
    return true;
}

bool StationCore::detectMonitor()
{
    if (!monitor_detect_enabled.load())
        return false;
    FILE* pipe = ::popen("xrandr --listmonitors 2>/dev/null", "r");
    if (!pipe)
        return monitor_present.load();
    QByteArray output;
    char block[256];
    size_t got = 0;
    // Reads the whole output before pclose, so the child is not left writing to a closed pipe.
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0)
        output.append(block, int(got));
    const int status = ::pclose(pipe);
    // No display, or no xrandr: nothing is known, so the mode stays as it is.
    if (status != 0)
        return monitor_present.load();
    return monitorsInOutput(output);
}

bool StationCore::monitorsInOutput(const QByteArray& output)
{
    // "Monitors: 1\n..." splits into at least two parts. A bare "Monitors: 1" with no newline
    // gives one part and counts as no monitor.
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() < 2)
        return false;
    const QByteArray first = lines.first();
    if (!first.startsWith("Monitors:"))
        return false;
    bool ok = false;
    // mid(9) skips the nine characters of "Monitors:". For example, " 2" gives 2, which means
    // present.
    const int count = first.mid(9).trimmed().toInt(&ok);
    return ok && count >= 1;
}

void StationCore::followOffscreen()
{
    if (!support_offscreen)
        return;
    const bool off = !isMonitorPresents();
    if (off == offscreen)
        return;
    log(off ? "Monitor disconnected, enter offscreen mode" : "Monitor connected, leave offscreen mode", lcInfo);
    // offscreen is set before setQRMode, so the scanners and card reader follow the new mode.
    offscreen = off;
    offscreenLogic.setEnabled(offscreen);
    setQRMode(qrMode());
    Q_EMIT offscreenModeChanged();
}

QString StationCore::prepareCSS(const QString& css) const
{
    QString result = css;
    return result.replace(QStringLiteral("${main_color}"), QStringLiteral("rgb(0, 151, 199)"));
}

void StationCore::setLineEditFocus(QLineEdit* edit)
{
    if (!edit)
        return;
    edit->setFocus();
    if (virtual_keyboard)
        QCoreApplication::postEvent(edit, new QEvent(QEvent::Type(199)));
}

void StationCore::createScroller(QObject* object)
{
    QScroller::grabGesture(object, QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(object);
    QScrollerProperties properties = scroller->scrollerProperties();
    properties.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.1);
    properties.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.25);
    properties.setScrollMetric(QScrollerProperties::MaximumVelocity, 2.0);
    scroller->setScrollerProperties(properties);
}

QString StationCore::trEnumP(Constants::DeviceStatus value)
{
    switch (value) {
    case Constants::dsWorkable:
        return tr("Workable");
    case Constants::dsInRepair:
        return tr("In repair");
    case Constants::dsArchived:
        return tr("Archived");
    }
    // A value outside the listed cases gives an empty text; the same holds for the other trEnumP
    // overloads.
    return QString();
}

QString StationCore::trEnumP(Constants::DeviceChargeTrend value)
{
    switch (value) {
    case Constants::dtUnknown:
        return tr("Unknown");
    case Constants::dtStable:
        return tr("Stable");
    case Constants::dtRaise:
        return tr("Raise");
    case Constants::dtFall:
        return tr("Fall");
    }
    return QString();
}

QString StationCore::trEnumP(Constants::DeviceTaskStatus value)
{
    switch (value) {
    case Constants::tsCreated:
        return tr("Created");
    case Constants::tsInWork:
        return tr("In work");
    case Constants::tsClosed:
        return tr("Closed");
    }
    return QString();
}

QString StationCore::trEnumP(Constants::DeviceValueType value)
{
    switch (value) {
    case Constants::vtBattery:
        return tr("Battery");
    case Constants::vtCoordinates:
        return tr("Coordinates");
    }
    return QString();
}

namespace {
// Within this a code equal to the one before is a second read of it.
const qint64 repeatedCodeMs = 500;
} // namespace

void StationCore::barCodeReaded(QByteArray data, qint64 readAtMs)
{
    // A negative time means the scanner gave none, so the read counts as made now.
    if (readAtMs < 0)
        readAtMs = BarCodeScanner::clockMs();
    data = data.trimmed();
    if (data.isEmpty())
        return;
    // An empty login means the code is not a login code; otherwise the pair is the login and
    // password.
    const QPair<QString, QString> login = qrLoginDecrypt(data);
    const QString text = QString::fromLatin1(data).trimmed();
    // With no monitor, repeated codes are not filtered: a login code selects a user, and any other
    // code is looked up as a device serial.
    if (offscreen) {
        if (!takesOffscreenInput())
            return;
        if (login.first.isEmpty()) {
            offscreenLogic.deviceDetected(Database::instance()->deviceBySerial(text));
            return;
        }
        // The password is not looked at, as on the screen.
        offscreenUserReaded(Database::instance()->userByLogin(login.first));
        return;
    }
    // One code read twice in quick succession is one scan: the copy would
    // be taken for what the first one asked for next (a device's sticker).
    // The reads' own times tell, not when the station got to them: a busy
    // station gets both late. Without a screen a code given twice is a step
    // of its own.
    if (data == lastCode && qAbs(readAtMs - lastCodeReadAtMs) < repeatedCodeMs) {
        log(QStringLiteral("[QRScanner] The same code again at once, ignored"), lcInfo);
        return;
    }
    // Only reads that are taken move the window, so reads at 0, 400 and 800 ms give: 400 ignored,
    // 800 taken.
    lastCode = data;
    lastCodeReadAtMs = readAtMs;
    // In qmNone the read is still recorded for the repeat check, but nothing else happens.
    switch (qrMode()) {
    case Constants::qmUser:
        if (!login.first.isEmpty()) {
            qrLoginReaded(login.first, login.second);
        } else {
            log(tr("[QRScanner] Invalid code"), lcWarning);
            showMessage(tr("User scan"), tr("Invalid code!"));
        }
        break;
    case Constants::qmDevice:
        qrDeviceReaded(text);
        break;
    case Constants::qmNone:
        break;
    }
}

void StationCore::invalidCodeReaded()
{
    // Longer than any code: the person is told, as of a code that is none.
    if (offscreen) {
        // With no monitor, the error sound plays only when input is taken at all.
        if (takesOffscreenInput())
            offscreenLogic.playAudio(StationOffScreenLogic::atError);
        return;
    }
    const Constants::QRMode mode = qrMode();
    if (mode == Constants::qmNone)
        return;
    log(tr("[QRScanner] Invalid code"), lcWarning);
    showMessage(mode == Constants::qmUser ? tr("User scan") : tr("Device scan"), tr("Invalid code!"));
}

void StationCore::qrLoginReaded(const QString& login, const QString& password)
{
    const DatabaseStructs::User user = Database::instance()->userByLogin(login);
    if (user.isValid())
        Q_EMIT loginSuccessful(user, password);
    else
        Q_EMIT loginFailed(user, password);
}

void StationCore::qrDeviceReaded(const QString& serial)
{
    const DatabaseStructs::Device device = Database::instance()->deviceBySerial(serial);
    if (device.isValid())
        Q_EMIT deviceDetected(device);
    else
        showMessage(tr("Device scan"), tr("Device not found!"));
}

bool StationCore::takesOffscreenInput() const
{
    // Without a screen, input counts only on the start screen: a run that
    // goes on has its user (and device) already, also one whose closing
    // message still shows there.
    return active_screen == Constants::asStart && !giveLogic.isActive() && !returnLogic.isActive();
}

void StationCore::offscreenUserReaded(const DatabaseStructs::User& user)
{
    if (user.isValid())
        offscreenLogic.loginSuccessful(user);
    else
        offscreenLogic.playAudio(StationOffScreenLogic::atError);
}

void StationCore::cardReaded(QString personNumber)
{
    // An empty person number is not looked up; it gives a default user.
    const DatabaseStructs::User user =
        personNumber.isEmpty() ? DatabaseStructs::User() : Database::instance()->userByPersonNumber(personNumber);
    if (offscreen) {
        if (takesOffscreenInput())
            offscreenUserReaded(user);
        return;
    }
    // On screen, a card counts only in user mode.
    if (qrMode() != Constants::qmUser)
        return;
    if (user.isValid())
        Q_EMIT loginSuccessful(user, QString());
    else
        Q_EMIT loginFailed(user, QString());
}
