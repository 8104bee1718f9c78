// The cost of a crash-log scan with the journal source on (the process's own log file, its systemd-coredump entry,
// the program's newest log) against the same scan without it (log files only), over a journal of one million entries
// of which 1,000 are systemd-coredump's, none of them the watched process's: the case the reporter repeats on every
// scan while it waits. The journal is written once through journald's own import tool into a cache folder and reused.
// Bound: at most 5 ms added per scan, median of 20.

#include "BenchJournal.h"
#include "ZBCoredumpJournal.h"
#include "ZBCrashLogLocator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kEntryCount = 1000000;
constexpr int kCoredumpCount = 1000;
constexpr int kScans = 20;
constexpr double kBoundMilliseconds = 5.0;
constexpr qint64 kFirstCrashedPid = 200000;
// No entry names it: every scan looks and finds nothing, as while systemd-coredump still works on the core.
constexpr qint64 kWatchedPid = 4194000;
const QString kApplicationName = QStringLiteral("Editor");

const char *const kOtherSenders[] = { "kernel", "systemd", "NetworkManager", "gnome-shell", "pulseaudio", "dbus-daemon",
    "gdm-x-session", "sshd", "cron", "polkitd", "udisksd", "bluetoothd", "firefox", "thunderbird", "pipewire",
    "wireplumber", "systemd-logind", "fwupd", "nautilus", "Xwayland" };

using bench::appendExportField;

void appendCommonFields(QByteArray &entry, qint64 realtimeMicroseconds, qint64 bootMicroseconds)
{
    appendExportField(entry, "__REALTIME_TIMESTAMP", QByteArray::number(realtimeMicroseconds));
    appendExportField(entry, "__MONOTONIC_TIMESTAMP", QByteArray::number(realtimeMicroseconds - bootMicroseconds));
    appendExportField(entry, "_BOOT_ID", "3f1c0b7a2d8e4f5a9b6c1d2e3f4a5b6c");
    appendExportField(entry, "_MACHINE_ID", "0d5e9c3b7a6f48e1a2b3c4d5e6f70819");
    appendExportField(entry, "_HOSTNAME", "workstation");
}

// systemd-coredump's entry for one crash of one of a few programs, the editor among them, with a 24-frame trace.
QByteArray coredumpEntry(int crash, qint64 realtimeMicroseconds, qint64 bootMicroseconds)
{
    const QByteArray pid = QByteArray::number(kFirstCrashedPid + crash);
    const QByteArray program = crash % 4 == 0 ? kApplicationName.toUtf8() : QByteArray(kOtherSenders[crash % 20]);
    QByteArray trace = "Process " + pid + " (" + program.left(15) + ") of user 1000 dumped core.\n\n"
        + "Module libc.so.6 from deb libc6-2.36-9+deb12u4.amd64\nStack trace of thread " + pid + ":\n";
    for (int frame = 0; frame < 24; ++frame)
        trace += "#" + QByteArray::number(frame) + "  0x000055d0c0de" + QByteArray::number(1000 + frame, 16)
            + " _ZN6Editor8functionEv (" + program + " + 0x" + QByteArray::number(4096 + frame * 64, 16) + ")\n";
    QByteArray entry;
    appendCommonFields(entry, realtimeMicroseconds, bootMicroseconds);
    appendExportField(entry, "_UID", "0");
    appendExportField(entry, "_COMM", "systemd-coredum");
    appendExportField(entry, "SYSLOG_IDENTIFIER", "systemd-coredump");
    appendExportField(entry, "PRIORITY", "2");
    appendExportField(entry, "MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1");
    appendExportField(entry, "COREDUMP_PID", pid);
    appendExportField(entry, "COREDUMP_UID", "1000");
    appendExportField(entry, "COREDUMP_SIGNAL", "11");
    appendExportField(entry, "COREDUMP_TIMESTAMP", QByteArray::number(realtimeMicroseconds - 900000));
    appendExportField(entry, "COREDUMP_COMM", program.left(15));
    appendExportField(entry, "COREDUMP_EXE", "/usr/bin/" + program);
    appendExportField(entry, "COREDUMP_CMDLINE", "/usr/bin/" + program + " --session");
    appendExportField(entry, "COREDUMP_ENVIRON", "HOME=/home/user\nLANG=C.UTF-8\nPATH=/usr/bin:/bin");
    appendExportField(entry, "MESSAGE", trace);
    entry += '\n';
    return entry;
}

QByteArray ordinaryEntry(int index, qint64 realtimeMicroseconds, qint64 bootMicroseconds)
{
    const QByteArray sender = kOtherSenders[index % std::size(kOtherSenders)];
    QByteArray entry;
    appendCommonFields(entry, realtimeMicroseconds, bootMicroseconds);
    appendExportField(entry, "_UID", "1000");
    appendExportField(entry, "_PID", QByteArray::number(1000 + index % 977));
    appendExportField(entry, "_COMM", sender.left(15));
    appendExportField(entry, "SYSLOG_IDENTIFIER", sender);
    appendExportField(entry, "PRIORITY", QByteArray::number(index % 8));
    appendExportField(entry, "MESSAGE", "event " + QByteArray::number(index) + " of " + sender + ": state changed");
    entry += '\n';
    return entry;
}

