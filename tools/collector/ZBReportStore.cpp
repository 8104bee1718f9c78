/*
 * Keeps collected crash reports and their crash groups in a SQLite file or a PostgreSQL database
 * through Qt SQL. open() checks the address or prepares the folder and file, switches SQLite to
 * write-ahead logging, then has migrate() bring the schema up to date inside one transaction.
 * connection() lazily opens each thread's own connection per store, named in a thread_local table,
 * and the database methods all go through it. store() draws random ids and calls insert(), which
 * counts the group and adds the report in one transaction and asks for another id only when the id
 * was taken.
 */
#include "ZBReportStore.h"

#include "ZBCollectedReport.h"
#include "ZBCrashGroup.h"
#include "ZBCrashSignature.h"
#include "ZBLog.h"
#include "ZBStoredReport.h"

#include <QDir>
#include <QHash>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

// Ids carry 32 random bits beside the second they were made in, so a clash
// needs thousands of reports in one second; a few attempts are plenty.
constexpr int kMaximumIdentifierAttempts = 8;
// Writers to a SQLite file take turns; a burst of uploads waits its turn rather than failing.
constexpr int kBusyTimeoutMilliseconds = 30000;
// Passed to libpq through the QPSQL connect options; bounds how long opening a PostgreSQL
// connection may wait.
constexpr int kConnectTimeoutSeconds = 10;
// Any fixed number: collectors starting at once on one PostgreSQL database take it before they look at the schema.
constexpr qint64 kSchemaLockKey = 0x5a42'5245'504f'5254;
const QLatin1String kSqliteFileName("collector.sqlite");
// Used when the database address names no port.
constexpr int kDefaultPostgreSqlPort = 5432;

// The order is a contract: storedReport reads by position (0 id, 1 group_id, 2 received, 3 to 6
// the four fields, 7 symbolized_crash_log), and insert() binds in this order, taking columns 3 to
// 6 from ZBCollectedReport::fieldNames, which must give four names in this column order.
const QString kReportColumns
    = QStringLiteral("id, group_id, received, user_notes, crash_log, console_log, user_email, symbolized_crash_log");

// Each store gets its own key into every thread's connection table; connection names are numbered
// apart because QSqlDatabase names are shared by the whole process. Atomic, as stores and
// connections are made from several threads.
std::atomic<quint64> gNextInstance = 0;
std::atomic<quint64> gNextConnection = 0;

// The connections this thread opened, by store, closed when it ends: a connection belongs to its thread.
struct ThreadConnections
{
    // Keyed by the store's mInstance, so two stores on one thread never share a connection.
    QHash<quint64, QString> names;

    ~ThreadConnections()
    {
        for (const QString &name : std::as_const(names))
            QSqlDatabase::removeDatabase(name);
    }
};
// thread_local: its destructor runs as each thread ends, removing that thread's connections.
thread_local ThreadConnections tConnections;

