#pragma once

#include <QStringList>

#include "jalt/vx_time.h"

class VXValueTree;

namespace Configuration {
// What in the configuration tree the station does not read, one text per
// entry: sections and keys it does not know, later copies of a key of which
// the first counts, child entries of keys that have none. Cell entries of
// [cells] (names that are numbers) are the cell table's to judge.
QStringList unusedEntries(const VXValueTree& root);

// The duration the station uses for [section] key when the file gives
// value: at least the key's least sensible value, below which a period would
// spin a core or flood the log, the back-end or the disk. Keys without a
// least value, and a zero that turns a period off, are taken as written.
VXSystemTime usableDuration(const QString& section, const QString& key, VXSystemTime value);

// Why a [interface] font value would break the style sheet "*{font:VALUE;}"
// and those put after it (an unbalanced brace, a comment or quote left
// open), or empty when it would not. Anything else stands as it is.
QString fontProblem(const QString& value);
} // namespace Configuration
