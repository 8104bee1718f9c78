// Gathering the host's last hour from a large journal, against journalctl reading the same files in
// the same run. The journal (one million entries over one hour, 2,000 of them the host's) is written
// once into a cache folder and reused; both sides then ask for the hour before it was written.

#include "BenchJournal.h"
#include "ZBJournalQuery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

// The journal holds one million entries in all, of which 2,000 are the host's.
constexpr int kEntryCount = 1000000;
constexpr int kApplicationEntryCount = 2000;
// Counted runs only; one more uncounted warm-up round runs first.
constexpr int kRuns = 9;
const QString kApplicationName = QStringLiteral("Editor");

// Forty other senders, used in turn by index. The names at 15 characters come out the same in
// _COMM and SYSLOG_IDENTIFIER.
const char *const kOtherSenders[] = { "kernel", "systemd", "NetworkManager", "gnome-shell", "pulseaudio", "dbus-daemon",
    "gdm-x-session", "sshd", "cron", "CRON", "polkitd", "udisksd", "bluetoothd", "wpa_supplicant", "avahi-daemon",
    "cupsd", "colord", "packagekitd", "snapd", "firefox", "thunderbird", "evolution", "tracker-miner-f", "gvfsd",
    "xdg-desktop-por", "pipewire", "wireplumber", "rtkit-daemon", "ModemManager", "systemd-logind", "systemd-resolved",
    "systemd-timesyncd", "anacron", "fwupd", "upowerd", "accounts-daemon", "goa-daemon", "gsd-media-keys", "nautilus",
    "Xwayland" };

using bench::appendExportField;

QByteArray exportEntry(int index, qint64 realtimeMicroseconds, qint64 bootMicroseconds)
{
    // 1,000,000 / 2,000 = 500, so indices 0, 500, 1000 and so on are the host's, giving exactly
    // 2,000 entries. All other indices pick a sender from the list.
    const bool ours = index % (kEntryCount / kApplicationEntryCount) == 0;
    const QByteArray sender
        = ours ? kApplicationName.toUtf8() : QByteArray(kOtherSenders[index % std::size(kOtherSenders)]);
    QByteArray entry;
    appendExportField(entry, "__REALTIME_TIMESTAMP", QByteArray::number(realtimeMicroseconds));
    // Subtracting bootMicroseconds makes the monotonic stamp zero at that boot time.
    appendExportField(entry, "__MONOTONIC_TIMESTAMP", QByteArray::number(realtimeMicroseconds - bootMicroseconds));
    appendExportField(entry, "_BOOT_ID", "3f1c0b7a2d8e4f5a9b6c1d2e3f4a5b6c");
    appendExportField(entry, "_MACHINE_ID", "0d5e9c3b7a6f48e1a2b3c4d5e6f70819");
    appendExportField(entry, "_HOSTNAME", "workstation");
    // Indices divisible by 3 come over stdout, the other two in three over the journal.
    appendExportField(entry, "_TRANSPORT", index % 3 ? "journal" : "stdout");
    appendExportField(entry, "_UID", "1000");
    appendExportField(entry, "_GID", "1000");
    appendExportField(entry, "_PID", QByteArray::number(1000 + index % 977));
    // Cut to 15 bytes, the length of a Linux process name; SYSLOG_IDENTIFIER keeps the full name.
    appendExportField(entry, "_COMM", sender.left(15));
    appendExportField(entry, "SYSLOG_IDENTIFIER", sender);
    appendExportField(entry, "PRIORITY", QByteArray::number(index % 8));
    appendExportField(entry, "MESSAGE",
        "event " + QByteArray::number(index) + " of " + sender + ": state changed, queue length "
            + QByteArray::number(index % 113));
    // Journal export format separates entries with an empty line, and this newline supplies it.
    entry += '\n';
    return entry;
}

// Writes the cache journal through journald's own import tool; returns false when that fails.
bool generateJournal(const QString &folder, qint64 writtenAtSeconds)
{
    std::printf("Writing %d entries into %s (once) ...\n", kEntryCount, qPrintable(folder));
    // Flushed so the message shows before the long write starts.
    std::fflush(stdout);
    return bench::writeHourOfJournal(folder, writtenAtSeconds, kEntryCount, exportEntry);
}