// Sorts by arrival: "20261216-083012-3fa9c2d1".
QString newIdentifier(const QDateTime &received)
{
    // The random part is a 32-bit value as eight lowercase hex digits, zero-padded: 0xabc becomes
    // "00000abc".
    return QStringLiteral("%1-%2")
        .arg(received.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// UTC with milliseconds: as text it sorts by time on every engine.
QString storedTime(const QDateTime &time)
{
    // Converting to UTC first makes the same instant give the same text whatever offset the time
    // was made in.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime readTime(const QVariant &value)
{
    // Parses what storedTime wrote; text that does not parse gives an invalid QDateTime.
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// The fields are kept as the bytes received: PostgreSQL's text cannot hold a NUL character, which valid UTF-8 may.
QVariant storedText(const QString &text)
{
    // A null QString becomes SQL NULL typed as bytes, an empty one becomes empty bytes, so a
    // missing symbolized log stays NULL and reads back as null.
    return text.isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(text.toUtf8());
}

QString readText(const QVariant &value)
{
    return value.isNull() ? QString() : QString::fromUtf8(value.toByteArray());
}

// Step n brings the schema from version n to n + 1. bytes is the engine's type for byte strings.
QList<QStringList> schemaSteps(const QString &bytes)
{
    // Migration runs steps from the stored version to the end and then writes kSchemaVersion, so
    // kSchemaVersion must equal the number of steps; a change to the schema is a new list appended
    // here, never an edit to an old step.
    return {
        {
            QStringLiteral("CREATE TABLE crash_groups (id TEXT PRIMARY KEY, signature TEXT NOT NULL, "
                           "report_count BIGINT NOT NULL, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX crash_groups_by_count ON crash_groups (report_count)"),
            QStringLiteral("CREATE TABLE reports (id TEXT PRIMARY KEY, "
                           "group_id TEXT NOT NULL REFERENCES crash_groups (id), received TEXT NOT NULL, "
                           "user_notes %1 NOT NULL, crash_log %1 NOT NULL, console_log %1 NOT NULL, "
                           "user_email %1 NOT NULL, symbolized_crash_log %1)")
                .arg(bytes),
            QStringLiteral("CREATE INDEX reports_by_group ON reports (group_id, received)"),
            QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
            QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"),
        },
    };
}

// Logs the driver's error and leaves rolling back to the caller.
bool executed(QSqlQuery &query, const QString &statement)
{
    if (query.exec(statement))
        return true;
    ZBLog(QStringLiteral("Database error: %1").arg(query.lastError().text()));
    return false;
}

bool executedPrepared(QSqlQuery &query)
{
    if (query.exec())
        return true;
    ZBLog(QStringLiteral("Database error: %1").arg(query.lastError().text()));
    return false;
}

// A row of the columns of kReportColumns.
ZBStoredReport storedReport(const QSqlQuery &query)
{
    // Columns 3 to 6 are the four report fields, in kReportColumns order.
    QStringList fields;
    for (int column = 3; column < 7; ++column)
        fields.append(readText(query.value(column)));
    return { query.value(0).toString(), query.value(1).toString(),
        ZBCollectedReport::fromStored(fields, readTime(query.value(2)), readText(query.value(7))) };
}

std::optional<QList<ZBStoredReport>> selectedReports(QSqlQuery &query)
{
    // Forward-only lets the driver drop rows already read instead of caching them.
    query.setForwardOnly(true);
    if (!executedPrepared(query))
        return std::nullopt;
    QList<ZBStoredReport> reports;
    while (query.next())
        reports.append(storedReport(query));
    return reports;
}

void rollBack(QSqlQuery &query)
{
    // Called after a failure, when the transaction may already be gone, so its own error is
    // ignored.
    query.exec(QStringLiteral("ROLLBACK"));
}

} // namespace

// Made absolute so the file path does not follow a later change of working directory. A malformed
// URL is refused in open(), not here.
ZBReportStore::ZBReportStore(const QString &dataFolder, const QString &databaseUrl)
    : mDataFolder(QDir(dataFolder).absolutePath())
    , mDatabaseUrl(databaseUrl, QUrl::StrictMode)
    , mInstance(gNextInstance++)
{ }

bool ZBReportStore::open() const
{
    if (isPostgreSql()) {
        const QString scheme = mDatabaseUrl.scheme();
        // A path shorter than two characters is "/" or nothing: no database name. A query part is
        // refused rather than ignored.
        if (!mDatabaseUrl.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
            || mDatabaseUrl.host().isEmpty() || mDatabaseUrl.path().size() < 2 || mDatabaseUrl.hasQuery()) {
            ZBLog(QStringLiteral("Not a PostgreSQL address of the form postgresql://user@host:port/database: %1")
                      .arg(mDatabaseUrl.toString(QUrl::RemovePassword)));
            return false;
        }
        // Anyone on the machine can read a command line; libpq's own password sources are private.
        if (!mDatabaseUrl.password().isEmpty()) {
            ZBLog(QStringLiteral("Refusing the password in the database address %1: put it in PGPASSFILE, "
                                 "~/.pgpass or PGPASSWORD")
                      .arg(mDatabaseUrl.toString(QUrl::RemovePassword)));
            return false;
        }
    } else {
        if (!QDir().mkpath(mDataFolder)) {
            ZBLog(QStringLiteral("Cannot create the report folder %1").arg(mDataFolder));
            return false;
        }
        // Reports are private: the file is made readable by its owner alone before SQLite fills it, and its
        // journal files take its permissions.
        QFile file(location());
        // Only a file that does not exist yet is created and restricted; an existing file's
        // permissions are left alone.
        if (!file.exists()
            && (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))) {
            ZBLog(QStringLiteral("Cannot create the report database %1: %2").arg(location(), file.errorString()));
            return false;
        }
    }
    // connection() logs its own failure to open.
    QSqlDatabase database = connection();
    if (!database.isOpen())
        return false;
    if (!isPostgreSql()) {
        // Readers never wait for the writer, and a commit writes one file.
        QSqlQuery query(database);
        if (!executed(query, QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
            || query.value(0).toString() != QLatin1String("wal")) {
            ZBLog(QStringLiteral("Cannot switch %1 to write-ahead logging").arg(location()));
            return false;
        }
    }
    return migrate();
}

QString ZBReportStore::location() const
{
    if (isPostgreSql())
        return QStringLiteral("PostgreSQL database %1").arg(mDatabaseUrl.toString(QUrl::RemovePassword));
    return QDir(mDataFolder).filePath(kSqliteFileName);
}

QSqlDatabase ZBReportStore::connection() const
{
    // operator[] adds an empty name on this thread's first use of this store, which the branch
    // below fills.
    QString &name = tConnections.names[mInstance];
    if (name.isEmpty()) {
        name = QStringLiteral("report-store-%1").arg(gNextConnection++);
        QSqlDatabase database
            = QSqlDatabase::addDatabase(isPostgreSql() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (isPostgreSql()) {
            database.setHostName(mDatabaseUrl.host());
            database.setPort(mDatabaseUrl.port(kDefaultPostgreSqlPort));
            database.setUserName(mDatabaseUrl.userName());
            database.setDatabaseName(mDatabaseUrl.path().mid(1));
            database.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds));
        } else {
            database.setDatabaseName(location());
            database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMilliseconds));
        }
    }
    // Opened here rather than by database() so a failure is logged; a closed handle is returned,
    // and callers check isOpen() or let their queries fail.
    QSqlDatabase database = QSqlDatabase::database(name, false);
    if (!database.isOpen() && !database.open())
        ZBLog(QStringLiteral("Cannot open the %1: %2").arg(location(), database.lastError().text()));
    return database;
}

