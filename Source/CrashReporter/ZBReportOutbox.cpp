/*
 * Keeps crash reports that could not be delivered as files in one folder. store writes a compact
 * JSON header line and the body through writeWholeFile, then trims the folder with
 * keepWithinLimits. report parses a file's header, checks that its sizes add up, and overlays the
 * side state file that recordAttempt writes, using back-off times from retryDelayAfterAttempts.
 * reportIds lists ids by name after clearing day-old leftovers. keepWithinLimits goes through
 * reportIds and report, so each store can also clear leftovers and read every other report.
 */
#include "ZBReportOutbox.h"

#include "ZBLibraryFolders.h"
#include "ZBLog.h"
#include "ZBSubmissionResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A report's two files share its id. reportIds matches only the report suffix, so a state file on
// its own is never listed as a report.
const QString reportSuffix = QStringLiteral(".report");
const QString stateSuffix = QStringLiteral(".state");
// The header line is small; anything longer is not one of ours.
constexpr qint64 maximumHeaderLength = 1024 * 1024;
// No writer takes this long: a temporary file this old was left by one that died.
constexpr auto leftoverAge = 24h;
// readHeader accepts only a header whose format key equals this, so any other number makes
// report() treat the file as not whole.
constexpr int headerFormat = 1;

namespace Key {
const QString format = QStringLiteral("format");
const QString keptAt = QStringLiteral("keptAt");
const QString company = QStringLiteral("company");
const QString postURL = QStringLiteral("postURL");
const QString contentType = QStringLiteral("contentType");
const QString bodySize = QStringLiteral("bodySize");
const QString state = QStringLiteral("state");
const QString result = QStringLiteral("result");
const QString serverResponseText = QStringLiteral("serverResponseText");
const QString attempts = QStringLiteral("attempts");
const QString lastAttempt = QStringLiteral("lastAttempt");
const QString nextAttempt = QStringLiteral("nextAttempt");
} // namespace Key

// Stored times are written in UTC with milliseconds, so timeFromText can read them back exactly.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// An absent or unparsable value gives an invalid QDateTime, and report() rejects a header whose
// keptAt is invalid.
QDateTime timeFromText(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// Must run straight after the failing call, before anything else can change errno.
QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Loops because write may take only part of the bytes. An interrupted call is retried, while any
// other error or a zero-byte write returns false.
bool writeAll(int descriptor, const QByteArray &bytes)
{
    const char *next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// Readers see either no file or the whole of it, also after a crash of this
// process or of the machine: the bytes reach the disk under a temporary name
// (mode 0600), and only then does the rename give them the real one.
bool writeWholeFile(const QString &path, const QList<QByteArray> &pieces, QString *error)
{
    const QFileInfo target(path);
    QByteArray temporary
        = QFile::encodeName(target.dir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".XXXXXX")));
    // mkostemp fills in the six X's in place, so temporary then holds the real name used by rename
    // and unlink. The leading dot is what removeLeftovers looks for.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        *error = errorText();
        return false;
    }
    bool written = std::all_of(
        pieces.cbegin(), pieces.cend(), [descriptor](const QByteArray &piece) { return writeAll(descriptor, piece); });
    // Syncing before the rename means the real name can never point at bytes that have not reached
    // the disk.
    written = written && ::fsync(descriptor) == 0;
    if (!written)
        *error = errorText();
    ::close(descriptor);
    // rename replaces an existing file of that name in one step, which is how writeState
    // overwrites an earlier state file.
    if (written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = errorText();
        written = false;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return false;
    }
    // The rename itself is on disk once the folder is.
    const int folder = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the folder is not reported, because the file already stands under
    // its real name.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// Owner-only, like the crash logs it holds.
bool makeFolder(const QString &path, QString *error)
{
    // mkpath also succeeds when the folder already exists, so every store re-applies the
    // owner-only permissions to it and to its parent.
    if (!QDir().mkpath(path)) {
        *error = QStringLiteral("cannot create the folder");
        return false;
    }
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(path, ownerOnly);
    QFile::setPermissions(QFileInfo(path).absolutePath(), ownerOnly);
    return true;
}