// One in every thousand entries is systemd-coredump's.
QByteArray exportEntry(int index, qint64 realtimeMicroseconds, qint64 bootMicroseconds)
{
    const bool crash = index % (kEntryCount / kCoredumpCount) == 0;
    return crash ? coredumpEntry(index / (kEntryCount / kCoredumpCount), realtimeMicroseconds, bootMicroseconds)
                 : ordinaryEntry(index, realtimeMicroseconds, bootMicroseconds);
}

// Writes the cache journal through systemd-journal-remote; returns false when that fails.
bool generateJournal(const QString &folder, qint64 writtenAtSeconds)
{
    std::printf("Writing %d entries, %d of them systemd-coredump's, into %s (once) ...\n", kEntryCount, kCoredumpCount,
        qPrintable(folder));
    std::fflush(stdout);
    return bench::writeHourOfJournal(folder, writtenAtSeconds, kEntryCount, exportEntry);
}

// A library folder as a desktop has it: a few hundred logs of other programs.
bool fillLibraryFolder(const QString &library)
{
    const QString folder = library + QStringLiteral("/Logs/DiagnosticReports");
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < 300; ++i) {
        QFile log(
            folder + QStringLiteral("/%1_2026-12-16-10%2_host.crash").arg(QLatin1String(kOtherSenders[i % 20])).arg(i));
        if (!log.open(QIODevice::WriteOnly) || log.write("Process: other\n") <= 0)
            return false;
    }
    return true;
}

double medianMilliseconds(QList<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds.at(nanoseconds.size() / 2)) / 1e6;
}

template<typename Scan>
qint64 nanosecondsOf(Scan scan)
{
    QElapsedTimer timer;
    timer.start();
    scan();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString folder = QStringLiteral(ZB_BENCH_CACHE_DIR) + QStringLiteral("/journal-1M-coredumps");
    const std::optional<qint64> writtenAt = bench::cachedJournalWrittenAt(folder, generateJournal);
    if (!writtenAt)
        return 1;
    // The reporter started as the journal's hour began: every entry is after its launch.
    const QDateTime launch = QDateTime::fromSecsSinceEpoch(*writtenAt - bench::kJournalHourSeconds);
    QTemporaryDir library;
    if (!fillLibraryFolder(library.path()))
        return 1;
    qputenv("ZB_USER_LIBRARY_DIR", QFile::encodeName(library.path()));
    qputenv("ZB_LOCAL_LIBRARY_DIR", QFile::encodeName(library.filePath(QStringLiteral("local"))));
    qputenv("ZB_JOURNAL_DIR", QFile::encodeName(folder));

    ZBCoredumpJournal coredumps(kWatchedPid, kApplicationName, launch);
    const qint64 firstScan = nanosecondsOf([&] {
        ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(kApplicationName, launch, kWatchedPid, &coredumps);
    });
    QList<qint64> withJournal, filesOnly;
    bool foundAnything = false;
    // Interleaved, so that the machine's other work weighs on both alike.
    for (int scan = 0; scan < kScans; ++scan) {
        withJournal.append(nanosecondsOf([&] {
            foundAnything |= ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(
                kApplicationName, launch, kWatchedPid, &coredumps)
                                 .has_value();
        }));
        filesOnly.append(nanosecondsOf([&] {
            foundAnything
                |= ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(kApplicationName, launch, kWatchedPid)
                       .has_value();
        }));
    }
    // The editor's first crash in the journal: what the scan that finds an entry costs, journal opened included.
    ZBCoredumpJournal crashed(kFirstCrashedPid, kApplicationName, launch);
    std::optional<QString> found;
    const qint64 finding = nanosecondsOf([&] { found = crashed.crashLog(); });

    const double added = medianMilliseconds(withJournal) - medianMilliseconds(filesOnly);
    std::printf("journal: %d entries, %d of them systemd-coredump's, in %s; 300 other logs in the library folder\n",
        kEntryCount, kCoredumpCount, qPrintable(folder));
    std::printf("%-52s %10s\n", "", "ms");
    std::printf("%-52s %10.3f\n", "first scan with the journal source (opens it)", firstScan / 1e6);
    std::printf("%-52s %10.3f\n", "scan with the journal source, median of 20", medianMilliseconds(withJournal));
    std::printf("%-52s %10.3f\n", "scan of log files only (baseline), median of 20", medianMilliseconds(filesOnly));
    std::printf("%-52s %10.3f\n", "finding an entry (open and read)", finding / 1e6);
    std::printf("added per scan: %.3f ms (bound %.1f ms): %s; ratio with / without: %.2f\n", added, kBoundMilliseconds,
        added <= kBoundMilliseconds ? "within" : "OVER",
        medianMilliseconds(withJournal) / medianMilliseconds(filesOnly));
    if (foundAnything || !found || !found->contains(QLatin1String("Recorded By:     systemd-coredump"))) {
        std::fprintf(stderr, "the scans did not find what they should\n");
        return 1;
    }
    return added <= kBoundMilliseconds ? 0 : 1;
}
