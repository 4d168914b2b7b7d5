#pragma once

#include <QStringList>

class VXValueTree;

namespace Configuration {
// What in the configuration tree the station does not read, one text per
// entry: sections and keys it does not know, later copies of a key of which
// the first counts, child entries of keys that have none. Cell entries of
// [cells] (names that are numbers) are the cell table's to judge.
QStringList unusedEntries(const VXValueTree& root);

// Why a [interface] font value would break the style sheet "*{font:VALUE;}"
// and those put after it (an unbalanced brace, a comment or quote left
// open), or empty when it would not. Anything else stands as it is.
QString fontProblem(const QString& value);
} // namespace Configuration
