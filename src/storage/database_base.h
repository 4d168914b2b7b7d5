#pragma once

#include <atomic>

#include <QMap>
#include <QMutex>
#include <QQueue>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVector>
#include <QWaitCondition>

#include "jalt/vx_time.h"

// The thread that owns the station's only SQLite connection. Every statement
// runs here: statements without result are queued and run in batches, one
// transaction per batch; a request's first row is waited for by its caller.
// On its idle turns the thread calls checkChanges(); at rest (nothing
// queued, nothing to upload) it sleeps until work is queued or wakeIdle().
//
// The thread must be stopped before the program's statics are torn down: the
// derived class stops it in its destructor, and the station stops it when the
// main window closes.
class DatabaseBase : public QThread
{
    Q_OBJECT
public:
    using Binds = QMap<QString, QVariant>;
    using Row = QMap<QString, QVariant>;

    struct Query
    {
        QString text;
        // Placeholder values by name without the colon (":t" under "t").
        Binds binds;
        // 0 for statements without result.
        int requestId = 0;
        // A log line: while too many of them wait for the file, the oldest
        // are dropped. Records never are.
        bool droppable = false;
        // Handed out by addQuery in queue order; 0 for rows a clear carries.
        quint64 ticket = 0;
    };

    static const char* const connectionName;

    DatabaseBase();
    ~DatabaseBase() override;

    void setDatabase(const QString& file);
    QString databaseFileName() const;
    // How long a statement waits for another process that holds the file;
    // takes effect at the next start.
    void setBusyTimeout(int ms);

    // How long the thread waits before it tries again to open a file that
    // could not be opened, or to make tables that could not be made; a
    // tenth of a second at least.
    void setReopenInterval(int ms);
    static constexpr int minReopenIntervalMs = 100;

    // Starts the thread and returns once the file is open and the tables are
    // in place (true), or after the first attempt to open it or to make its
    // tables failed (false): the thread then tries again every reopen
    // interval until it has both.
    bool start();
    // Writes the statements still queued, then ends the thread.
    void stop();
    // Ends the thread's rest: something it waits for at rest has changed
    // (for the upload queues: the log-in or a download's end).
    void wakeIdle();
    // Empties the tables the subclass names in clearTables() and reloads.
    // The upload queues are kept. Only a file that SQLite reports as no
    // database or corrupt is replaced by a new one, and the rows of the
    // tables named in keptTables() that still read are carried into it;
    // *unkept tells how many of them could not be read (-1: an unknown
    // number). Any other failure leaves the file as it is and gives false
    // with the reason in *error.
    bool clear(QString* error = nullptr, int* unkept = nullptr);
    // True while the thread runs on an open file.
    bool isOpen() const { return ready.load(); }
    // True while the file is open, the last batch of statements was written
    // and no batch has been under way for longer than the stalled-write
    // bound: a station that cannot record does not work, a slow one does.
    bool isWritable() const;
    // A write still unfinished after this long is taken for a failing disk.
    // A healthy card, however slow, commits within a second or two, and
    // another process's lock ends in an error at the busy time-out before.
    static constexpr int defaultStalledWriteMs = 10000;
    void setStalledWriteBound(int ms);
    int stalledWriteBound() const;

    // Queues a statement. Statements wait, in order, until the file is open
    // and can be written. Gives the statement's ticket for waitCommitted().
    quint64 addQuery(const QString& text, const Binds& binds = Binds());
    quint64 addQuery(const Query& query);
    // Blocks the calling thread, running none of its events, until the
    // statement of that ticket is committed to the file (true), or was
    // dropped as failing by itself, or a batch holding it up failed while
    // it waited (the statement stays queued), or ms have passed (false). Refused
    // (false) on the database thread and wherever mayRequest() refuses.
    bool waitCommitted(quint64 ticket, int ms);
    // What became of a queued statement, seen without waiting.
    enum class Outcome
    {
        Pending,
        Committed,
        // Dropped as failing by itself, or held up by a batch that failed.
        Failed,
    };
    // How many batches have failed so far: read it when a statement is
    // queued, and a later failure (which holds up every statement queued)
    // fails it in outcomeOf().
    quint64 batchFailures() const;
    Outcome outcomeOf(quint64 ticket, quint64 failuresBefore) const;
    // The last ticket whose batch was committed, and whether that ticket's
    // statement was dropped instead.
    quint64 committedTicket() const;
    bool isDropped(quint64 ticket) const;
    // Runs a statement and gives its first row by column name (empty when it
    // gave none or failed). Spins the calling thread's events while waiting.
    // Without a running database it returns an empty row at once.
    Row request(const QString& text, const Binds& binds = Binds());