// The fixed-width UTC time at the front makes names sort by time, which reportIds relies on. The
// random 32-bit suffix keeps apart two reports kept in the same millisecond; for example, the
// value 0xa1 is padded to 000000a1.
QString newReportId(const QDateTime &keptAt)
{
    return keptAt.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")) + QLatin1Char('-')
        + QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0'));
}

// An unknown name gives absent. report() then reads the header as Refused and ignores a state file
// it cannot name.
std::optional<ZBReportOutbox::State> stateFromName(const QString &name)
{
    for (const ZBReportOutbox::State state :
        { ZBReportOutbox::State::Waiting, ZBReportOutbox::State::Refused, ZBReportOutbox::State::Expired }) {
        if (ZBReportOutbox::stateName(state) == name)
            return state;
    }
    return std::nullopt;
}

std::optional<QJsonObject> readHeader(QFile &file)
{
    // A line cut off at the limit or at the end of the file has no newline and is rejected.
    const QByteArray line = file.readLine(maximumHeaderLength);
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QJsonDocument header = QJsonDocument::fromJson(line);
    if (!header.isObject() || header.object().value(Key::format).toInt() != headerFormat)
        return std::nullopt;
    return header.object();
}

// Refused and expired reports wait for nobody, so the bound takes them first.
int removalRank(const std::optional<ZBReportOutbox::Report> &report)
{
    // Reports that are missing or not whole also rank 0, so they go before any waiting report.
    if (!report || report->state != ZBReportOutbox::State::Waiting)
        return 0;
    return 1;
}

} // namespace

QString ZBReportOutbox::defaultFolder()
{
    return ZBLibraryFolders::userLibraryFolder() + QStringLiteral("/CrashReporter/Outbox");
}

QDateTime ZBReportOutbox::systemClock()
{
    return QDateTime::currentDateTimeUtc();
}

ZBReportOutbox::ZBReportOutbox(const QString &folder, Clock clock, Limits limits)
    : mFolder(folder)
    , mClock(std::move(clock))
    , mLimits(limits)
{ }

std::optional<QString> ZBReportOutbox::store(const NewReport &report, QString *error)
{
    if (!makeFolder(mFolder, error))
        return std::nullopt;
    // One clock reading serves both the id and keptAt, so the file name and the header agree.
    const QDateTime keptAt = now();
    const QString id = newReportId(keptAt);
    QJsonObject header {
        { Key::format, headerFormat },
        { Key::keptAt, timeText(keptAt) },
        { Key::company, report.company },
        // A password typed into the address stays out of the file.
        { Key::postURL, report.postURL.toString(QUrl::RemovePassword | QUrl::FullyEncoded) },
        { Key::contentType, report.contentType },
        { Key::bodySize, qint64(report.body.size()) },
        { Key::state, stateName(report.refused ? State::Refused : State::Waiting) },
        { Key::result, report.result },
    };
    // Added only when the first attempt produced such text; report() never reads it back.
    if (report.serverResponseText)
        header.insert(Key::serverResponseText, *report.serverResponseText);
    // Compact JSON has no line breaks, so the header is exactly one line and its newline marks
    // where the body begins.
    const QByteArray headerLine = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    if (!writeWholeFile(reportPath(id), { headerLine, report.body }, error))
        return std::nullopt;
    // Runs only once the new file is in place. Passing the new id keeps this report out of the
    // removal candidates.
    keepWithinLimits(id);
    return id;
}

QStringList ZBReportOutbox::reportIds() const
{
    // Because listing clears leftovers first, the listing inside keepWithinLimits drops old
    // temporaries and orphaned state files too.
    removeLeftovers();
    QStringList ids;
    // Name order is oldest first. Temporary names end in their random suffix, so the pattern skips
    // them.
    const QStringList names = QDir(mFolder).entryList({ QLatin1Char('*') + reportSuffix }, QDir::Files, QDir::Name);
    for (const QString &name : names)
        ids += name.chopped(reportSuffix.size());
    return ids;
}