// CPU time, which the other jobs on a shared machine disturb far less than the wall clock.
qint64 ownCpuNanoseconds()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for. The difference around
// journalctl's waitForFinished is therefore that run's CPU time.
qint64 childrenCpuNanoseconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto nanoseconds = [](const timeval &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_usec * 1000; };
    return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

struct Timing
{
    QList<qint64> wall, cpu;
};

// Takes the list by value so sorting leaves the caller's order alone. With 9 values it returns
// index 4.
qint64 medianOf(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString folder = QStringLiteral(ZB_BENCH_CACHE_DIR) + QStringLiteral("/journal-1M");
    // The write time comes with the cached journal, so both queries use the hour before writing
    // rather than the hour before now.
    const std::optional<qint64> writtenAt = bench::cachedJournalWrittenAt(folder, generateJournal);
    if (!writtenAt)
        return 1;
    // One hour before the journal was written.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(*writtenAt - bench::kJournalHourSeconds);

    // "-1h" as it was when the journal was written.
    const QStringList journalctlArguments { QStringLiteral("--directory"), folder, QStringLiteral("--since"),
        start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("-t"), kApplicationName,
        QStringLiteral("-o"), QStringLiteral("short-iso"), QStringLiteral("--no-pager") };
    // Set before any query runs; journalctl gets the same folder through --directory instead.
    qputenv("ZB_JOURNAL_DIR", QFile::encodeName(folder));

    Timing ours, baseline;
    qsizetype ourLines = 0, baselineLines = 0;
    // The first round warms the page cache for both and is not counted.
    for (int run = 0; run <= kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        qint64 cpu = ownCpuNanoseconds();
        const std::optional<QString> text = ZBJournalQuery::gatherMessages(kApplicationName, start);
        const qint64 ourWall = timer.nsecsElapsed(), ourCpu = ownCpuNanoseconds() - cpu;
        // An empty optional stops the whole benchmark with exit code 1.
        if (!text) {
            std::fprintf(stderr, "the journal could not be opened\n");
            return 1;
        }
        // Counts newlines as lines; both sides should give 2,000.
        ourLines = text->count(u'\n');

        QProcess journalctl;
        timer.start();
        cpu = childrenCpuNanoseconds();
        journalctl.start(QStringLiteral("journalctl"), journalctlArguments);
        // The -1 wait has no timeout. It also has to finish before the children's rusage includes
        // journalctl.
        journalctl.waitForFinished(-1);
        const QByteArray output = journalctl.readAllStandardOutput();
        const qint64 baselineWall = timer.nsecsElapsed(), baselineCpu = childrenCpuNanoseconds() - cpu;
        baselineLines = output.count('\n');
        if (run > 0) {
            ours.wall.append(ourWall);
            ours.cpu.append(ourCpu);
            baseline.wall.append(baselineWall);
            baseline.cpu.append(baselineCpu);
        }
    }

    // Converts medians in nanoseconds to milliseconds.
    const auto milliseconds = [](const QList<qint64> &values) { return double(medianOf(values)) / 1e6; };
    std::printf("journal: %d entries over one hour in %s, %d from %s; medians of %d runs\n", kEntryCount,
        qPrintable(folder), kApplicationEntryCount, qPrintable(kApplicationName), kRuns);
    std::printf("%-40s %10s %10s %7s\n", "", "wall ms", "CPU ms", "lines");
    std::printf("%-40s %10.1f %10.1f %7lld\n", "ZBJournalQuery::gatherMessages", milliseconds(ours.wall),
        milliseconds(ours.cpu), static_cast<long long>(ourLines));
    std::printf("%-40s %10.1f %10.1f %7lld\n", "journalctl -t Editor -o short-iso", milliseconds(baseline.wall),
        milliseconds(baseline.cpu), static_cast<long long>(baselineLines));
    std::printf("ratio journalctl / ours: wall %.2f, CPU %.2f (above 1: ours is faster)\n",
        milliseconds(baseline.wall) / milliseconds(ours.wall), milliseconds(baseline.cpu) / milliseconds(ours.cpu));
    // Fails unless both sides found exactly the 2,000 host entries the generator wrote.
    return ourLines == kApplicationEntryCount && baselineLines == kApplicationEntryCount ? 0 : 1;
}
