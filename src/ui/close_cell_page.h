#pragma once

#include <QWidget>

#include "storage/database_structs.h"
#include "ui_close_cell_page.h"
#include "vexo/indexed_timer.h"

// Shown while a door is open: what to do, where the cell is, and how long
// the user has left before the station gives up waiting for the door.
class StationCloseCellPage : public QWidget, public Ui::StationCloseCellPage, public IndexedTimer<int>
{
    Q_OBJECT
public:
    explicit StationCloseCellPage(QWidget* parent = nullptr);

    void enter();
    // The door is closed and the run waits for its record to reach the disk.
    void showRecording();
    void setTime(double seconds);
    void highlight(int number);
    void setGiveTitle(const DatabaseStructs::User& user, int number);
    void setReturnTitle(const DatabaseStructs::User& user, int number);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private Q_SLOTS:
    void on_buttonReportProblem_clicked();

private:
    static double remainingSeconds();
    void showTitle();

    // The title's user name and cell (-1: none yet), for an issue or a return.
    QString titleName;
    int titleNumber = -1;
    bool titleOfReturn = false;
};
