#include "ZBCoredumpJournal.h"

#include "ZBCoredumpCrashLog.h"

#include <QByteArray>

#include <algorithm>
#include <systemd/sd-journal.h>

namespace {

// The catalog's identifier of systemd-coredump's "Process … dumped core." entries.
constexpr char kCoredumpMessageMatch[] = "MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1";

// The only fields ever asked for, each by name. COREDUMP_ENVIRON, COREDUMP_CMDLINE, COREDUMP_CWD, COREDUMP_PROC_*
// and the core itself may hold passwords and tokens; they are never requested, so never read.
constexpr char kPidField[] = "COREDUMP_PID";
constexpr char kExecutableField[] = "COREDUMP_EXE";
constexpr char kCommandField[] = "COREDUMP_COMM";
constexpr char kSignalField[] = "COREDUMP_SIGNAL";
constexpr char kTimestampField[] = "COREDUMP_TIMESTAMP";
constexpr char kHostNameField[] = "COREDUMP_HOSTNAME";
constexpr char kPackageMetadataField[] = "COREDUMP_PACKAGE_JSON";
constexpr char kMessageField[] = "MESSAGE";

// The kernel keeps 15 bytes of a command name.
constexpr qsizetype kCommandLength = 15;

QString fieldText(sd_journal *journal, const char *field)
{
    return ZBJournalReader::fieldText(journal, field).value_or(QString());
}

qint64 fieldNumber(sd_journal *journal, const char *field)
{
    return ZBJournalReader::fieldValue(journal, field).value_or(QByteArrayView()).toLongLong();
}

// The executable's file name is the application name, perhaps with an extension ("editor.bin" for "editor").
bool namesTheApplication(const QString &executableName, const QString &applicationName)
{
    return executableName == applicationName || executableName.startsWith(applicationName + u'.');
}

QDateTime dateOfMicroseconds(qint64 microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000, Qt::UTC);
}

} // namespace

ZBCoredumpJournal::ZBCoredumpJournal(
    qint64 processIdentifier, const QString &applicationName, const QDateTime &afterDate)
    : mProcessIdentifier(processIdentifier)
    , mApplicationName(applicationName)
    , mAfterMicroseconds(afterDate.isValid() ? quint64(std::max<qint64>(afterDate.toMSecsSinceEpoch(), 0)) * 1000 : 0)
{ }

ZBCoredumpJournal::~ZBCoredumpJournal() = default;

std::optional<QString> ZBCoredumpJournal::crashLog()
{
    // A process dumps core once: the entry found stays the answer, for the window too.
    if (mCrashLog || !openOnce())
        return mCrashLog;
    takeInNewFiles();
    while (sd_journal_next(mJournal.get()) > 0) {
        mCrashLog = crashLogOfCurrentEntry();
        if (mCrashLog) {
            mJournal.reset();
            return mCrashLog;
        }
    }
    return std::nullopt;
}

bool ZBCoredumpJournal::openOnce()
{
    if (mOpenAttempted)
        return bool(mJournal);
    mOpenAttempted = true;
    mJournal = ZBJournalReader::open();
    if (!mJournal)
        return false;
    sd_journal *journal = mJournal.get();
    mWatched = sd_journal_get_fd(journal) >= 0;
    const QByteArray pidMatch = QByteArray(kPidField) + '=' + QByteArray::number(mProcessIdentifier);
    // Matches of different fields must all hold: the journal's index finds the one process's entries.
    if (sd_journal_add_match(journal, kCoredumpMessageMatch, 0) < 0
        || sd_journal_add_match(journal, pidMatch.constData(), size_t(pidMatch.size())) < 0
        || sd_journal_seek_realtime_usec(journal, mAfterMicroseconds) < 0) {
        mJournal.reset();
        return false;
    }
    return true;
}

// The walk goes on from where the last one ended: what was appended since is next, in the files known and in
// those the descriptor's inotify watches have seen appear (rotation, a new user journal). A look that finds
// nothing new costs a lookup of the process's entries in each file's index.
void ZBCoredumpJournal::takeInNewFiles()
{
    if (mWatched)
        sd_journal_process(mJournal.get());
}

std::optional<QString> ZBCoredumpJournal::crashLogOfCurrentEntry()
{
    sd_journal *journal = mJournal.get();
    uint64_t written = 0;
    // The files' entries are interleaved, so an entry just before the start can follow the seek point.
    if (sd_journal_get_realtime_usec(journal, &written) < 0 || written <= mAfterMicroseconds
        || fieldNumber(journal, kPidField) != mProcessIdentifier)
        return std::nullopt;
    ZBCoredumpCrashLog::Record record;
    record.processIdentifier = mProcessIdentifier;
    record.executablePath = fieldText(journal, kExecutableField);
    record.command = fieldText(journal, kCommandField);
    const bool named = record.executablePath.isEmpty()
        ? record.command == mApplicationName.left(kCommandLength)
        : namesTheApplication(ZBCoredumpCrashLog::executableName(record.executablePath), mApplicationName);
    if (!named)
        return std::nullopt;
    record.signalNumber = int(fieldNumber(journal, kSignalField));
    const qint64 crashed = fieldNumber(journal, kTimestampField);
    record.date = dateOfMicroseconds(crashed > 0 ? crashed : qint64(written));
    record.hostName = fieldText(journal, kHostNameField);
    record.message = ZBJournalReader::fieldText(journal, kMessageField);
    record.packageMetadata
        = ZBJournalReader::fieldValue(journal, kPackageMetadataField).value_or(QByteArrayView()).toByteArray();
    return ZBCoredumpCrashLog::text(record);
}
