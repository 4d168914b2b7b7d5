/*
 * Shows the cabinet's cells either as a grid of buttons or as a list of tree rows, switched in a
 * stacked widget. setLogic records each cell's number and grid place once, and each view is built
 * from that record only when it is first shown or asked for. While the widget is visible, a 200 ms
 * timer refreshes every built button and row from the logic, recomputing priorities first. fitGrid
 * then sizes the grid from the widest label plus the icons. A click in either view emits
 * gotoCellRequest with the cell's number.
 */
#include "ui/cells_widget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QSet>
#include <QTreeWidgetItem>

#include "cells/cells_logic.h"
#include "core/core.h"
#include "ui/cell_row.h"
#include "ui/cells_view.h"
#include "vexo/widget_metrics.h"

StationCellsWidget::StationCellsWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
    StationCore* core = StationCore::instance();
    setStyleSheet(core->css_normal);
    stackedWidget->setCurrentIndex(0);
    // Both views scroll under a finger: on the touch screen a scroll bar's
    // few pixels are no way to reach the cells of a big cabinet.
    StationCore::createScroller(treeWidget->viewport());
    StationCore::createScroller(scrollCells->viewport());
    // Runs only while the cells show, so that it does not wake the station
    // at rest.
    bindIndexedTimer(0, [this] {
        if (StationCore::instance()->activeScreen() == Constants::asAdministration)
            updateButtons();
    });
}

void StationCellsWidget::setLogic(CellsLogic* cellsLogic)
{
    logic = cellsLogic;
    // setIconsSize reaches only rows already built; buildRows sizes the rows it makes itself.
    initialize();
    setIconsSize();
}

void StationCellsWidget::setListView(bool list)
{
    stackedWidget->setCurrentWidget(list ? pageList : pageButtons);
    // A hidden widget builds nothing now; showEvent builds the chosen view when it appears.
    if (isVisible())
        buildShownView();
}

void StationCellsWidget::setCellMode(CellMode mode)
{
    cellMode = mode;
    for (StationCellButton* button : qAsConst(cellButtons))
        button->setMode(mode);
    updateButtons();
}

void StationCellsWidget::initialize()
{
    if (!logic)
        return;
    // Sets count distinct columns and rows, not the span: cells in columns 0, 1 and 5 make
    // usedColumns 3, since the grid layout gives empty columns no room.
    QSet<int> columns;
    QSet<int> rows;
    for (const CellsLogic::Cell& cell : logic->getCells()) {
        places.append({cell.number, cell.row, cell.col});
        columns.insert(cell.col);
        rows.insert(cell.row);
    }
    screen = logic->screenRect();
    // The picture stands where cells would: its columns and rows need room
    // as theirs do.
    if (screen.width() > 0 && screen.height() > 0) {
        // The rectangle's right and bottom are inclusive: left 2 with width 2 adds columns 2 and
        // 3.
        for (int col = screen.left(); col <= screen.right(); ++col)
            columns.insert(col);
        for (int row = screen.top(); row <= screen.bottom(); ++row)
            rows.insert(row);
    }
    usedColumns = columns.size();
    usedRows = rows.size();
    if (isVisible())
        buildShownView();
}

const QList<StationCellButton*>& StationCellsWidget::buttons()
{
    // The first call builds the buttons and fills them at once, so callers never see the
    // constructor's stale cells.
    if (buildButtons())
        updateButtons();
    return cellButtons;
}

const QList<StationCellRow*>& StationCellsWidget::rows()
{
    if (buildRows())
        updateButtons();
    return cellRows;
}

bool StationCellsWidget::buildButtons()
{
    if (!logic || buttonsBuilt)
        return false;
    // Set before the loop, so a second call returns false and adds no duplicate buttons.
    buttonsBuilt = true;
    for (const Place& place : qAsConst(places)) {
        auto* button = new StationCellButton(logic->getCellByNumber(place.number));
        button->setMode(cellMode);
        const int number = place.number;
        // The number is captured by value; the lambda outlives the loop's place.
        connect(button, &QAbstractButton::clicked, this, [this, number] { Q_EMIT gotoCellRequest(number); });
        cellButtons.append(button);
        layoutCells->addWidget(button, place.row, place.col);
    }
    addScreenPicture(layoutCells, widgetGrid, screen);
    return true;
}

