/*
 * Finds crash and hang logs by listing six folders afresh on each call: the user library's three,
 * then the machine library's three. Candidates are chosen by modification date, read from file
 * attributes through ZBBedrock, and a file that ZBOwnedFile will not let be read is passed over as
 * if absent. contentsOfNewestCrashLogForApplication chains the searches: first the process's own
 * log, then the coredump record, then the application's newest log in any folder. It then decodes
 * the chosen file as strict UTF-8.
 */
#include "ZBCrashLogLocator.h"

#include "ZBBedrock.h"
#include "ZBCoredumpJournal.h"
#include "ZBLibraryFolders.h"
#include "ZBOwnedFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <limits>

namespace {

QString joinedPath(const QString &folder, const QString &component)
{
    // Keeps a trailing slash from doubling: "/a/" and "/a" both give "/a/Logs". An empty folder
    // gives "/Logs".
    if (folder.endsWith(QLatin1Char('/')))
        return folder + component;
    return folder + QLatin1Char('/') + component;
}

// The earliest date QDateTime represents, so that every entry qualifies.
QDateTime distantPast()
{
    return QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, Qt::UTC);
}

QDateTime dateOrDistantPast(const QDateTime &date)
{
    // Replacing an absent date once here lets every caller use a plain strict "after" comparison,
    // which any valid modification date then passes.
    return date.isValid() ? date : distantPast();
}