    // The connection, for statements the database thread runs itself.
    QSqlDatabase database() const { return db; }
    // Only the outermost pair touches the database; false when the
    // transaction could not begin or commit.
    bool transaction();
    bool commit();

Q_SIGNALS:
    // A batch was committed: every statement up to that ticket is in the
    // file, or was dropped. Emitted on the database thread.
    void committed(quint64 ticket);

protected:
    void run() override;

    // On the database thread, once the file is open, before the loop.
    virtual void opened() {}
    // On the thread that called clear(), while the thread is stopped.
    virtual void cleared() {}
    // On the database thread, at every idle turn.
    virtual void checkChanges() = 0;
    // On the database thread, after an idle turn: whether the next turns
    // would do nothing until a statement is queued or wakeIdle() is called.
    virtual bool atRest() const { return false; }
    // On the database thread, inside a transaction, when a clear restarts
    // the thread: empties what a clear resets. Gives the first failure of
    // its statements (none: an invalid error); the clear is then undone.
    virtual QSqlError clearTables() { return QSqlError(); }
    // The tables whose rows a clear carries from a damaged file into the new one.
    virtual QStringList keptTables() const { return QStringList(); }
    // On the database thread, when a file that vanished had to be made again
    // with its upload queues only: the users, devices and fault kinds are to
    // be downloaded anew.
    virtual void recordsLost() {}
    // What a statement that could not be written held, for the log line
    // that names it at a stop (empty: nothing worth naming). Never a secret.
    virtual QString describeUnwritten(const Query& query) const
    {
        Q_UNUSED(query);
        return QString();
    }
    // At most this many droppable statements wait in memory (0: no bound).
    void setDroppableLimit(int count) { droppableLimit = count; }
    // False refuses a request (the subclass logs why).
    virtual bool mayRequest(const QString& text)
    {
        Q_UNUSED(text);
        return true;
    }