std::optional<ZBReportOutbox::Report> ZBReportOutbox::report(const QString &id) const
{
    QFile file(reportPath(id));
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is expected, since it may have been removed in the meantime, so only
        // other open failures are logged.
        if (file.exists())
            ZBLog(
                QStringLiteral("Cannot read the unsent crash report %1: %2").arg(file.fileName(), file.errorString()));
        return std::nullopt;
    }
    const std::optional<QJsonObject> header = readHeader(file);
    Report found;
    found.id = id;
    // The position just after the header line, where the body starts.
    found.bodyOffset = file.pos();
    found.fileSize = file.size();
    if (header) {
        found.keptAt = timeFromText(header->value(Key::keptAt));
        found.postURL = QUrl(header->value(Key::postURL).toString(), QUrl::StrictMode);
        found.company = header->value(Key::company).toString();
        found.contentType = header->value(Key::contentType).toString();
        // Defaults to -1 when the key is absent, so the size check below fails.
        found.bodySize = header->value(Key::bodySize).toInteger(-1);
        found.state = stateFromName(header->value(Key::state).toString()).value_or(State::Refused);
        found.lastResult = header->value(Key::result).toString();
    }
    // Example: a 200-byte header line with a bodySize of 5000 needs a file of exactly 5200 bytes.
    // A file cut short or grown by any bytes is refused.
    if (!header || !found.keptAt.isValid() || found.fileSize != found.bodyOffset + found.bodySize) {
        ZBLog(QStringLiteral("The unsent crash report %1 is not whole; it is left alone").arg(file.fileName()));
        return std::nullopt;
    }
    // With no state file, Send counts as the first attempt, so the next try falls one minute
    // (retryDelayAfterAttempts(1)) after keptAt.
    found.attempts = 1;
    found.lastAttempt = found.keptAt;
    found.nextAttempt = found.keptAt.addSecs(retryDelayAfterAttempts(1).count());

    QFile stateFile(statePath(id));
    if (!stateFile.open(QIODevice::ReadOnly))
        return found;
    // A state file that is not a JSON object reads as an empty object. Its state name then fails
    // to match, so the header's values stand.
    const QJsonObject state = QJsonDocument::fromJson(stateFile.read(maximumHeaderLength)).object();
    if (const std::optional<State> recorded = stateFromName(state.value(Key::state).toString())) {
        found.state = *recorded;
        // Falls back to 1 when the key is missing.
        found.attempts = state.value(Key::attempts).toInt(found.attempts);
        found.lastAttempt = timeFromText(state.value(Key::lastAttempt));
        found.nextAttempt = timeFromText(state.value(Key::nextAttempt));
        found.lastResult = state.value(Key::result).toString();
    }
    return found;
}

QString ZBReportOutbox::reportPath(const QString &id) const
{
    return mFolder + QLatin1Char('/') + id + reportSuffix;
}

QString ZBReportOutbox::statePath(const QString &id) const
{
    return mFolder + QLatin1Char('/') + id + stateSuffix;
}

// Attempts of 1, 2 and 3 give 60, 120 and 240 seconds. Doubling stops once the delay reaches a
// day, and the min cuts the overshoot, so 12 attempts give 86400 seconds instead of 122880. Zero
// or fewer attempts give 60 seconds.
std::chrono::seconds ZBReportOutbox::retryDelayAfterAttempts(int attempts)
{
    std::chrono::seconds delay = firstRetryDelay;
    for (int attempt = 1; attempt < attempts && delay < longestRetryDelay; ++attempt)
        delay *= 2;
    return std::min<std::chrono::seconds>(delay, longestRetryDelay);
}

bool ZBReportOutbox::isDue(const Report &report) const
{
    // Refused and expired reports are never due here, however old their nextAttempt is.
    return report.state == State::Waiting && report.nextAttempt <= now();
}

std::optional<ZBReportOutbox::State> ZBReportOutbox::recordAttempt(
    const Report &report, const ZBSubmissionResult &result)
{
    // A delivered report leaves no record, so it is not counted as an attempt.
    if (result.outcome == ZBSubmissionOutcome::Delivered) {
        remove(report.id);
        return std::nullopt;
    }
    Report attempted = report;
    // Example: a report read with no state file has attempts 1, so the first retry records 2.
    attempted.attempts = report.attempts + 1;
    attempted.lastAttempt = now();
    attempted.lastResult = result.description;
    // Seven days from when the report was first kept, not from its last attempt.
    const QDateTime giveUpAt = report.keptAt.addSecs(std::chrono::seconds(maximumAge).count());
    // Any other outcome keeps the copied state. So a refused report retried in the foreground
    // stays refused, and a waiting one expires on its tenth attempt or after seven days.
    if (result.outcome == ZBSubmissionOutcome::RefusedForGood)
        attempted.state = State::Refused;
    else if (attempted.attempts >= maximumAttempts || attempted.lastAttempt >= giveUpAt)
        attempted.state = report.state == State::Refused ? State::Refused : State::Expired;
    // The last try falls on the day it gives up, not a back-off later.
    attempted.nextAttempt
        = std::min(attempted.lastAttempt.addSecs(retryDelayAfterAttempts(attempted.attempts).count()), giveUpAt);
    // A failed write is only logged. The new state is still returned, while the next read sees the
    // old record.
    writeState(attempted);
    return attempted.state;
}