bool ZBReportStore::begin(QSqlQuery &query) const
{
    // SQLite: the write lock at once, so that two writers never deadlock upgrading their read locks.
    return executed(query, isPostgreSql() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
}

bool ZBReportStore::migrate() const
{
    QSqlDatabase database = connection();
    QSqlQuery query(database);
    if (!begin(query))
        return false;
    // Held until the transaction ends: a second collector waits here and then reads the finished
    // schema.
    if (isPostgreSql() && !executed(query, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey))) {
        rollBack(query);
        return false;
    }
    int version = 0;
    // No schema_version table means a fresh database: version 0, so every step runs.
    if (database.tables().contains(QStringLiteral("schema_version"))) {
        if (!executed(query, QStringLiteral("SELECT version FROM schema_version")) || !query.next()) {
            rollBack(query);
            return false;
        }
        version = query.value(0).toInt();
    }
    // An older collector never touches a schema it does not know.
    if (version > kSchemaVersion) {
        ZBLog(QStringLiteral("The %1 has schema version %2, newer than this collector's %3")
                  .arg(location())
                  .arg(version)
                  .arg(kSchemaVersion));
        rollBack(query);
        return false;
    }
    const QList<QStringList> steps = schemaSteps(isPostgreSql() ? QStringLiteral("BYTEA") : QStringLiteral("BLOB"));
    // A fresh database (version 0) runs step 0 and ends at version 1; a database already at
    // version 1 runs no step.
    for (qsizetype step = version; step < steps.size(); ++step) {
        for (const QString &statement : steps.at(step)) {
            if (!executed(query, statement)) {
                rollBack(query);
                return false;
            }
        }
    }
    // The version is written even when no step ran, and the COMMIT also releases the PostgreSQL
    // advisory lock.
    if (!executed(query, QStringLiteral("UPDATE schema_version SET version = %1").arg(kSchemaVersion))
        || !executed(query, QStringLiteral("COMMIT"))) {
        rollBack(query);
        return false;
    }
    return true;
}

std::optional<QString> ZBReportStore::store(const ZBCollectedReport &report) const
{
    // insert() gives absent for a real failure, which ends the attempts, and false for a taken id,
    // which draws a new one.
    for (int attempt = 0; attempt < kMaximumIdentifierAttempts; ++attempt) {
        const QString identifier = newIdentifier(report.received());
        const std::optional<bool> stored = insert(report, identifier);
        if (!stored)
            return std::nullopt;
        if (*stored)
            return identifier;
    }
    ZBLog(QStringLiteral("No free report id in the %1").arg(location()));
    return std::nullopt;
}

