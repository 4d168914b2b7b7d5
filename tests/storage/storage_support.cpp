/*
 * Runs the sqlite3 command-line tool on the station's file and returns its trimmed output. It also
 * splits that output into lines, damages one of a table's leaf pages directly in the file, and
 * reads the station's current log file. damageLeafPage uses the tool to find the page and the page
 * size, then writes the bytes itself.
 */
#include "storage/storage_support.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "core/core.h"

QString StorageSupport::sqlite(const QString& file, const QString& statements)
{
    QProcess tool;
    // The station may hold the file for a moment while it writes.
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-cmd"),
                                           QStringLiteral(".timeout 5000"), file, statements});
    // A run over 20 s, a crash or a nonzero exit records a test failure and gives an empty string.
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        ADD_FAILURE() << "sqlite3 failed on " << statements.toStdString() << ": "
                      << tool.readAllStandardError().toStdString();
        return QString();
    }
    QString out = QString::fromUtf8(tool.readAllStandardOutput());
    // Removes every trailing line break, so "ok\n" gives "ok".
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

QStringList StorageSupport::sqliteLines(const QString& file, const QString& statements)
{
    const QString out = sqlite(file, statements);
    // Empty output gives an empty list, not a list holding one empty string.
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

int StorageSupport::damageLeafPage(const QString& file, const char* table, int keepCells)
{
    const QStringList leaves = sqliteLines(
        file, QStringLiteral("SELECT pageno || ' ' || ncell FROM dbstat WHERE name='%1' AND pagetype='leaf' "
                             "ORDER BY pageno")
                  .arg(QLatin1String(table)));
    // The middle page is index size/2, for example 1 of 3, so it has leaf pages on both sides.
    if (leaves.size() < 3)
        return -1;
    const QStringList chosen = leaves.at(leaves.size() / 2).split(QLatin1Char(' '));
    const int pageSize = sqlite(file, QStringLiteral("PRAGMA page_size")).toInt();
    const int cells = chosen.at(1).toInt();
    // dbstat numbers pages from 1, so page 3 with 4096-byte pages starts at byte 8192.
    const qint64 page = qint64(chosen.at(0).toInt() - 1) * pageSize;
    QFile part(file);
    if (!part.open(QIODevice::ReadWrite))
        return -1;
    if (keepCells >= 0) {
        // The cell count: two bytes, big-endian, at offset 3 of the page header.
        const char count[2] = {char(keepCells >> 8), char(keepCells & 0xff)};
        // A keepCells not below the page's cell count writes nothing and gives -1.
        if (keepCells >= cells || !part.seek(page + 3) || part.write(count, 2) != 2)
            return -1;
        return cells - keepCells;
    }
    if (!part.seek(page) || part.write(QByteArray(pageSize, '\xff')) != pageSize)
        return -1;
    return cells;
}

QString StorageSupport::logText()
{
    QFile file(StationCore::instance()->stationLog.currentFileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
