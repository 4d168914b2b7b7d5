// The pages of the main road on their own, without a started station.

#include <QLabel>
#include <QTest>

#include "core/core.h"
#include "support/test_support.h"
#include "ui/admin_page.h"
#include "ui/cell_button.h"
#include "ui/cells_view.h"
#include "ui/close_cell_page.h"
#include "ui/open_cell_page.h"

namespace {
// Writes straight into the cells map of StationCore::instance(), keyed by the cell number, so a
// second call with the same number replaces the earlier cell.
void addCell(int number, int row, int col, bool service = false)
{
    CellsLogic::Cell cell;
    cell.number = number;
    cell.row = row;
    cell.col = col;
    cell.service = service;
    StationCore::instance()->cellsLogic.cells.insert(number, cell);
}

// Collects every QLabel in the view as "text=styleSheet" and sorts the list, so the checks do not
// depend on child order; cell 2 marked reads "2=background-color:lightGreen;".
QStringList labelSheets(const StationCellsView& view)
{
    QStringList sheets;
    for (const QLabel* label : view.findChildren<QLabel*>())
        sheets.append(label->text() + QLatin1Char('=') + label->styleSheet());
    sheets.sort();
    return sheets;
}
} // namespace

TEST(CellsView, ShowsTheNonServiceCellsAndMarksOne)
{
    addCell(1, 0, 0);
    addCell(2, 1, 0);
    addCell(3, 1, 0); // same place as 2: the layout stacks them
    addCell(7, 0, 1, true);
    // The view is built after cells 1, 2, 3 and service cell 7 are in the map; the expected labels
    // show that it reads the cells here and leaves out service cells, so cell 9 added below never
    // shows.
    StationCellsView view;
    addCell(9, 2, 0); // added later: not shown
    EXPECT_EQ(labelSheets(view), (QStringList{"1=", "2=", "3="}));

    auto* layout = view.layoutCells;
    // Cells 2 and 3 share row 1, column 0, so the grid must hold an item there.
    EXPECT_EQ(layout->itemAtPosition(1, 0) != nullptr, true);

    view.highlight(2);
    EXPECT_EQ(labelSheets(view), (QStringList{"1=", "2=background-color:lightGreen;", "3="}));
    // Each pass marks cell 2 and then asks for a number with no shown label: -1, service cell 7,
    // or cell 9 added after construction. Cell 2 must lose its green each time, even though the
    // new number marks nothing.
    for (int none : {-1, 7, 9}) {
        view.highlight(2);
        view.highlight(none);
        EXPECT_EQ(labelSheets(view), (QStringList{"1=", "2=", "3="})) << none;
    }
}

TEST(CloseCellPage, CountdownText)
{
    // Set before the page is built: 2 h gives the circle a maximum of 7200 seconds.
    StationCore::instance()->timeouts.max_return_device = VXSystemTime::fromString(QStringLiteral("2 h"));
    StationCloseCellPage page;
    EXPECT_DOUBLE_EQ(page.circleIndicator->maximum(), 7200.0);
    struct Case
    {
        double seconds;
        const char* text;
    };
    // The text is minutes and seconds with fractions cut off and negatives shown as "0:00": 59.9
    // gives "0:59". Hours are dropped: 3725 s is 1 h 2 min 5 s and shows "2:05". The value is the
    // maximum minus the seconds, even past it, so -5 gives 7205.
    for (const Case& c : {Case{0.0, "0:00"}, Case{-5.0, "0:00"}, Case{59.9, "0:59"}, Case{61.0, "1:01"},
                          Case{3725.0, "2:05"}}) {
        page.setTime(c.seconds);
        EXPECT_EQ(page.circleIndicator->text(), QLatin1String(c.text)) << c.seconds;
        EXPECT_DOUBLE_EQ(page.circleIndicator->value(), 7200.0 - c.seconds) << c.seconds;
    }
    // No inactivity timer running: nothing left, the circle is full.
    page.enter();
    EXPECT_EQ(page.circleIndicator->text(), QStringLiteral("0:00"));
    EXPECT_DOUBLE_EQ(page.circleIndicator->fraction(), 1.0);
}

TEST(CloseCellPage, CountdownFollowsTheTimerWhileShown)
{
    StationCore* core = StationCore::instance();
    core->timeouts.max_return_device = VXSystemTime::fromString(QStringLiteral("2 min"));
    // About 90 s are left on a 2 min limit, so the countdown read from this timer starts with
    // "1:".
    core->restartGoToStartTimer(VXSystemTime::fromSec(90));
    StationCloseCellPage page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Forcing "0:00" means the wait below can pass only once the page rewrites the text from the
    // running timer.
    page.setTime(-5.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.circleIndicator->text() != QStringLiteral("0:00"); }));
    EXPECT_TRUE(page.circleIndicator->text().startsWith(QStringLiteral("1:")))
        << page.circleIndicator->text().toStdString();
    // Hidden, nothing updates it and no timer of its own runs.
    page.hide();
    EXPECT_FALSE(page.isIndexedTimerActive(0));
    page.setTime(-5.0);
    // If anything still updated the hidden page, the text would leave "0:00" within these 300 ms.
    QTest::qWait(300);
    EXPECT_EQ(page.circleIndicator->text(), QStringLiteral("0:00"));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.circleIndicator->text() != QStringLiteral("0:00"); }));
    // Stops the core's timer so no later test starts with it running.
    core->stopGoToStartTimer();
}