std::optional<QDateTime> modificationDateOf(const QString &path)
{
    // A file whose attributes or date cannot be read yields nothing, so the searches skip it
    // instead of comparing an invalid date.
    const std::optional<QVariantMap> attributes = ZBBedrock::zbSimpleAttributesDictionaryAtPath(path);
    if (!attributes)
        return std::nullopt;
    const QDateTime date = attributes->value(ZBBedrock::fileModificationDate).toDateTime();
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The newest entry of the folder whose name passes the test, modified strictly
// after the date; of several with the same date the first listed wins.
template<typename NameTest>
std::optional<QString> newestEntry(const QString &folder, const QDateTime &afterDate, NameTest isWanted)
{
    const std::optional<QStringList> names = ZBBedrock::zbSimpleArrayOfFilenamesInFolder(folder);
    if (!names)
        return std::nullopt;
    // Seeding the best date with afterDate makes one strict comparison do both jobs. Example: with
    // afterDate 10:00 and entries a 10:00, b 10:05, c 10:05, a fails, b wins, and c does not beat
    // b.
    QDateTime bestDate = afterDate;
    std::optional<QString> bestPath;
    for (const QString &name : *names) {
        if (!isWanted(name))
            continue;
        const QString path = joinedPath(folder, name);
        const std::optional<QDateTime> date = modificationDateOf(path);
        // The ownership check runs only for an entry that would win on date.
        if (date && *date > bestDate && ZBOwnedFile::mayRead(path)) {
            bestDate = *date;
            bestPath = path;
        }
    }
    return bestPath;
}

std::optional<QString> utf8ContentsOfFile(const QString &path)
{
    const std::unique_ptr<QFile> file = ZBOwnedFile::open(path);
    if (!file)
        return std::nullopt;
    const QByteArray bytes = file->readAll();
    // A read error gives no text rather than a partial one.
    if (file->error() != QFileDevice::NoError)
        return std::nullopt;
    // A stateless decoder takes the whole file in one call; any invalid byte sequence sets
    // hasError and the log is dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString ZBCrashLogLocator::logsFolderInLibraryFolder(const QString &libraryFolder)
{
    return joinedPath(libraryFolder, QStringLiteral("Logs"));
}

QString ZBCrashLogLocator::diagnosticReportsPathInLibraryFolder(const QString &libraryFolder)
{
    return joinedPath(logsFolderInLibraryFolder(libraryFolder), QStringLiteral("DiagnosticReports"));
}

QString ZBCrashLogLocator::crashReporterPathInLibraryFolder(const QString &libraryFolder)
{
    return joinedPath(logsFolderInLibraryFolder(libraryFolder), QStringLiteral("CrashReporter"));
}

QString ZBCrashLogLocator::hangReporterPathInLibraryFolder(const QString &libraryFolder)
{
    return joinedPath(logsFolderInLibraryFolder(libraryFolder), QStringLiteral("HangReporter"));
}

QStringList ZBCrashLogLocator::possibleCrashLogDirectories()
{
    QStringList directories;
    // The user library comes first, so its three folders precede the machine's three in every
    // search.
    for (const QString &library : { ZBLibraryFolders::userLibraryFolder(), ZBLibraryFolders::localLibraryFolder() }) {
        directories << diagnosticReportsPathInLibraryFolder(library) << crashReporterPathInLibraryFolder(library)
                    << hangReporterPathInLibraryFolder(library);
    }
    return directories;
}

std::optional<QString> ZBCrashLogLocator::pathToLeopardStyleCrashLogForAppName(
    const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate)
{
    // The underscore keeps other applications out: for "Foo", "Foo_x.crash" matches but
    // "Foobar_x.crash" does not.
    const QString prefix = appName + QLatin1Char('_');
    return newestEntry(crashLogDirectory, afterDate, [&](const QString &name) { return name.startsWith(prefix); });
}

std::optional<QString> ZBCrashLogLocator::pathToPreLeopardStyleCrashLogForAppName(
    const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate)
{
    const QString path = joinedPath(crashLogDirectory, QStringLiteral("%1.crash.log").arg(appName));
    // Existence is checked first so that mayRead and the date lookup only see a file that is
    // there.
    if (!QFileInfo::exists(path) || !ZBOwnedFile::mayRead(path))
        return std::nullopt;
    const std::optional<QDateTime> date = modificationDateOf(path);
    // A date equal to afterDate is rejected, the same strict rule as the dated logs.
    if (!date || *date <= afterDate)
        return std::nullopt;
    return path;
}

std::optional<QString> ZBCrashLogLocator::pathToSnowLeopardStyleHangLogForAppName(
    const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate)
{
    return pathToLeopardStyleCrashLogForAppName(appName, crashLogDirectory, afterDate);
}

std::optional<QString> ZBCrashLogLocator::pathToCrashLogForApplication(
    const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate)
{
    // The date is settled once so that both naming styles use the same bound.
    const QDateTime date = dateOrDistantPast(afterDate);
    if (std::optional<QString> dated = pathToLeopardStyleCrashLogForAppName(appName, crashLogDirectory, date))
        return dated;
    return pathToPreLeopardStyleCrashLogForAppName(appName, crashLogDirectory, date);
}

std::optional<QString> ZBCrashLogLocator::pathToCrashLogForApplication(
    const QString &appName, const QDateTime &afterDate)
{
    // The per-folder overload replaces an absent date, so it is passed through unchanged here.
    for (const QString &directory : possibleCrashLogDirectories()) {
        if (std::optional<QString> path = pathToCrashLogForApplication(appName, directory, afterDate))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> ZBCrashLogLocator::pathToCrashLogOfProcess(
    const QString &appName, qint64 processIdentifier, const QDateTime &afterDate)
{
    const QString prefix = appName + QLatin1Char('_');
    // For "Foo" and process 42, a name must start with "Foo_" and end with "_pid42.crash".
    const QString suffix = QStringLiteral("_pid%1.crash").arg(processIdentifier);
    const auto isOwnLog = [&](const QString &name) { return name.startsWith(prefix) && name.endsWith(suffix); };
    for (const QString &directory : possibleCrashLogDirectories()) {
        if (std::optional<QString> path = newestEntry(directory, dateOrDistantPast(afterDate), isOwnLog))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(
    const QString &appName, const QDateTime &afterDate, qint64 processIdentifier, ZBCoredumpJournal *coredumps)
{
    const QDateTime date = dateOrDistantPast(afterDate);
    std::optional<QString> path;
    // An identifier of zero or less skips the process search; the coredump record and the
    // application search remain.
    if (processIdentifier > 0)
        path = pathToCrashLogOfProcess(appName, processIdentifier, date);
    // What systemd-coredump recorded of the very process comes before a log that may be another instance's.
    if (!path && coredumps) {
        // The record's text is returned directly, without UTF-8 checking or ownership rules, and
        // only when no file of the process was found.
        if (std::optional<QString> recorded = coredumps->crashLog())
            return recorded;
    }
    if (!path)
        path = pathToCrashLogForApplication(appName, date);
    if (!path)
        return std::nullopt;
    // When the chosen file cannot be opened or is not valid UTF-8, the result is absent; no other
    // log is tried.
    return utf8ContentsOfFile(*path);
}