std::optional<bool> ZBReportStore::insert(const ZBCollectedReport &report, const QString &identifier) const
{
    QSqlDatabase database = connection();
    if (!database.isOpen())
        return std::nullopt;
    const QString symbolized = report.symbolizedCrashLog();
    // The group comes from the symbolized log when there is one, else from the crash log as
    // received.
    const ZBCrashSignature signature(symbolized.isNull() ? report.field(QStringLiteral("crashLog")) : symbolized);
    const QString received = storedTime(report.received());

    QSqlQuery query(database);
    if (!begin(query))
        return std::nullopt;
    // The group first: the report refers to it. Its row stays locked until the commit, so a concurrent report of
    // the same group, from this collector or another, counts after this one.
    query.prepare(QStringLiteral(
        "INSERT INTO crash_groups (id, signature, report_count, first_seen, last_seen) VALUES (?, ?, 1, ?, ?) "
        "ON CONFLICT (id) DO UPDATE SET report_count = crash_groups.report_count + 1, "
        "first_seen = CASE WHEN excluded.first_seen < crash_groups.first_seen "
        "THEN excluded.first_seen ELSE crash_groups.first_seen END, "
        "last_seen = CASE WHEN excluded.last_seen > crash_groups.last_seen "
        "THEN excluded.last_seen ELSE crash_groups.last_seen END"));
    for (const QVariant &value :
        { QVariant(signature.groupId()), QVariant(signature.text()), QVariant(received), QVariant(received) })
        query.addBindValue(value);
    bool stored = query.exec();
    if (stored) {
        query.prepare(QStringLiteral("INSERT INTO reports (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)").arg(kReportColumns));
        query.addBindValue(identifier);
        query.addBindValue(signature.groupId());
        query.addBindValue(received);
        for (const QString &name : ZBCollectedReport::fieldNames)
            query.addBindValue(storedText(report.field(name)));
        query.addBindValue(storedText(symbolized));
        stored = query.exec();
    }
    // A failed COMMIT falls through to the same check as a failed insert.
    if (stored && query.exec(QStringLiteral("COMMIT")))
        return true;
    // Read before the rollback, whose own result would replace the error text.
    const QString problem = query.lastError().text();
    rollBack(query);
    // After the rollback the id is looked up anew: if another report holds it, the failure was a
    // clash and store() retries; otherwise it is a real failure.
    QSqlQuery taken(database);
    taken.prepare(QStringLiteral("SELECT 1 FROM reports WHERE id = ?"));
    taken.addBindValue(identifier);
    if (taken.exec() && taken.next())
        return false;
    ZBLog(QStringLiteral("Cannot store report %1 in the %2: %3").arg(identifier, location(), problem));
    // A connection that broke is opened anew for the next report.
    database.close();
    return std::nullopt;
}

bool ZBReportStore::answers() const
{
    QSqlDatabase database = connection();
    QSqlQuery query(database);
    if (database.isOpen() && query.exec(QStringLiteral("SELECT 1")) && query.next())
        return true;
    // Closing makes the next connection() call try to open it again.
    database.close();
    return false;
}

std::optional<QList<ZBCrashGroup>> ZBReportStore::groups(const QString &groupId) const
{
    QSqlQuery query(connection());
    // A null groupId lists every group; a non-null one, even empty, filters to that id. Ties in
    // count go to the group seen most recently.
    query.prepare(QStringLiteral("SELECT id, signature, report_count, first_seen, last_seen FROM crash_groups %1 "
                                 "ORDER BY report_count DESC, last_seen DESC")
                      .arg(groupId.isNull() ? QString() : QStringLiteral("WHERE id = ?")));
    if (!groupId.isNull())
        query.addBindValue(groupId);
    if (!executedPrepared(query))
        return std::nullopt;
    QList<ZBCrashGroup> groups;
    while (query.next()) {
        groups.append({ query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
            readTime(query.value(3)), readTime(query.value(4)) });
    }
    return groups;
}

std::optional<QList<ZBStoredReport>> ZBReportStore::groupReports(const QString &groupId, int limit) const
{
    QSqlQuery query(connection());
    // Newest first; id breaks ties between reports received at the same stored time.
    query.prepare(QStringLiteral("SELECT %1 FROM reports WHERE group_id = ? ORDER BY received DESC, id DESC LIMIT %2")
                      .arg(kReportColumns)
                      .arg(limit));
    query.addBindValue(groupId);
    return selectedReports(query);
}

std::optional<QList<ZBStoredReport>> ZBReportStore::reportsWithId(const QString &reportId) const
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT %1 FROM reports WHERE id = ?").arg(kReportColumns));
    query.addBindValue(reportId);
    return selectedReports(query);
}

std::optional<int> ZBReportStore::exportReports(const QString &folder) const
{
    if (!QDir().mkpath(folder)) {
        ZBLog(QStringLiteral("Cannot create the export folder %1").arg(folder));
        return std::nullopt;
    }
    QSqlQuery query(connection());
    // Ids begin with the arrival time, so this exports oldest first.
    query.prepare(QStringLiteral("SELECT %1 FROM reports ORDER BY id").arg(kReportColumns));
    // One report at a time: a store may hold more than the memory.
    query.setForwardOnly(true);
    if (!executedPrepared(query))
        return std::nullopt;
    int count = 0;
    for (; query.next(); ++count) {
        const ZBStoredReport stored = storedReport(query);
        // QSaveFile writes a temporary file and renames it only on commit(), so a failed write
        // leaves no partial file; an existing file of that name is replaced.
        QSaveFile file(QDir(folder).filePath(stored.id + QStringLiteral(".json")));
        const QByteArray contents = stored.report.toJson(stored.id);
        // Permissions are narrowed before any report bytes are written.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
            || file.write(contents) != contents.size() || !file.commit()) {
            ZBLog(QStringLiteral("Cannot export report %1 to %2: %3").arg(stored.id, folder, file.errorString()));
            // Stops at the first failure; files already written stay in the folder.
            return std::nullopt;
        }
    }
    return count;
}
