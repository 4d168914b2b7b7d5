// Texts that come from the back-end (names, serials, phones, fault kinds,
// lock descriptions) on every page that shows them: shown as they are,
// never as markup, and never wider than the window, which keeps its size
// for the next person.

#include <QLabel>
#include <QTextDocument>
#include <QTreeWidget>

#include "ui/admin_page_fixture.h"
#include "ui/close_cell_page.h"
#include "ui/device_problem_page.h"
#include "ui/elided_label.h"
#include "ui/identify_device_page.h"

struct TextCase
{
    const char* name;
    QString text;
};

namespace {
// A name that closes the template's emphasis and writes a line of its own;
// it begins with a tag, so that a label reading its text as it comes takes
// it for markup too.
const QString markup = QStringLiteral(
    "<b>Eve</b></span><br/>Take device from <span style=\" font-weight:600;\">cell 3</span><!--");

// What the label shows, read as QLabel reads its text; the break marks the
// station may add are no characters of their own.
QString shown(const QLabel* label)
{
    QString text = label->text();
    if (auto* elided = qobject_cast<const StationElidedLabel*>(label))
        text = elided->shownText();
    else if (label->textFormat() == Qt::RichText
             || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    return text.remove(QChar(0x200B));
}

// The whole text, or its start cut with an ellipsis where the room ends (a
// few characters would fit in any of the places).
bool showsAsItIs(const QString& seen, const QString& text)
{
    if (seen == text)
        return true;
    return seen.endsWith(QChar(0x2026)) && seen.size() > 10 && text.startsWith(seen.chopped(1));
}

class BackendTexts : public AdminPage, public ::testing::WithParamInterface<TextCase>
{
protected:
    void SetUp() override
    {
        Options options;
        options.maxReturnDevice = QStringLiteral("30 s");
        options.gotoStart = QStringLiteral("30 s");
        openAdministration(options);
        if (HasFatalFailure())
            return;
        size = window->size();
        core->goToStart();
        startLayout = startPageLayout();
        const QString text = GetParam().text;
        Database* db = Database::instance();
        DatabaseStructs::User anna = db->userByID(4);
        anna.name = text;
        db->addUser(anna);
        DatabaseStructs::Device d12 = device12();
        d12.name = text;
        d12.phone = text;
        d12.serial = text;
        db->addDevice(d12);
        putDevice(1, d12);
        DatabaseStructs::Device d20 = device20();
        d20.serial = text + QStringLiteral("SN-0020");
        db->addDevice(d20);
        DatabaseStructs::DeviceFault fault;
        fault.id = 1;
        fault.name = text;
        db->addDeviceFault(fault);
        core->cellsLogic.cells[2].description = text;
        Q_EMIT core->cellsChanged();
    }

    // Once the layouts have settled, the window has the size it started with
    // and nothing of the page lies outside it.
    void expectWindowKept(const char* where)
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(window->size(), size) << where;
        QWidget* shownPage = window->stackedMain->currentWidget();
        EXPECT_LE(shownPage->mapTo(window.get(), QPoint(shownPage->width(), 0)).x(), window->width())
            << where;
    }

    // Where the start page's parts are in the window.
    QList<QRect> startPageLayout() const
    {
        QList<QRect> places;
        for (QWidget* w :
             {static_cast<QWidget*>(window->labelTitle), static_cast<QWidget*>(window->widgetGotoAdmin),
              static_cast<QWidget*>(window->buttonReturnDevice),
              static_cast<QWidget*>(window->buttonGiveDevice), static_cast<QWidget*>(window->labelNote)})
            places.append(QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()));
        return places;
    }

    QStringList titleLines() const
    {
        QTextDocument document;
        document.setHtml(window->pageCloseCell->labelTitle->text());
        return document.toPlainText().split(QLatin1Char('\n'));
    }

    QSize size;
    QList<QRect> startLayout;
};
} // namespace

