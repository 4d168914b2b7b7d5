#pragma once

#include <QString>

// Text from outside (a configuration line, a typed login) as one log line
// may show it: characters that are not printable (control characters, line
// breaks) become "?", so that nothing brings a forged line or a terminal
// sequence into the log, and text past `most` characters is cut with "...",
// so that junk cannot fill it.
QString loggableText(const QString& text, int most = 60);
