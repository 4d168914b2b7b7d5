/*
 * Draws a one-line label whose plain text is cut with an ellipsis to the width it has, and
 * prepares back-end text for display elsewhere. breakable adds break marks inside long unbroken
 * runs; oneLineHtml cuts a text to one line and then escapes it for a rich-text template.
 */
#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {
// Longer words than this get break marks; shorter ones wrap as words.
constexpr int longWord = 20;
const QChar zeroWidthSpace(0x200B);
} // namespace

StationElidedLabel::StationElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize StationElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // The width of one wide letter and the ellipsis is all the label asks for, so a long text
    // never widens its layout.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("W…")) + margins.left() + margins.right(),
                 QLabel::minimumSizeHint().height());
}

QString StationElidedLabel::shownText() const
{
    // A negative margin counts as none.
    const int room = contentsRect().width() - 2 * qMax(margin(), 0);
    return fontMetrics().elidedText(text(), Qt::ElideRight, qMax(room, 0));
}

void StationElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          option.palette, isEnabled(), shownText(), foregroundRole());
}

QString BackendText::breakable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        result.append(c);
        // With longWord at 20, a 45-letter word gets marks after its 20th and 40th letters.
        run = c.isSpace() ? 0 : run + 1;
        // Never between the halves of a surrogate pair.
        if (run >= longWord && !c.isHighSurrogate() && i + 1 < text.size() && !text.at(i + 1).isSpace()) {
            result.append(zeroWidthSpace);
            run = 0;
        }
    }
    return result;
}

QString BackendText::oneLineHtml(const QString& text, const QFont& font, int width)
{
    // The text is cut before it is escaped, so the cut never falls inside an entity such as
    // "&amp;".
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, qMax(width, 0)).toHtmlEscaped();
}
