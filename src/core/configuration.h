#pragma once

#include <QStringList>

class VXValueTree;

namespace Configuration {
// What in the configuration tree the station does not read, one text per
// entry: sections and keys it does not know, later copies of a key of which
// the first counts, child entries of keys that have none. Cell entries of
// [cells] (names that are numbers) are the cell table's to judge.
QStringList unusedEntries(const VXValueTree& root);

// Why a [interface] font value cannot stand in "*{font:VALUE;}", or empty
// when it can: it must not end the rule or open another one.
QString fontProblem(const QString& value);
} // namespace Configuration