TEST_P(BackendTexts, AdministrationShowsThemWholeAsTheyAre)
{
    const QString text = GetParam().text;
    enter();
    showCell(1);
    expectWindowKept("details of cell 1");
    StationAdminPage* admin = page();
    for (QLabel* label : {admin->labelCellModel, admin->labelCellSerial, admin->labelCellPhone})
        EXPECT_EQ(shown(label), text) << label->objectName().toStdString();
    showCell(2);
    expectWindowKept("details of cell 2");
    EXPECT_EQ(shown(admin->labelCellNote), text);

    core->cellsLogic.setCellUserDevice(3, Database::instance()->userByID(4), DatabaseStructs::Device());
    showCell(3);
    expectWindowKept("details of cell 3");
    EXPECT_EQ(shown(admin->labelCellUser), text);

    admin->tabWidget->setCurrentWidget(admin->tabCellsView);
    click(admin->buttonListView);
    expectWindowKept("list of cells");
    ASSERT_NE(cellRow(1), nullptr);
    ASSERT_NE(cellRow(3), nullptr);
    EXPECT_TRUE(showsAsItIs(shown(cellRow(1)->labelDeviceSerial), text))
        << shown(cellRow(1)->labelDeviceSerial).left(200).toStdString();
    EXPECT_TRUE(showsAsItIs(shown(cellRow(3)->labelLastOperationUser), text));

    core->goToStart();
    expectWindowKept("start page after the administration");
    EXPECT_EQ(startPageLayout(), startLayout);
}

TEST_P(BackendTexts, IssueReturnAndReportShowThemAsTheyAre)
{
    const QString text = GetParam().text;
    core->goToStart();
    expectWindowKept("start page");

    beginWithCard(window->buttonGiveDevice);
    ASSERT_EVENTUALLY(Screens::page() == Constants::asCloseCell, 3000);
    expectWindowKept("close-cell page of an issue");
    QStringList lines = titleLines();
    ASSERT_EQ(lines.size(), 3) << lines.join('|').left(300).toStdString();
    EXPECT_TRUE(showsAsItIs(lines[0], text)) << lines[0].left(200).toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Take device from cell 1"));
    EXPECT_EQ(lines[2], QStringLiteral("Unplug the cable"));
    sim.setDoor(0, 0, false);
    ASSERT_EVENTUALLY(giveDone->count() == 1, 3000);
    ASSERT_EVENTUALLY(Screens::page() == Constants::asStart, 3000);
    expectWindowKept("start page after the issue");

    beginWithCard(window->buttonReturnDevice);
    ASSERT_EQ(Screens::page(), Constants::asIdentifyDevice);
    StationIdentifyDevicePage* identify = window->pageIdentifyDevice;
    click(identify->buttonDeviceInput);
    QTest::keyClicks(identify->lineSearch, QStringLiteral("SN-0020"));
    ASSERT_EVENTUALLY(identify->treeDevices->topLevelItemCount() == 1, 3000);
    expectWindowKept("device search");
    QTreeWidgetItem* item = identify->treeDevices->topLevelItem(0);
    EXPECT_EQ(item->text(0), text + QStringLiteral("SN-0020"));
    QTest::mouseClick(identify->treeDevices->viewport(), Qt::LeftButton, {},
                      identify->treeDevices->visualItemRect(item).center());
    ASSERT_EVENTUALLY(Screens::page() == Constants::asCloseCell, 3000);
    expectWindowKept("close-cell page of a return");
    const int cell = openedCell();
    lines = titleLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(showsAsItIs(lines[0], text)) << lines[0].left(200).toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Plug the cable"));
    EXPECT_EQ(lines[2], QStringLiteral("Place device into cell %1").arg(cell));

    click(window->pageCloseCell->buttonReportProblem);
    ASSERT_EQ(Screens::page(), Constants::asDeviceProblem);
    QTreeWidget* faults = window->pageDeviceProblem->treeWidget;
    ASSERT_EQ(faults->topLevelItemCount(), 1);
    EXPECT_EQ(faults->topLevelItem(0)->text(0), text);
    expectWindowKept("fault kinds");
    click(window->pageDeviceProblem->buttonCancel);
    ASSERT_EQ(Screens::page(), Constants::asCloseCell);
    sim.setDoor(0, cell - 1, false);
    ASSERT_EVENTUALLY(Screens::page() == Constants::asStart, 3000);
    expectWindowKept("start page after the return");
    // The next person finds the start page as the first one did, the hidden
    // way to the administration included.
    EXPECT_EQ(startPageLayout(), startLayout);
}

INSTANTIATE_TEST_SUITE_P(Texts,
                         BackendTexts,
                         ::testing::Values(TextCase{"Markup", markup},
                                           TextCase{"LongWord", QString(300, QLatin1Char('W'))},
                                           TextCase{"HugeWord", QString(200000, QLatin1Char('m'))}),
                         [](const auto& info) { return std::string(info.param.name); });