bool StationCellsWidget::buildRows()
{
    if (!logic || rowsBuilt)
        return false;
    rowsBuilt = true;
    for (const Place& place : qAsConst(places)) {
        auto* item = new QTreeWidgetItem(treeWidget);
        auto* row = new StationCellRow(logic->getCellByNumber(place.number));
        treeWidget->setItemWidget(item, 0, row);
        cellRows.append(row);
    }
    setIconsSize();
    return true;
}

void StationCellsWidget::buildShownView()
{
    // Only the page on show is built; the other waits until it is chosen.
    const bool built = stackedWidget->currentWidget() == pageList ? buildRows() : buildButtons();
    if (built)
        updateButtons();
}

void StationCellsWidget::updateButtons()
{
    if (!logic)
        return;
    logic->calculateCellsPriority();
    logic->calculateDevicesPriority();
    // By the numbers they were made for: a cell gone from the logic shows
    // as a default cell until it is back.
    for (int i = 0; i < cellButtons.size(); ++i) {
        StationCellButton* button = cellButtons.at(i);
        button->setMaxCellPriority(logic->maxCellPriority());
        button->setMaxDevicePriority(logic->maxDevicePriority());
        button->setCell(logic->getCellByNumber(places.at(i).number));
    }
    for (int i = 0; i < cellRows.size(); ++i)
        cellRows.at(i)->setCell(logic->getCellByNumber(places.at(i).number));
    fitGrid();
}

void StationCellsWidget::fitGrid()
{
    if (cellButtons.isEmpty())
        return;
    // Runs at every refresh: a text is measured once. The priorities keep
    // making new texts; the old ones go now and then.
    if (numberWidths.size() > 4 * cellButtons.size())
        numberWidths.clear();
    QSize cell;
    for (StationCellButton* button : qAsConst(cellButtons)) {
        QLabel* label = button->labelNumber;
        auto width = numberWidths.constFind(label->text());
        if (width == numberWidths.cend()) {
            label->ensurePolished();
            width =
                numberWidths.insert(label->text(), qMax(label->fontMetrics().horizontalAdvance(label->text()),
                                                        label->sizeHint().width()));
        }
        // The result is the widest label's width and the tallest label's height across all
        // buttons.
        cell = cell.expandedTo(QSize(width.value(), label->sizeHint().height()));
    }
    // Every button as wide as the widest number and all three icons.
    const StationCellButton* first = cellButtons.first();
    const QMargins margins = first->layout()->contentsMargins();
    const int spacing = first->layout()->spacing();
    for (const IconedLabel* icon : {first->iconLocked, first->iconDevice, first->iconOpened}) {
        const QSize hint = icon->sizeHint();
        // Each of the three icons adds the layout spacing plus its width; the height becomes the
        // tallest of label and icons.
        cell = QSize(cell.width() + spacing + hint.width(), qMax(cell.height(), hint.height()));
    }
    cell = cell.grownBy(margins);
    const int columns = usedColumns;
    const int rows = usedRows;
    // Three columns of 80 px with a spacing of 6 need 3*80 + 2*6 = 252 px; a spacing of -1, which
    // QGridLayout returns when it has none, counts as 0.
    const QSize grid(columns * cell.width() + (columns - 1) * qMax(0, layoutCells->horizontalSpacing()),
                     rows * cell.height() + (rows - 1) * qMax(0, layoutCells->verticalSpacing()));
    // Unchanged at most ticks; setting it anyway would relayout the grid five times a second.
    if (widgetGrid->minimumSize() != grid)
        widgetGrid->setMinimumSize(grid);
}

void StationCellsWidget::setIconsSize()
{
    const QSize size = preferredIconSize(1.0, this) * 5.0;
    for (StationCellRow* row : qAsConst(cellRows))
        row->setSize(size);
}

void StationCellsWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Cached widths were measured in the old font and no longer hold.
        numberWidths.clear();
        setIconsSize();
        fitGrid();
    }
}

void StationCellsWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    buildShownView();
    // The refresh runs only from show to hide.
    startIndexedTimer(0, VXSystemTime::fromMSec(200));
}

void StationCellsWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopIndexedTimer(0);
}

void StationCellsWidget::on_treeWidget_itemClicked(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column);
    const int index = treeWidget->indexOfTopLevelItem(item);
    // The item's index matches places because the rows were added in that order; an item not at
    // the top level gives -1 and is ignored.
    if (index >= 0 && index < places.size())
        Q_EMIT gotoCellRequest(places.at(index).number);
}
