#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QSqlDatabase;
class QSqlQuery;
class ZBCollectedReport;
struct ZBCrashGroup;
struct ZBStoredReport;

// The collector's reports and their crash groups in a database: by default a SQLite file in the data folder, or a
// PostgreSQL database that several collectors share. The collector creates the schema and brings it up to date.
// Every thread gets a connection of its own, as a database connection may be used only by the thread that opened
// it; every call is safe from any thread, several at once.
class ZBReportStore
{
public:
    static constexpr int kSchemaVersion = 1;

    // databaseUrl: empty for SQLite in dataFolder, else "postgresql://user@host:port/database".
    ZBReportStore(const QString &dataFolder, const QString &databaseUrl);

    // Connects and creates or migrates the schema; false after a logged failure.
    bool open() const;
    // Where the reports go, for the log: the SQLite file, or the PostgreSQL database without credentials.
    QString location() const;

    // The new report's id, or absent after a logged failure. The report and its group's count are stored in one
    // transaction: a count is never lost, also with several collectors on one database.
    std::optional<QString> store(const ZBCollectedReport &report) const;
    // Whether the database answers a trivial query.
    bool answers() const;

    // Reads: absent after a logged failure.
    // Every group by count, most first; with an id, that group alone (or none).
    std::optional<QList<ZBCrashGroup>> groups(const QString &groupId = QString()) const;
    // The newest reports of a group, at most limit of them.
    std::optional<QList<ZBStoredReport>> groupReports(const QString &groupId, int limit) const;
    // The report with that id, or none.
    std::optional<QList<ZBStoredReport>> reportsWithId(const QString &reportId) const;

    // Writes each report as "<id>.json" in folder, in the form of ZBCollectedReport::toJson; the number written, or
    // absent after a logged failure.
    std::optional<int> exportReports(const QString &folder) const;

private:
    bool isPostgreSql() const { return !mDatabaseUrl.isEmpty(); }
    QSqlDatabase connection() const;
    bool begin(QSqlQuery &query) const;
    bool migrate() const;
    std::optional<bool> insert(const ZBCollectedReport &report, const QString &identifier) const;

    QString mDataFolder;
    QUrl mDatabaseUrl;
    const quint64 mInstance;
};