TEST(CloseCellPage, HintsNameTheUserAndTheCell)
{
    addCell(4, 0, 0);
    StationCloseCellPage page;
    // As wide as in the window: the name is cut to the title's width.
    page.resize(600, 896);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    DatabaseStructs::User user;
    // The "%2" in the name must come out as written and not be filled in as a placeholder.
    user.name = QStringLiteral("Anna %2 Berg");
    page.setGiveTitle(user, 4);
    EXPECT_EQ(page.labelTitle->text(),
              QStringLiteral("<html><head/><body><p align=\"center\"><span style=\" font-weight:600;\">Anna %2 "
                             "Berg</span><br/>Take device from <span style=\" font-weight:600;\">cell 4</span><br/><span "
                             "style=\" font-weight:600;\">Unplug the cable</span></p></body></html>"));
    // Naming the cell also marks it green in the page's cells view.
    EXPECT_EQ(page.widgetCellsView->findChild<QLabel*>()->styleSheet(), QStringLiteral("background-color:lightGreen;"));

    // A default user has an empty name: the bold span stays, with nothing in it.
    page.setReturnTitle(DatabaseStructs::User(), 4);
    EXPECT_TRUE(page.labelTitle->text().startsWith(
        QStringLiteral("<html><head/><body><p align=\"center\"><span style=\" font-weight:600;\"></span><br/>")));
    EXPECT_TRUE(page.labelTitle->text().contains(QStringLiteral("Place device into")));
}

TEST(OpenCellPage, WithoutIndicatorShowsTheText)
{
    struct Case
    {
        bool hide;
        bool imageShown;
    };
    // With hide_open_indicator false the turning picture shows; with it true the text label shows
    // instead.
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        StationCore::instance()->hide_open_indicator = c.hide;
        StationOpenCellPage page;
        page.setCellNumber(12);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_EQ(page.labelTitle->text(), QStringLiteral("Open cell 12 ..."));
        EXPECT_EQ(page.imageView->isVisible(), c.imageShown) << c.hide;
        EXPECT_EQ(page.label->isVisible(), !c.imageShown) << c.hide;
        EXPECT_EQ(page.label->text(), QStringLiteral("Open cell ..."));
        // The picture turns only while it is shown.
        const QTransform before = page.imageView->transform();
        QTest::qWait(50);
        EXPECT_EQ(page.imageView->transform() != before, c.imageShown) << c.hide;
        // Hidden, the page keeps no timer running; shown again, it turns again.
        page.hide();
        EXPECT_FALSE(page.isIndexedTimerActive(0)) << c.hide;
        const QTransform hidden = page.imageView->transform();
        QTest::qWait(50);
        EXPECT_EQ(page.imageView->transform(), hidden) << c.hide;
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_TRUE(page.isIndexedTimerActive(0)) << c.hide;
        QTest::qWait(50);
        EXPECT_EQ(page.imageView->transform() != hidden, c.imageShown) << c.hide;
    }
}

TEST(TimeString, DropsZeroDaysAndHours)
{
    struct Case
    {
        qint64 seconds;
        const char* text;
    };
    // Seconds and minutes are padded to two digits; hours and days appear only when not zero. So
    // 86400 gives "1 d 00 m 00 s" with no hours, and 90061 = 86400 + 3600 + 60 + 1 gives "1 d 1 h
    // 01 m 01 s".
    for (const Case& c : {Case{0, "00 s"}, Case{5, "05 s"}, Case{59, "59 s"}, Case{60, "01 m 00 s"},
                          Case{65, "01 m 05 s"}, Case{3599, "59 m 59 s"}, Case{3605, "1 h 00 m 05 s"},
                          Case{86399, "23 h 59 m 59 s"}, Case{86400, "1 d 00 m 00 s"},
                          Case{90061, "1 d 1 h 01 m 01 s"}, Case{-5, "-5 s"}, Case{-65, "-5 s"}})
        EXPECT_EQ(timeString(c.seconds), QLatin1String(c.text)) << c.seconds;
}

// In device priority mode the colour runs from red (0) to green (hue 120)
// at the largest priority; a largest priority below 1 counts as 1.
TEST(CellButton, DevicePriorityColourScalesToTheLargest)
{
    CellsLogic::Cell cell;
    cell.number = 4;
    cell.address.board = 0;
    cell.device.id = 5;
    cell.device.lastCharge = 90;
    cell.deviceId = 5;
    struct Case
    {
        double priority;
        double max;
        int hue;
    };
    // The hue is 120 × priority / largest priority. 50 of 100 gives 60. 0.3 with a largest of 0.4
    // counts that largest as 1, giving 36. Priorities 100 and 0 give the ends, 120 and 0.
    for (const Case& c :
         {Case{50.0, 100.0, 60}, Case{0.3, 0.4, 36}, Case{100.0, 100.0, 120}, Case{0.0, 100.0, 0}}) {
        cell.device.priority = c.priority;
        StationCellButton button(cell);
        button.setMode(cmDevicePriority);
        button.setMaxDevicePriority(c.max);
        // setCell runs after the mode and the largest priority are set; the style sheet it leaves
        // is the one checked.
        button.setCell(cell);
        EXPECT_EQ(button.styleSheet(),
                  QStringLiteral("background-color: %1;").arg(QColor::fromHsv(c.hue, 255, 255).name()))
            << c.priority;
        // The number label shows the priority after a space, with two decimals: 0.3 gives " 0.30".
        EXPECT_EQ(button.labelNumber->text(), QStringLiteral(" ") + QString::number(c.priority, 'f', 2));
    }
}
