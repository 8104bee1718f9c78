// The collector's former store, for the benchmark's baseline alone: one JSON file per report, written whole under a
// hidden name, flushed to the disk and renamed, as the collector did before it kept a database.

#include "ZBCollectedReport.h"
#include "ZBReportStore.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

constexpr int kMaximumIdentifierAttempts = 8;

QString newIdentifier(const QDateTime &received)
{
    return QStringLiteral("%1-%2")
        .arg(received.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace

ZBReportStore::ZBReportStore(const QString &dataFolder, const QString &databaseUrl)
    : mDataFolder(QDir(dataFolder).absolutePath())
    , mDatabaseUrl(databaseUrl)
    , mInstance(0)
{ }

std::optional<QString> ZBReportStore::store(const ZBCollectedReport &report) const
{
    for (int attempt = 0; attempt < kMaximumIdentifierAttempts; ++attempt) {
        const QString identifier = newIdentifier(report.received());
        const QByteArray contents = report.toJson(identifier);
        QTemporaryFile file(QDir(mDataFolder).filePath(QStringLiteral(".incoming-XXXXXX")));
        if (!file.open() || file.write(contents) != contents.size() || !file.flush() || ::fsync(file.handle()) != 0)
            return std::nullopt;
        const QString path = QDir(mDataFolder).filePath(identifier + QStringLiteral(".json"));
        if (file.rename(path)) {
            file.setAutoRemove(false);
            return identifier;
        }
        if (!QFile::exists(path))
            return std::nullopt;
    }
    return std::nullopt;
}
