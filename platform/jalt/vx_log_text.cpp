/*
 * Cuts the text to most characters before replacing unprintable ones, so 70 characters with most
 * 60 become 60 characters plus "...".
 */
#include "jalt/vx_log_text.h"

QString loggableText(const QString& text, int most)
{
    QString shown = text.left(most);
    for (QChar& c : shown)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return text.size() > most ? shown + QStringLiteral("...") : shown;
}
