/*
 * Starts the station's core against a configuration text and checks the values it takes and the
 * lines it logs. startWith writes the text, when one is given, before init reads it, and returns
 * the shared core that every test inspects. Tests that write nothing leave whatever the working
 * folder holds, such as no file, a folder or random bytes, for init to meet. Log checks poll with
 * a time limit because the log file is filled asynchronously. A parameterised table pairs each
 * faulty entry with the exact log line it must produce and an optional check of the result.
 */
#include <cmath>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "core/core.h"
#include "support/test_support.h"

using TestSupport::logHas;
using TestSupport::writeConfig;

namespace
{
// Writing must come before init, since init is where the file is read; calling init on the
// instance returned by StationCore::instance() is what makes each test see its own file.
StationCore* startWith(const QString& config)
{
    // The test is isNull, not isEmpty: QString() writes nothing and keeps what the test put there,
    // while an empty but non-null string would still be written.
    if (!config.isNull())
        writeConfig(config);
    StationCore* core = StationCore::instance();
    core->init();
    return core;
}
} // namespace

// With no file written, every field must keep its built-in value; this lists those defaults in one
// place.
TEST(Config, AbsentFileGivesTheDefaults)
{
    StationCore* core = startWith(QString());
    EXPECT_EQ(core->point_id, 0);
    EXPECT_FALSE(core->support_offscreen);
    EXPECT_TRUE(core->return_device_search_only_owned);
    EXPECT_FALSE(core->hide_open_indicator);
    EXPECT_EQ(core->min_return_device_charge, 70);
    EXPECT_EQ(core->min_return_device_charge_offscreen, 30);
    EXPECT_EQ(core->min_return_device_time, 7200);
    // The rate is 100 divided by the hours of max_cell_priority_time: the default of 24 h gives
    // 100 / 24, about 4.17 per hour.
    EXPECT_DOUBLE_EQ(core->cell_priority_per_hour, 100.0 / 24.0);
    // The font text is wrapped as *{font:VALUE;}, so the empty default font yields *{font:;}.
    EXPECT_EQ(core->css_big, QStringLiteral("*{font:;}"));
    const StationCore::Timeouts& t = core->timeouts;
    EXPECT_EQ(t.goto_start, VXSystemTime::fromSec(120));
    EXPECT_EQ(t.open_cell_min_interval, VXSystemTime::fromMSec(500));
    EXPECT_EQ(t.reopen_cell, VXSystemTime::fromSec(1));
    EXPECT_EQ(t.open_silence, VXSystemTime::fromMSec(500));
    EXPECT_EQ(t.max_try_open_cell, VXSystemTime::fromSec(4));
    EXPECT_EQ(t.message_lifetime, VXSystemTime::fromSec(5));
    EXPECT_EQ(t.max_return_device, VXSystemTime::fromMin(5));
    EXPECT_EQ(t.reconnect_delay, VXSystemTime::fromSec(1));
    EXPECT_EQ(t.sync_interval, VXSystemTime::fromMin(1));
    EXPECT_EQ(t.keep_alive_interval, VXSystemTime::fromMin(1));
    EXPECT_EQ(core->server_lost_threshold, VXSystemTime::fromMin(2));
    // Station ID is logged once the file is read; 2000 ms allows for the log's own writer.
    ASSERT_EVENTUALLY(logHas(QStringLiteral("Station ID = 0")), 2000);
}