    // The statements queued and not run yet, oldest first.
    QList<Query> pendingQueries() const;
    // On the database thread: counts the turns that ran statements. Every
    // statement runs on this thread, so a table read in one round reads the
    // same until the count moves.
    quint64 statementRound() const { return statementRounds; }

private:
    // report false keeps a failure out of the log (a retry of a failure
    // already logged). *replaced tells that a damaged file was replaced.
    bool
    openDatabase(const QString& file, bool replaceUnreadable, bool report, QSqlError* error, bool* replaced);
    void closeDatabase();
    // Switches the open file to SQLite's write-ahead log, synced at every
    // commit; a file that cannot switch keeps its journal (logged).
    void useWriteAheadLog(const QString& file);
    // Makes the tables that are missing and the columns new in the schema
    // resource, and checks that every one of them is there; false with the
    // reason when one is not.
    bool initDatabase(QSqlDatabase database, QSqlError* error);
    void checkDatabaseTable(QSqlDatabase database, const QString& table, const QString& statement);
    // Reads the rows of a table of a damaged file into statements that
    // write them, with their ids, into a new one; gives the number of rows
    // that could not be read (-1 when it cannot be told).
    int salvageRows(const QString& table, QList<Query>* rows);
    // Opens the file and serves statements until a stop (false) or until the
    // file vanished and was made again (true: to be opened again).
    bool runOnFile(const QString& file, bool& clearing, bool& replacedForClear);
    // The identity of the file opened, and whether the path names it still.
    void rememberFile(const QString& file);
    bool fileMoved(const QString& file) const;
    // Whether the file vanished from its path and was made again there
    // (restoreMoved): the thread then starts over on it.
    bool remadeAfterVanishing(const QString& file);
    // Makes the file that vanished again at its path from the open
    // connection, which still reads it, and closes the connection; false
    // (logged once) while that cannot be done.
    bool restoreMoved(const QString& file);
    // The file a replacement is built in before it is renamed over the old.
    static QString asideFile(const QString& file);
    // Replaces a damaged file by a new one holding its readable queue rows:
    // built aside, flushed, then renamed over it. False with the reason when
    // it could not be done; the damaged file is then as it was.
    bool replaceDamaged(const QString& file, int* unreadable, int* carriedCount, QString* why);
    // Makes the file with the tables, the rows and what clearTables() puts
    // in, in one transaction; false with the reason.
    bool buildFile(const QString& path, const QList<Query>& rows, QString* why);
    // The tables lost under the running thread: made again every reopen interval.
    void remakeTables();
    // Writes what is left and closes the file, at the end of the thread.
    void finish();
    // clearTables() in one transaction; false with the reason when it could
    // not be done (nothing is then deleted).
    bool runClear(QString* error);
    // Runs queued statements for up to limitMs (all of them when negative);
    // false when the batch could not be committed (its statements are
    // queued again in front).
    bool runBatch(qint64 limitMs);
    bool runBatchStatements(qint64 limitMs);
    Outcome outcomeLocked(quint64 ticket, quint64 failuresBefore) const;
    // Wakes the waiters of the tickets a batch has just committed or dropped.
    void noteCommitted(const QVector<Query>& taken, const QVector<quint64>& dropped);
    // Whether the connection is still inside the batch's transaction
    // (SQLite rolls it back by itself after some failures).
    bool transactionActive();
    // Sleeps up to ms in short steps; false when interruption was requested.
    bool pause(int ms);
    // The sleep of an idle turn: ends early when work comes.
    void idleWait(int ms);
    void reportUnwritten();
    // The one line that counts the waiting log lines dropped since the last.
    void reportDropped();
    void runRequests();
    void rollback();
    void forgetRequest(int id);

    QString databaseFile;
    mutable QMutex queryMutex;
    QMutex requestMutex;
    QMutex connectionMutex;
    QQueue<Query> queries;
    QQueue<Query> requests;
    QMap<int, Row> results;
    QSqlDatabase db;
    int lastRequestId = 0;
    // Under queryMutex.
    quint64 lastTicket = 0;
    // What waitCommitted() waits on.
    mutable QMutex commitMutex;
    QWaitCondition commitCondition;
    quint64 committedUpTo = 0;
    // What the idle turns sleep on; set when work came since the last turn.
    QMutex idleMutex;
    QWaitCondition idleCondition;
    bool idleWoken = false;
    // The batches that failed, and the last ticket queued when one last did.
    quint64 failedBatches = 0;
    quint64 failedUpTo = 0;
    QSet<quint64> droppedTickets;
    int transactionDepth = 0;
    std::atomic<bool> ready{false};
    // False from start() until the thread's first attempt to open the file.
    std::atomic<bool> attempted{false};
    std::atomic<bool> writeFailing{false};
    std::atomic<bool> clearPending{false};
    std::atomic<int> busyTimeoutMs{5000};
    std::atomic<int> reopenIntervalMs{3000};
    std::atomic<int> stalledWriteBoundMs{defaultStalledWriteMs};
    // When the batch under way began (steady clock, ms), 0 when none runs.
    std::atomic<qint64> batchStartedMs{0};
    int failedCommits = 0;
    quint64 statementRounds = 0;
    bool fileKnown = false;
    quint64 fileDevice = 0;
    quint64 fileInode = 0;
    bool movedReported = false;
    VXTimeMeasurer sinceMovedTried;
    // A batch met a table or column missing: the schema is made again.
    bool schemaLost = false;
    VXTimeMeasurer sinceSchemaLost;
    // Droppable statements waiting in `queries`, and those dropped since the
    // last line that counted them; under queryMutex.
    int droppableLimit = 0;
    int droppableWaiting = 0;
    int droppedWaiting = 0;
    // The outcome of the last clear, written by the thread before
    // `attempted` is set.
    bool clearDone = false;
    QString clearError;
    int clearUnkept = 0;
};
