#include "ui/close_cell_page.h"

#include <QEvent>
#include <QTime>

#include "core/core.h"
#include "ui/elided_label.h"

StationCloseCellPage::StationCloseCellPage(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
    StationCore* core = StationCore::instance();
    labelTitle->setStyleSheet(core->css_big);
    labelTitle->installEventFilter(this);
    circleIndicator->setMaximum(double(core->timeouts.max_return_device.toMSec()) / 1000.0);
    // Runs only while the page is shown, so that it does not wake the station
    // at rest; enter() brings the countdown up to date on the way in.
    bindIndexedTimer(0, [this] {
        if (circleIndicator->isVisible())
            setTime(remainingSeconds());
    });
}

void StationCloseCellPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startIndexedTimer(0, VXSystemTime::fromString(QStringLiteral("5 Hz")));
}

void StationCloseCellPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopIndexedTimer(0);
}

double StationCloseCellPage::remainingSeconds()
{
    return double(StationCore::instance()->remainsGoToStartTimer()) / 1000.0;
}

void StationCloseCellPage::enter()
{
    label->setText(tr("Close the cell"));
    circleIndicator->show();
    buttonReportProblem->setEnabled(true);
    setTime(remainingSeconds());
}

void StationCloseCellPage::showRecording()
{
    label->setText(tr("Recording ..."));
    circleIndicator->hide();
    buttonReportProblem->setEnabled(false);
}

void StationCloseCellPage::setTime(double seconds)
{
    circleIndicator->setValue(circleIndicator->maximum() - seconds);
    const int ms = int(qMax(seconds, 0.0) * 1000.0);
    circleIndicator->setText(QTime(0, 0).addMSecs(ms).toString(QStringLiteral("m:ss")));
}

void StationCloseCellPage::highlight(int number)
{
    widgetCellsView->highlight(number);
}

void StationCloseCellPage::setGiveTitle(const DatabaseStructs::User& user, int number)
{
    highlight(number);
    titleName = user.name;
    titleNumber = number;
    titleOfReturn = false;
    showTitle();
}

void StationCloseCellPage::setReturnTitle(const DatabaseStructs::User& user, int number)
{
    highlight(number);
    titleName = user.name;
    titleNumber = number;
    titleOfReturn = true;
    showTitle();
}

void StationCloseCellPage::showTitle()
{
    if (titleNumber < 0)
        return;
    // The name is the back-end's text: shown as it is, never as markup, and
    // on one line of the title, cut to the title's width however long it is.
    labelTitle->ensurePolished();
    QFont font = labelTitle->font();
    font.setBold(true);
    const int room = labelTitle->contentsRect().width() - 2 * labelTitle->margin();
    const QString name = BackendText::oneLineHtml(titleName, font, room);
    const QString number = QString::number(titleNumber);
    if (titleOfReturn)
        labelTitle->setText(
            tr("<html><head/><body><p align=\"center\"><span style=\" font-weight:600;\">%1</span><br/><span "
               "style=\" font-weight:600;\">Plug the cable</span><br/>Place device into <span style=\" "
               "font-weight:600;\">cell %2</span></p></body></html>")
                .arg(name, number));
    else
        labelTitle->setText(
            tr("<html><head/><body><p align=\"center\"><span style=\" font-weight:600;\">%1</span><br/>Take "
               "device from <span style=\" font-weight:600;\">cell %2</span><br/><span style=\" "
               "font-weight:600;\">Unplug the cable</span></p></body></html>")
                .arg(name, number));
}

bool StationCloseCellPage::eventFilter(QObject* object, QEvent* event)
{
    // A page not shown yet has not laid out its title: the name is cut again
    // once the title has its width.
    if (object == labelTitle && event->type() == QEvent::Resize)
        showTitle();
    return QWidget::eventFilter(object, event);
}

void StationCloseCellPage::on_buttonReportProblem_clicked()
{
    StationCore::instance()->setActiveScreen(Constants::asDeviceProblem);
}