TEST(Config, ValuesReachTheHub)
{
    // The fonts test the style-sheet check with quotes, an extra property and braces inside a
    // comment; the empty "reason =" line tests that an empty value is kept in the list.
    StationCore* core = startWith(QStringLiteral("[interface]\n"
                                                 "font_big = bold 28px \"DejaVu Sans\"\n"
                                                 "font_normal = bold 24px; color: white\n"
                                                 "font_small = 9px } QLabel { font: 8px /* } */\n"
                                                 "title = Hall 3\n"
                                                 "open_indicator = false\n"
                                                 "[general]\n"
                                                 "point_id = 42\n"
                                                 "max_cell_priority_time = 12 h\n"
                                                 "min_return_device_time = 90 min\n"
                                                 "[server]\n"
                                                 "sync_interval = 2 min\n"
                                                 "[lock_reasons]\n"
                                                 "reason = Broken door\n"
                                                 "reason =\n"
                                                 "reason = Dirty\n"));
    // The quotes around the family name reach the sheet unchanged.
    EXPECT_EQ(core->css_big, QStringLiteral("*{font:bold 28px \"DejaVu Sans\";}"));
    // More than a font, yet a style sheet that holds: it stands as written.
    EXPECT_EQ(core->css_normal, QStringLiteral("*{font:bold 24px; color: white;}"));
    EXPECT_EQ(core->css_small, QStringLiteral("*{font:9px } QLabel { font: 8px /* } */;}"));
    EXPECT_EQ(core->title, QStringLiteral("Hall 3"));
    EXPECT_TRUE(core->hide_open_indicator);
    EXPECT_EQ(core->point_id, 42);
    // max_cell_priority_time = 12 h gives 100 / 12, about 8.33 per hour.
    EXPECT_DOUBLE_EQ(core->cell_priority_per_hour, 100.0 / 12.0);
    // min_return_device_time is held in seconds: 90 min becomes 5400.
    EXPECT_EQ(core->min_return_device_time, 5400);
    // The default sync interval of 1 min gives 2 min here, and 2 min gives 3 min; both pairs fit
    // the threshold being the sync interval plus one minute.
    EXPECT_EQ(core->server_lost_threshold, VXSystemTime::fromMin(3));
    // Unlike keys in [general], where the first one counts, repeated "reason" keys are collected
    // in order, and the empty one stays as a null entry.
    EXPECT_EQ(core->lock_reasons, (QStringList{QStringLiteral("Broken door"), QString(), QStringLiteral("Dirty")}));
    ASSERT_EVENTUALLY(logHas(QStringLiteral("Station ID = 42")), 2000);
    // Every value in [interface] was accepted, so no line may start with that prefix; on failure
    // the whole log is printed.
    EXPECT_TRUE(TestSupport::logLinesAfter(QStringLiteral("[StationCore] [interface]")).isEmpty())
        << TestSupport::logLines().join('\n').toStdString();
}

TEST(Config, ValueThatDoesNotParseKeepsTheDefaultAndWarns)
{
    // "50%1" is the literal value written to the file, since no arg() is applied to this string;
    // it must be read as a bad integer.
    StationCore* core = startWith(QStringLiteral("[timeouts]\n"
                                                 "goto_start = banana\n"
                                                 "reopen_cell = 0 Hz\n"
                                                 "database_retry = 0 s\n"
                                                 "[general]\n"
                                                 "point_id = twelve\n"
                                                 "min_return_device_charge = 50%1\n"
                                                 "block_on_ambiguous = perhaps\n"));
    // A value that does not parse keeps the default, which here is 120 s.
    EXPECT_EQ(core->timeouts.goto_start, VXSystemTime::fromSec(120));
    EXPECT_EQ(core->timeouts.reopen_cell, VXSystemTime::fromSec(1));
    EXPECT_EQ(core->point_id, 0);
    // "perhaps" leaves the flag at its default false; no log line is checked for it.
    EXPECT_FALSE(core->block_on_ambiguous);
    // The log file is written by its own thread; the last of the lines.
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[StationCore] [timeouts] reopen_cell = \"0 Hz\" is not a duration, using \"1 s\"")),
                      2000);
    // Once the last line has been seen, the earlier ones are already in the file, so a plain check
    // without waiting is enough.
    EXPECT_TRUE(logHas(QStringLiteral(
        "[StationCore] [timeouts] goto_start = \"banana\" is not a duration, using \"120 s\"")));
    // Bad integers name the default without quotes, while bad durations quote it, as in "120 s".
    EXPECT_TRUE(logHas(QStringLiteral("[StationCore] [general] point_id = \"twelve\" is not an integer, using 0")));
    // Read later, with the database's set-up.
    EXPECT_EVENTUALLY(logHas(QStringLiteral("[StationCore] [timeouts] database_retry = 0 ms is too short, using 100 ms")),
                      2000);
    // This is checked after the database_retry wait, so the line has had time to reach the file.
    EXPECT_TRUE(logHas(QStringLiteral(
        "[StationCore] [general] min_return_device_charge = \"50%1\" is not an integer, using 70")));
}

