/*
 * Whole-file reading, crash-safe file replacement through QSaveFile followed by an fsync of the
 * file's folder, recursive folder creation, whole-line console output and uniform random numbers.
 * Each function stands alone, and writeAll calls syncFolderOf only after a successful commit.
 */
#include "jalt/vx_file.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

QByteArray VXFile::readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool VXFile::writeAll(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // Unbuffered, so that a short write shows in the count instead of hiding
    // in a buffer that commit() would not check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        // commit() after cancelWriting() discards the temporary file and returns false, so the old
        // file stays untouched.
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Without this a power cut may bring back the old file.
    syncFolderOf(path);
    return true;
}

void VXFile::syncFolderOf(const QString& path)
{
    // The folder is opened read-only only to get a descriptor that fsync accepts; when it cannot
    // be opened, the sync is skipped without a report.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return;
    ::fsync(folder);
    ::close(folder);
}

bool VXDir::make(const QString& path)
{
    return QDir().mkpath(path);
}

void VXCout::line(const QString& text)
{
    // The UTF-8 conversion happens before the lock is taken, so threads queue only for the write
    // and the flush.
    static QMutex mutex;
    const QByteArray bytes = text.toUtf8() + '\n';
    QMutexLocker locker(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int randomi(int low, int high)
{
    if (high <= low)
        return low;
    // Example: randomi(3, 5) gives span 3, so the result is 3 plus a value from 0 to 2.
    const quint64 span = quint64(qint64(high) - qint64(low)) + 1; // up to 2^32: no 32-bit wrap
    return int(qint64(low) + qint64(QRandomGenerator::global()->generate64() % span));
}

double randomd(double low, double high)
{
    if (high <= low)
        return low;
    return low + QRandomGenerator::global()->generateDouble() * (high - low);
}
