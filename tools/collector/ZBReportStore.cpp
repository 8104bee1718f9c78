#include "ZBReportStore.h"

#include "ZBCollectedReport.h"
#include "ZBLog.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

// Ids carry 32 random bits beside the second they were made in, so a clash
// needs thousands of reports in one second; a few attempts are plenty.
constexpr int kMaximumIdentifierAttempts = 8;

// Sorts by arrival: "20261216-083012-3fa9c2d1".
QString newIdentifier(const QDateTime &received)
{
    return QStringLiteral("%1-%2")
        .arg(received.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace

ZBReportStore::ZBReportStore(const QString &folder)
    : mFolder(QDir(folder).absolutePath())
{ }

bool ZBReportStore::prepare() const
{
    if (QDir().mkpath(mFolder))
        return true;
    ZBLog(QStringLiteral("Cannot create the report folder %1").arg(mFolder));
    return false;
}

std::optional<QString> ZBReportStore::store(const ZBCollectedReport &report) const
{
    for (int attempt = 0; attempt < kMaximumIdentifierAttempts; ++attempt) {
        const QString identifier = newIdentifier(report.received());
        const QByteArray contents = report.toJson(identifier);
        // Written under a hidden name first, then renamed, so that a reader
        // never sees half a report.
        QTemporaryFile file(QDir(mFolder).filePath(QStringLiteral(".incoming-XXXXXX")));
        // The thank-you answer promises a stored report, so it is on the disk
        // before the answer goes out.
        if (!file.open() || file.write(contents) != contents.size() || !file.flush() || ::fsync(file.handle()) != 0) {
            ZBLog(QStringLiteral("Cannot write a report in %1: %2").arg(mFolder, file.errorString()));
            return std::nullopt;
        }
        // Renaming never replaces an existing file: a taken id fails here.
        const QString path = QDir(mFolder).filePath(identifier + QStringLiteral(".json"));
        if (file.rename(path)) {
            // The renamed file is the report now, no longer a temporary one.
            file.setAutoRemove(false);
            return identifier;
        }
        if (!QFile::exists(path)) {
            ZBLog(QStringLiteral("Cannot store report %1 in %2: %3").arg(identifier, mFolder, file.errorString()));
            return std::nullopt;
        }
    }
    ZBLog(QStringLiteral("No free report id in %1").arg(mFolder));
    return std::nullopt;
}