// Periods that would spin a core or flood the log, the back-end or the disk
// are raised to their least value, and the key is named.
TEST(Config, DurationsBelowTheirLeastValueAreRaisedAndNamed)
{
    // section and key make up the entry, value is the text written, and usedMs is the least value
    // the core must put in its place.
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
        qint64 usedMs;
    };
    // Zero is raised here for sync_interval and reconnect_delay, while the next test shows zero
    // turning log_split_time and keep_alive_interval off; a nonzero keep_alive_interval of 5 ms is
    // still raised to 1000 ms.
    const Case raised[] = {
        {"timeouts", "open_cell_min_interval", "0 s", 10}, {"timeouts", "open_silence", "1 ms", 10},
        {"timeouts", "reopen_cell", "1 ms", 10},           {"timeouts", "log_split_time", "8 ms", 60000},
        {"cells", "reconnect_delay", "0 s", 20},           {"cells", "tick_time", "0 s", 10},
        {"server", "sync_interval", "0 s", 10000},         {"server", "keep_alive_interval", "5 ms", 1000},
    };
    // The QMap groups keys by section and sorts the names, so the file holds [cells], [server] and
    // [timeouts] each once, with their keys below.
    QMap<QString, QString> sections;
    for (const Case& c : raised)
        sections[QLatin1String(c.section)] +=
            QStringLiteral("%1 = %2\n").arg(QLatin1String(c.key), QLatin1String(c.value));
    QString config;
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
        config += QStringLiteral("[%1]\n%2").arg(it.key(), it.value());
    // Each of the eight entries goes through the same minimum check in one run of init.
    StationCore* core = startWith(config);
    const StationCore::Timeouts& t = core->timeouts;
    EXPECT_EQ(t.open_cell_min_interval, VXSystemTime::fromMSec(10));
    EXPECT_EQ(t.open_silence, VXSystemTime::fromMSec(10));
    EXPECT_EQ(t.reopen_cell, VXSystemTime::fromMSec(10));
    EXPECT_EQ(t.reconnect_delay, VXSystemTime::fromMSec(20));
    EXPECT_EQ(t.sync_interval, VXSystemTime::fromSec(10));
    EXPECT_EQ(t.keep_alive_interval, VXSystemTime::fromSec(1));
    // tick_time has no field checked here; the controller's "Start 10 ms" line shows it was raised
    // from 0 s, and "0 boards ()" comes from no cells being configured.
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[CellController] Start 10 ms, 0 boards ()")), 2000);
    for (const Case& c : raised) {
        // The given value is converted the way the core converts it, so "8 ms" gives 8 and "0 s"
        // gives 0 in "log_split_time = 8 ms is too short, using 60000 ms".
        const qint64 givenMs = VXSystemTime::fromString(QLatin1String(c.value)).toMSec();
        EXPECT_TRUE(logHas(QStringLiteral("[StationCore] [%1] %2 = %3 ms is too short, using %4 ms")
                               .arg(QLatin1String(c.section), QLatin1String(c.key))
                               .arg(givenMs)
                               .arg(c.usedMs)))
            << c.key;
    }
}

// Zero turns these periods off; values at or above the least stand.
TEST(Config, DurationsAtTheirLeastValueOrOffAreTakenAsWritten)
{
    // 10 ms and 10 s are exactly the least values of open_silence and sync_interval, so they must
    // stand without a warning.
    StationCore* core =
        startWith(QStringLiteral("[timeouts]\nlog_split_time = 0 s\nopen_silence = 10 ms\n"
                                 "[server]\nkeep_alive_interval = 0 s\nsync_interval = 10 s\n"));
    EXPECT_EQ(core->timeouts.open_silence, VXSystemTime::fromMSec(10));
    EXPECT_EQ(core->timeouts.sync_interval, VXSystemTime::fromSec(10));
    // For keep_alive_interval, zero is taken as written rather than raised to 1000 ms.
    EXPECT_TRUE(core->timeouts.keep_alive_interval.isZero());
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[StationCore] [timeouts] log_split_time = 0: the log stays in one file")),
        2000);
    // A missing "too short" line only means something once the log is in the file.
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_TRUE(TestSupport::logLinesAfter(QStringLiteral("[StationCore] ["))
                    .filter(QStringLiteral("too short"))
                    .isEmpty());
}

TEST(Config, ZeroPriorityTimeGivesAnInfiniteRateNotNaN)
{
    // A zero time must not lead to 0 / 0.
    StationCore* core = startWith(QStringLiteral("[general]\nmax_device_priority_time = 0 s\n"));
    // 100 divided by zero hours is +infinity under IEEE doubles, which is a usable rate; NaN would
    // make every later comparison false.
    EXPECT_TRUE(std::isinf(core->device_priority_per_hour));
    EXPECT_FALSE(std::isnan(core->device_priority_per_hour));
}

