#include "ui/open_cell_page.h"

#include "core/core.h"

StationOpenCellPage::StationOpenCellPage(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
    StationCore* core = StationCore::instance();
    label->hide();
    label->setStyleSheet(QStringLiteral("*{ color: normal; background-color: normal; }") + core->css_big);
    labelTitle->setStyleSheet(core->css_big);
    // A full turn every two seconds. The timer runs only while the page is
    // shown: at 60 Hz it would otherwise wake the station for nothing at rest.
    bindIndexedTimer(0, [this] {
        if (imageView->isVisible())
            imageView->rotate(3);
    });
    if (core->hide_open_indicator)
        hideIndicator();
}

void StationOpenCellPage::setCellNumber(int number)
{
    labelTitle->setText(tr("Open cell %1 ...").arg(number));
}

void StationOpenCellPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startIndexedTimer(0, VXSystemTime::fromString(QStringLiteral("60 Hz")));
}

void StationOpenCellPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopIndexedTimer(0);
}

void StationOpenCellPage::hideIndicator()
{
    imageView->hide();
    label->show();
}