bool ZBReportOutbox::remove(const QString &id) const
{
    // The state file goes first and its result is ignored; the return value reports only the
    // report file.
    QFile::remove(statePath(id));
    return QFile::remove(reportPath(id));
}

QString ZBReportOutbox::stateName(State state)
{
    switch (state) {
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Refused:
        return QStringLiteral("refused");
    case State::Expired:
        return QStringLiteral("expired");
    }
    return QString();
}

bool ZBReportOutbox::writeState(const Report &report) const
{
    const QJsonObject state {
        { Key::state, stateName(report.state) },
        { Key::attempts, report.attempts },
        { Key::lastAttempt, timeText(report.lastAttempt) },
        { Key::nextAttempt, timeText(report.nextAttempt) },
        { Key::result, report.lastResult },
    };
    QString error;
    // This JSON is indented, unlike the header line; report() reads the state file whole, so its
    // line breaks do not matter.
    if (writeWholeFile(statePath(report.id), { QJsonDocument(state).toJson() }, &error))
        return true;
    ZBLog(QStringLiteral("Cannot record the attempt at the unsent crash report %1: %2").arg(report.id, error));
    return false;
}

// count and bytes include the kept report, but it is never a candidate. If it alone is over
// maximumBytes, every other report can go and the loop still ends without touching it.
void ZBReportOutbox::keepWithinLimits(const QString &keep) const
{
    struct Candidate
    {
        QString id;
        int rank = 0;
        qint64 size = 0;
    };
    QList<Candidate> candidates;
    qsizetype count = 0;
    qint64 bytes = 0;
    for (const QString &id : reportIds()) {
        // The whole file's size, header included.
        const qint64 size = QFileInfo(reportPath(id)).size();
        ++count;
        bytes += size;
        if (id != keep)
            candidates.append({ id, removalRank(report(id)), size });
    }
    // Stable: within a rank the oldest goes first.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate &left, const Candidate &right) { return left.rank < right.rank; });
    for (const Candidate &candidate : std::as_const(candidates)) {
        // Checked before each removal, so removal stops as soon as both limits hold. With the
        // default 50 reports, storing a 51st removes exactly one: the oldest refused, expired or
        // unreadable report, or else the oldest waiting one.
        if (count <= mLimits.maximumReports && bytes <= mLimits.maximumBytes)
            return;
        // A report that cannot be removed still counts toward the totals, and the next candidate
        // is tried instead.
        if (!remove(candidate.id))
            continue;
        ZBLog(QStringLiteral("Removed the unsent crash report %1 to keep the outbox within %2 reports and %3 bytes")
                  .arg(candidate.id)
                  .arg(mLimits.maximumReports)
                  .arg(mLimits.maximumBytes));
        --count;
        bytes -= candidate.size;
    }
}

void ZBReportOutbox::removeLeftovers() const
{
    // Uses the system clock rather than the outbox clock, because it is compared with file
    // modification times.
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(leftoverAge).count());
    // Hidden is needed because writeWholeFile's temporaries begin with a dot.
    const QFileInfoList entries = QDir(mFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Only files untouched for a day are considered, so a writer still at work keeps its
        // temporary file.
        if (entry.lastModified() >= oldest)
            continue;
        const QString name = entry.fileName();
        // Hidden files whose names begin with .lock are never removed here.
        const bool temporary = name.startsWith(QLatin1Char('.')) && !name.startsWith(QStringLiteral(".lock"));
        // A state file counts as orphaned once no report file with its id exists.
        const bool orphanState
            = name.endsWith(stateSuffix) && !QFile::exists(reportPath(name.chopped(stateSuffix.size())));
        if (temporary || orphanState)
            QFile::remove(entry.filePath());
    }
}
