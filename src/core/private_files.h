#pragma once

#include <QString>

// The station's files hold every user's password hash, the cells' state and
// the log of who took what: they are the station's own, whatever umask it
// was started with.
namespace StationFiles {
// From now on every file the process makes is readable by its owner only
// (files 0600, folders 0700: SQLite's journal takes the database's mode),
// and the station's files that an earlier run left open to others in
// directory are closed to them.
void keepPrivate(const QString& directory = QStringLiteral("."));
} // namespace StationFiles
