#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

// A one-line label for a text from the back-end (a serial, a name): shown as
// it is, never as markup, and cut with an ellipsis where the room ends. The
// text never asks for more room than a few characters, so however long it
// is, it never widens the window.
class StationElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit StationElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn in the label's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace BackendText {
// The whole text, with a break allowed anywhere inside a word too long for a
// line (a label wraps at blanks only). Display only: the marks it adds are
// zero-width spaces.
QString breakable(const QString& text);
// The text for a rich-text template: cut to one line of width pixels in
// font, then escaped, so that it shows as it is and as one line.
QString oneLineHtml(const QString& text, const QFont& font, int width);
} // namespace BackendText
