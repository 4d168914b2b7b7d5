// The hub's cell state file, "station_state.bin", as another run left it.

#include <QFile>

#include "core/core.h"
#include "jalt/vx_chunk_stream.h"
#include "jalt/vx_value_tree.h"
#include "support/test_support.h"

using TestSupport::hex;

TEST(StateFile, CellStateOutOfItsRangeIsResetToActual)
{
    // Built from the layout: the outer stream's chunk 1 holds the cells'
    // stream, whose chunk 1 is a vector of one cell record: number 1 (chunk
    // 2), device 12 (chunk 7) and state 7 (chunk 23), which no station writes.
    const QByteArray cell = hex("82 02 04 01000000 07 04 0c000000 17 04 07000000");
    const QByteArray cells = hex("82 01 1b 01000000 13000000") + cell;
    QFile file(QStringLiteral("station_state.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(hex("82 01 1e") + cells);
    file.close();
    TestSupport::writeConfig(QStringLiteral("[scanner]\ncard_reader = false\n"
                                            "[cells]\n1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n"));
    StationCore* core = StationCore::instance();
    core->init();
    const CellsLogic::Cell& restored = core->cellsLogic.cells[1];
    EXPECT_EQ(restored.deviceId, 12);
    EXPECT_EQ(int(restored.state), 7);
    // At the next ageing tick, every two seconds.
    ASSERT_EVENTUALLY(restored.state == CellsLogic::csActual, 5000);
    ASSERT_EVENTUALLY(TestSupport::logHas(QStringLiteral("[CellsLogic::Cell 1] Reset state")), 2000);
    core->stop();
    core->destroy();
}

namespace {
const char* const fourCells = "[cells]\n1 = board = 0, lock = 0\n2 = board = 0, lock = 1\n3 = board = 0, "
                              "lock = 2\n4 = board = 0, lock = 3\n";

// Cell 2 left unknown by a cut return, cell 3 merely ambiguous, as this
// station saves them.
QByteArray savedWithAnUnknownCell()
{
    CellsLogic previous;
    previous.initialize(
        VXValueTreeConversions::fromText(QLatin1String(fourCells)).child(QStringLiteral("cells")));
    CellsLogic::Run run;
    run.operation = Constants::doReturned;
    run.deviceId = 20;
    run.deviceSerial = QStringLiteral("SN-0020");
    run.userId = 4;
    run.userName = QStringLiteral("Anna");
    run.since = QDateTime(QDate(2026, 3, 20), QTime(18, 10, 5));
    previous.cells[2].unknown = true;
    previous.cells[2].unknownRun = run;
    previous.cells[3].ambiguous = true;
    VXChunkStream stream;
    stream.addRaw(1, previous.save());
    return stream.data();
}

// Cell 4 ambiguous, as a station before the unknown mark saved a cut run:
// number (chunk 2) and ambiguous (chunk 24), no chunk 26.
QByteArray savedByAnEarlierStation()
{
    return TestSupport::hex("82 01 15 82 01 12 01000000 0a000000 82 02 04 04000000 18 01 01");
}

struct WarnCase
{
    const char* name;
    QByteArray (*file)();
    const char* warning; // after "[StationCore] Cell "
};

void PrintTo(const WarnCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnknownAtStart : public ::testing::TestWithParam<WarnCase>
{
};
} // namespace

// Cells a cut run left unknown: at start, one warning each, naming the cell,
// the run (none for a mark an earlier station kept as the ambiguity) and
// what to do; a cell merely ambiguous gives none.
TEST_P(UnknownAtStart, EachUnknownCellIsWarnedOf)
{
    const WarnCase& c = GetParam();
    ASSERT_TRUE(TestSupport::writeFile(QStringLiteral("station_state.bin"), c.file()));
    TestSupport::writeConfig(QStringLiteral("[scanner]\ncard_reader = false\n") + QLatin1String(fourCells));
    StationCore* core = StationCore::instance();
    core->init();
    ASSERT_TRUE(TestSupport::logWritten());
    const QStringList warned = TestSupport::logLinesAfter(QStringLiteral("[StationCore] Cell "));
    ASSERT_EQ(warned.size(), 1) << warned.join('\n').toStdString();
    if (QByteArray(c.warning).contains("%1"))
        EXPECT_EQ(warned.first(), QString::fromUtf8(c.warning).arg(
                                      core->cellsLogic.getCellByNumber(4).unknownRun.since.toString(
                                          QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
    else
        EXPECT_EQ(warned.first(), QString::fromUtf8(c.warning));
    core->stop();
    core->destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    UnknownAtStart,
    ::testing::Values(
        WarnCase{
            "CutReturn", savedWithAnUnknownCell,
            "2 is unknown since 20.03.2026 18:10:05: the return of device 20 (SN-0020) by user 4 (Anna) was "
            "cut after its door was commanded open, and nothing records what followed. Look into the cell, "
            "then press \"Set actual\" on its details"},
        // The mark has no time: the load's is taken.
        WarnCase{
            "MarkOfAnEarlierStation", savedByAnEarlierStation,
            "4 is unknown since %1: a run was cut after its door was commanded open, and nothing records "
            "what followed. Look into the cell, then press \"Set actual\" on its details"}),
    [](const auto& info) { return std::string(info.param.name); });
