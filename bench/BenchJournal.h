#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <concepts>
#include <cstdio>
#include <optional>

// Large journals for the benchmarks that read one: written through journald's own import tool, so that the files are
// what journald itself writes, and kept in the build's bench cache because writing a million entries takes minutes.
// The including target defines ZB_JOURNAL_REMOTE: where the configure step found that tool.
namespace bench {

// How long before the moment it is written a journal of writeHourOfJournal begins.
inline constexpr qint64 kJournalHourSeconds = 3600;

// A value with a line break cannot stand after '=': the export format then wants it length-prefixed.
inline void appendExportField(QByteArray &stream, const QByteArray &name, const QByteArray &value)
{
    if (!value.contains('\n')) {
        stream += name + '=' + value + '\n';
        return;
    }
    const quint64 length = qToLittleEndian(quint64(value.size()));
    stream += name + '\n' + QByteArray(reinterpret_cast<const char *>(&length), sizeof length) + value + '\n';
}

// Each batch of about 1 MiB is drained before the next is built, so that a million entries never sit in memory at once.
template<std::invocable<int> ExportEntry>
inline bool pipeIntoJournalRemote(const QString &folder, int entryCount, ExportEntry exportEntry)
{
    QProcess remote;
    remote.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    remote.start(QStringLiteral(ZB_JOURNAL_REMOTE),
        { QStringLiteral("--split-mode=none"), QStringLiteral("--output=") + folder + QStringLiteral("/remote.journal"),
            QStringLiteral("-") });
    if (!remote.waitForStarted())
        return false;
    QByteArray batch;
    for (int index = 0; index < entryCount; ++index) {
        batch += exportEntry(index);
        if (batch.size() > (1 << 20) || index == entryCount - 1) {
            remote.write(batch);
            batch.clear();
            while (remote.bytesToWrite() > 0 && remote.waitForBytesWritten(-1)) { }
        }
    }
    remote.closeWriteChannel();
    return remote.waitForFinished(-1) && remote.exitCode() == 0;
}

// Entries 0 to entryCount - 1 (each one export-format entry) become the folder's remote.journal; false, said on
// stderr, when systemd-journal-remote fails.
template<std::invocable<int> ExportEntry>
inline bool writeJournal(const QString &folder, int entryCount, ExportEntry exportEntry)
{
    const bool written = pipeIntoJournalRemote(folder, entryCount, exportEntry);
    if (!written)
        std::fprintf(stderr, "systemd-journal-remote failed\n");
    return written;
}

// As writeJournal, each entry given its time: evenly spread over the hour before writtenAtSeconds, on a boot a day
// older, so that a query for "the last hour" as of that moment takes them all.
template<std::invocable<int, qint64, qint64> TimedExportEntry>
inline bool writeHourOfJournal(
    const QString &folder, qint64 writtenAtSeconds, int entryCount, TimedExportEntry exportEntry)
{
    const qint64 firstMicroseconds = (writtenAtSeconds - kJournalHourSeconds + 1) * 1000000;
    const qint64 spacing = (kJournalHourSeconds - 2) * 1000000 / entryCount;
    const qint64 bootMicroseconds = firstMicroseconds - 86400LL * 1000000;
    return writeJournal(folder, entryCount,
        [&](int index) { return exportEntry(index, firstMicroseconds + index * spacing, bootMicroseconds); });
}

inline QString writtenAtStampPath(const QString &folder)
{
    return folder + QStringLiteral("/written-at");
}

// The stamp goes last: a folder left by a run that stopped half-way has none and is written again from scratch.
template<std::invocable<const QString &, qint64> JournalWriter>
inline bool writeStampedJournal(const QString &folder, JournalWriter writeJournalAt)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!writeJournalAt(folder, now))
        return false;
    QFile stamp(writtenAtStampPath(folder));
    return stamp.open(QIODevice::WriteOnly) && stamp.write(QByteArray::number(now)) > 0;
}

// When the folder's journal was written (seconds since the epoch), the entries' times being relative to it; without a
// stamp, writeJournalAt(folder, now) writes it first. Empty when writing the journal or its stamp, or reading the
// stamp, fails.
template<std::invocable<const QString &, qint64> JournalWriter>
inline std::optional<qint64> cachedJournalWrittenAt(const QString &folder, JournalWriter writeJournalAt)
{
    QFile stamp(writtenAtStampPath(folder));
    if (!stamp.exists() && !writeStampedJournal(folder, writeJournalAt))
        return std::nullopt;
    if (!stamp.open(QIODevice::ReadOnly))
        return std::nullopt;
    return stamp.readAll().toLongLong();
}

} // namespace bench