TEST(Config, UnreadableLinesAreLoggedWithTheirNumber)
{
    startWith(QStringLiteral("[general]\n= 5\npoint_id = 3\n"));
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[StationCore] vesk_station.conf line 2: a value without a key: ignored")),
                      2000);
}

// The login, the password and the token travel readable to whoever sits in
// between: allowed, and said once at start.
TEST(Config, UnprotectedLinkToTheBackendIsWarnedOfOnce)
{
    // The scheme is in capitals and the URL carries a login and password; the expected line shows
    // the scheme lowercased and the login and password removed. sync_interval = 1 h keeps syncs
    // out of the test.
    startWith(
        QStringLiteral("[server]\nbase_url = HTTP://station:pw@127.0.0.1:9/api/\nignore_ssl_errors = true\n"
                       "sync_interval = 1 h\n"));
    const QString ssl =
        QStringLiteral("[StationCore] [server] ignore_ssl_errors = true: the back-end's certificate "
                       "and host name are not checked, whoever sits in between can read the login, "
                       "password and token");
    const QString http =
        QStringLiteral("[StationCore] [server] base_url http://127.0.0.1:9/api/ is plain http: "
                       "whoever sits in between can read the login, password and token");
    ASSERT_EVENTUALLY(logHas(ssl) && logHas(http), 2000);
    ASSERT_TRUE(TestSupport::logWritten());
    // Exactly two [server] lines: each warning appears once and nothing else is said about the
    // server.
    EXPECT_EQ(TestSupport::logLines().filter(QStringLiteral("[StationCore] [server]")).size(), 2);
}

// The log server is sent the token as well: a plain link to it gives the
// token away however the back-end is reached.
TEST(Config, PlainLogServerBesideAnHttpsBackendIsWarnedOf)
{
    // base_url is https, so only the plain log_url can be the cause of the warning.
    startWith(QStringLiteral("[server]\nbase_url = https://127.0.0.1:9/api/\n"
                             "log_url = http://station:pw@127.0.0.1:9/log/\nsync_interval = 1 h\n"));
    const QString http =
        QStringLiteral("[StationCore] [server] log_url http://127.0.0.1:9/log/ is plain http: "
                       "whoever sits in between can read the token");
    ASSERT_EVENTUALLY(logHas(http), 2000);
    ASSERT_TRUE(TestSupport::logWritten());
    // Only the log_url warning appears, without a second line for base_url.
    EXPECT_EQ(TestSupport::logLines().filter(QStringLiteral("[StationCore] [server]")).size(), 1);
}

TEST(Config, CheckedHttpsLinkIsNotWarnedOf)
{
    startWith(QStringLiteral("[server]\nbase_url = https://127.0.0.1:9/api/\nignore_ssl_errors = false\n"
                             "log_url = https://127.0.0.1:9/log/\nsync_interval = 1 h\n"));
    // "Started" comes after the configuration has been read, so any warning would already be in
    // the log by then.
    ASSERT_EVENTUALLY(logHas(QStringLiteral("Started")), 2000);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_TRUE(TestSupport::logLines().filter(QStringLiteral("[StationCore] [server]")).isEmpty());
}

// Every entry the station cannot use is named in the log file, with its key
// or line and what the station does instead.
struct MistakeCase
{
    // name also serves as the gtest instance name, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* config;
    const char* line; // the whole text of the log line
    // Optional; the null cases check only the log line.
    void (*check)(StationCore*);
};
class ConfigMistake : public ::testing::TestWithParam<MistakeCase>
{
};

TEST_P(ConfigMistake, IsNamedInTheLog)
{
    const MistakeCase& c = GetParam();
    StationCore* core = startWith(QString::fromUtf8(c.config));
    // 3000 ms covers lines logged later by the cell controller or scanner threads; on failure the
    // whole log is printed.
    EXPECT_EVENTUALLY(logHas(QString::fromUtf8(c.line)), 3000)
        << TestSupport::logLines().join(QLatin1Char('\n')).toStdString();
    if (c.check)
        c.check(core);
}

namespace {
// Looks a cell up by its configured number, not by its lock.
CellsLogic::Cell cell(StationCore* core, int number)
{
    return core->cellsLogic.getCellByNumber(number);
}
} // namespace

