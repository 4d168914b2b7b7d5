#include "core/private_files.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {
// Group and other lose every right; a symbolic link is not followed (its
// target is not the station's to change).
void closeToOthers(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0)
        return;
    ::chmod(name.constData(), info.st_mode & ~mode_t(077));
}
} // namespace

void StationFiles::keepPrivate(const QString& directory)
{
    ::umask(077);
    const QDir dir(directory);
    // The database with SQLite's files beside it, the state file and the
    // window's session (with the lock file QSettings writes beside it).
    for (const QString& prefix : {QStringLiteral("vesk_station_db.dat"), QStringLiteral("station_state.bin"),
                                  QStringLiteral("session_vesk_station.conf")})
        for (const QString& name :
             dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
            closeToOthers(dir.filePath(name));
    const QString logs = dir.filePath(QStringLiteral("vesk_station_logs"));
    closeToOthers(logs);
    for (const QString& name : QDir(logs).entryList(QDir::Files | QDir::Hidden | QDir::System))
        closeToOthers(QDir(logs).filePath(name));
}