// Several rules can be read from the cases: a repeated cell takes the later entry, while a
// repeated key in [general] keeps the first; a number beyond int yields "no cell" rather than
// "cell N is left out"; a broken font falls back to *{font:;}.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ConfigMistake,
    ::testing::Values(
        MistakeCase{
            "RepeatedCellTakesTheLater", "[cells]\n1 = board = 0, lock = 0\n1 = board = 0, lock = 5\n",
            "[CellsLogic] [cells] 1 = board = 0, lock = 0: cell 1 is set again below (1 = board = 0, lock = "
            "5), the later counts: ignored",
            [](StationCore* core) {
                // The lock comes from the second line for cell 1.
                EXPECT_EQ(cell(core, 1).address.lock, 5);
                // Both lines describe one cell, not two.
                EXPECT_EQ(core->cellsLogic.cellsCount(), 1);
            }},
        // The entry corrected below never held its lock: the cell between
        // them may have it.
        MistakeCase{"CorrectedCellLeavesItsLockFree",
                    "[cells]\n1 = board = 0, lock = 0\n2 = board = 0, lock = 0\n1 = board = 0, lock = 5\n",
                    "[CellsLogic] [cells] 1 = board = 0, lock = 0: cell 1 is set again below (1 = board = 0, "
                    "lock = 5), the later counts: ignored",
                    [](StationCore* core) {
                        // Cell 2 may take lock 0 because the ignored first entry for cell 1 never
                        // held it; had it held it, cell 2 would be refused as in
                        // TwoCellsOnOneLock.
                        EXPECT_EQ(core->cellsLogic.cellsCount(), 2);
                        EXPECT_EQ(cell(core, 1).address.lock, 5);
                        EXPECT_EQ(cell(core, 2).address.lock, 0);
                    }},
        // The correction counts even when it cannot be used: the door above
        // is the one the operator took back.
        MistakeCase{"CorrectionThatDoesNotReadLeavesTheCellOut",
                    "[cells]\n1 = board = 0, lock = 0\n1 = board = x\n",
                    "[CellsLogic] [cells] 1 = board = x: board \"x\" is not a number: cell 1 is left out",
                    [](StationCore* core) { EXPECT_EQ(core->cellsLogic.cellsCount(), 0); }},
        MistakeCase{
            "BoardAndLockThatDoNotRead", "[cells]\n1 = board = 0, lock = 0\n2 = board = x, lock = y\n",
            "[CellsLogic] [cells] 2 = board = x, lock = y: board \"x\" is not a number; lock \"y\" is not a "
            "number: cell 2 is left out",
            [](StationCore* core) { EXPECT_EQ(core->cellsLogic.cellsCount(), 1); }},
        MistakeCase{"SettingWithoutEquals", "[cells]\n9 = garbage\n",
                    "[CellsLogic] [cells] 9 = garbage: \"garbage\" is not a setting: cell 9 is left out",
                    [](StationCore* core) { EXPECT_EQ(core->cellsLogic.cellsCount(), 0); }},
        MistakeCase{
            "UnknownSetting", "[cells]\n5 = boad = 1, lock = 2\n",
            "[CellsLogic] [cells] 5 = boad = 1, lock = 2: boad is not a setting (board, lock, row, col, "
            "service): cell 5 is left out",
            nullptr},
        MistakeCase{"NegativeBoard", "[cells]\n3 = board = -1\n",
                    "[CellsLogic] [cells] 3 = board = -1: board -1 is below 0: cell 3 is left out", nullptr},
        MistakeCase{
            "NegativeNumber", "[cells]\n-4 = board = 1, lock = 1\n",
            "[CellsLogic] [cells] -4 = board = 1, lock = 1: -4 is not a cell number: cell -4 is left out",
            nullptr},
        MistakeCase{
            "NumberBeyondInt", "[cells]\n99999999999 = board = 1, lock = 1\n",
            "[CellsLogic] [cells] 99999999999 = board = 1, lock = 1: 99999999999 is not a cell number: no "
            "cell",
            [](StationCore* core) { EXPECT_EQ(core->cellsLogic.cellsCount(), 0); }},
        MistakeCase{
            "TwoCellsOnOneLock", "[cells]\n1 = board = 0, lock = 0\n9 = board = 0, lock = 0\n",
            "[CellsLogic] [cells] 9 = board = 0, lock = 0: board 0, lock 0 is cell 1's already: cell 9 is "
            "left out",
            [](StationCore* core) {
                // The first cell to claim board 0, lock 0 keeps it; cell 9 is the one left out.
                EXPECT_EQ(core->cellsLogic.cellsCount(), 1);
                EXPECT_TRUE(cell(core, 1).isValid());
            }},
        MistakeCase{
            "ServiceNotABoolean", "[cells]\n4 = board = 0, lock = 3, service = banana\n",
            "[CellsLogic] [cells] 4 = board = 0, lock = 3, service = banana: service \"banana\" is not true "
            "or false: cell 4 is left out",
            nullptr},
        MistakeCase{"ScreenNotFourNumbers", "[cells]\nscreen = a,b\n",
                    "[CellsLogic] [cells] screen = a,b: not left,top,width,height: no screen in the grid",
                    [](StationCore* core) { EXPECT_TRUE(core->cellsLogic.screenRect().isNull()); }},
        MistakeCase{
            "KeyBeforeTheFirstSection", "point_id = 7\n[general]\n",
            "[StationCore] vesk_station.conf line 1: \"point_id = 7\" comes before the first [section]: "
            "ignored",
            [](StationCore* core) { EXPECT_EQ(core->point_id, 0); }},
        MistakeCase{
            "SectionInCapitals", "[General]\npoint_id = 7\n",
            "[StationCore] [General] is not a section (names are in small letters: [general]): its keys "
            "are ignored",
            [](StationCore* core) { EXPECT_EQ(core->point_id, 0); }},
        MistakeCase{"UnknownSection", "[generals]\n",
                    "[StationCore] [generals] is not a section the station reads: its keys are ignored",
                    nullptr},
        MistakeCase{
            "LineWithoutEquals", "[general]\npoint_id 7\n",
            "[StationCore] vesk_station.conf line 2: \"point_id 7\" is not a key = value line: ignored",
            nullptr},
        MistakeCase{"UnknownKey", "[general]\npoint_idd = 7\n",
                    "[StationCore] [general] point_idd = 7: point_idd is not a key of [general]: ignored",
                    nullptr},
        MistakeCase{
            "RepeatedKeyKeepsTheFirst", "[general]\npoint_id = 7\npoint_id = 8\n",
            "[StationCore] [general] point_id = 8: point_id is set above already, the first counts: ignored",
            [](StationCore* core) { EXPECT_EQ(core->point_id, 7); }},
        MistakeCase{"ChildEntriesOfAPlainKey", "[interface]\ntitle = Hall {\nname = 3\n}\n",
                    "[StationCore] [interface] title = Hall: its child entries are ignored", nullptr},
        MistakeCase{
            "FontWithBracesLeftOpen", "[interface]\nfont_big = {{banana\n",
            "[StationCore] [interface] font_big = \"{{banana\" would break the style sheet (a brace is "
            "not balanced), using the default font",
            [](StationCore* core) { EXPECT_EQ(core->css_big, QStringLiteral("*{font:;}")); }},
        MistakeCase{"FontClosingOneRuleTooMany", "[interface]\nfont_small = 9px } }\n",
                    "[StationCore] [interface] font_small = \"9px } }\" would break the style sheet (a brace "
                    "is not balanced), using the default font",
                    [](StationCore* core) { EXPECT_EQ(core->css_small, QStringLiteral("*{font:;}")); }},
        MistakeCase{"FontWithACommentLeftOpen", "[interface]\nfont_normal = 12px /* big\n",
                    "[StationCore] [interface] font_normal = \"12px /* big\" would break the style sheet (a "
                    "comment is not closed), using the default font",
                    [](StationCore* core) { EXPECT_EQ(core->css_normal, QStringLiteral("*{font:;}")); }},
        MistakeCase{"FontWithAQuoteLeftOpen", "[interface]\nfont_big = 20px \"DejaVu Sans\n",
                    "[StationCore] [interface] font_big = \"20px \"DejaVu Sans\" would break the style sheet "
                    "(a quote is not closed), using the default font",
                    [](StationCore* core) { EXPECT_EQ(core->css_big, QStringLiteral("*{font:;}")); }},
        MistakeCase{"LogSplitOff", "[timeouts]\nlog_split_time = 0 s\n",
                    "[StationCore] [timeouts] log_split_time = 0: the log stays in one file", nullptr},
        MistakeCase{"UnknownProtocol", "[cells]\nprotocol = 1.7\n",
                    "[CellController] Can`t find implementation 1.7 (v1.7 or v4.0): no lock controller, no "
                    "cell opens",
                    nullptr},
        MistakeCase{
            "TcpUrl", "[cells]\naddress = tcp://127.0.0.1:4001\n",
            "[CellController] Can`t create device tcp://127.0.0.1:4001 (a TCP link is written tcp:HOST:PORT, "
            "without \"//\")",
            nullptr},
        MistakeCase{
            "LockPortMissing", "[cells]\naddress = /dev/ttyACM7\n",
            "[CellController] Can`t open /dev/ttyACM7 (No such file or directory): trying again every 200 ms",
            nullptr},
        MistakeCase{"LockPortNotSerial", "[cells]\naddress = /dev/null@1200\n",
                    "[CellController] Can`t open /dev/null@1200 (not a serial port: Inappropriate ioctl for "
                    "device): trying again every 200 ms",
                    nullptr},
        MistakeCase{
            "ScannerMissing", "[scanner]\ndevice = /dev/ttyACM7\ncard_reader = false\n",
            "[BarCodeScanner] Can`t open /dev/ttyACM7 (No such file or directory): trying again every 200 ms",
            nullptr},
        MistakeCase{"ScannerPathOfNoForm", "[scanner]\ndevice = bogus\ncard_reader = false\n",
                    "[BarCodeScanner] Can`t create device bogus (a device path is /dev/NAME[@SPEED] or "
                    "tcp:HOST:PORT)",
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, FolderInItsPlaceIsNamedAndGivesTheDefaults)
{
    // The folder takes the file's place, and startWith(QString()) writes nothing over it.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("vesk_station.conf")));
    StationCore* core = startWith(QString());
    // A file that cannot be read leaves every key at its default, as with no file.
    EXPECT_EQ(core->point_id, 0);
    EXPECT_EVENTUALLY(
        logHas(QStringLiteral(
            "[StationCore] vesk_station.conf cannot be read (it is a folder): every key takes its default")),
        3000);
}

TEST(ConfigFile, JunkIsReportedNotTakenForDefaults)
{
    // The fixed seed gives the same 3000 bytes on every run, so a failure can be repeated.
    QRandomGenerator random(34);
    QByteArray junk = TestSupport::randomBytes(random, 3000);
    ASSERT_TRUE(TestSupport::writeFile(QStringLiteral("vesk_station.conf"), junk));
    startWith(QString());
    // The wait ends at the first line about the file; the checks that follow read them all.
    EXPECT_EVENTUALLY(
        !TestSupport::logLinesAfter(QStringLiteral("[StationCore] vesk_station.conf ")).isEmpty(), 3000);
    EXPECT_TRUE(TestSupport::logWritten());
    const QStringList said = TestSupport::logLinesAfter(QStringLiteral("[StationCore] vesk_station.conf "));
    // At least one of those lines must report bytes that are not UTF-8 text, so the junk is not
    // taken as an empty file.
    EXPECT_FALSE(said.filter(QStringLiteral("bytes are not UTF-8 text: ignored")).isEmpty())
        << said.join('\n').toStdString();
    // No more than the first lines, and a count of the rest.
    EXPECT_LE(said.size(), 21);
}

// A scanner that is not there at start is looked for until it is, and its
// arrival is logged.
TEST(ConfigFile, ScannerPluggedInLaterIsOpenedAndSaidSo)
{
    TestSupport::PtyPair scanner;
    // An empty path means the pseudo-terminal could not be made.
    ASSERT_FALSE(scanner.path.isEmpty());
    const QString link = QDir::current().filePath(QStringLiteral("scanner.tty"));
    // The configured device is a symlink path that does not exist yet, so the first open fails.
    StationCore* core = startWith(QStringLiteral("[scanner]\ndevice = %1\ncard_reader = false\n").arg(link));
    ASSERT_EVENTUALLY(
        logHas(QStringLiteral("[BarCodeScanner] Can`t open %1 (No such file or directory): trying "
                              "again every 200 ms")
                   .arg(link)),
        3000);
    // While the path is missing, the core reports the scanner as not open.
    EXPECT_FALSE(core->isScannerOpened());
    // The link points at the pseudo-terminal; the retry every 200 ms should find it and log
    // "Opened".
    ASSERT_TRUE(QFile::link(scanner.path, link));
    ASSERT_EVENTUALLY(logHas(QStringLiteral("[BarCodeScanner] Opened ") + link), 3000);
    EXPECT_TRUE(core->isScannerOpened());
}
