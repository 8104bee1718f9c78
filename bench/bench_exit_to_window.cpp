// From the host's exit to the report window on screen (its map on the X
// server), when the crash log is already there; median of 20 runs. Baseline:
// a plain Qt Widgets program started at the exit and showing its window, that
// is, what starting a reporter only after the crash would cost at the least.
// Run under an X server: xvfb-run -a bench/bench_exit_to_window
#include "BenchProcesses.h"
#include "BenchWindows.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

constexpr int runs = 20;
constexpr qint64 mapTimeoutMs = 10'000;

// Milliseconds from `since` (CLOCK_MONOTONIC, ns) to the window's map; -1 when it did not come.
double millisecondsToMappedWindow(xcb_connection_t *connection, const QByteArray &title, qint64 since)
{
    const qint64 mapped = bench::waitForMappedWindow(connection, title, mapTimeoutMs);
    return mapped < 0 ? -1 : double(mapped - since) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const bench::XConnection connection = bench::connectWatchingMappedWindows();
    if (!connection) {
        std::fprintf(stderr, "No X server: run under xvfb-run -a\n");
        return 1;
    }

    QList<double> reporterTimes, baselineTimes;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir root;
        QDir().mkpath(root.filePath(QStringLiteral("user/Logs/DiagnosticReports")));
        bench::WatchedHost watched(root);
        if (!watched.watching)
            return 1;
        // After the launch date by more than a tick of the file system's clock.
        QThread::msleep(30);
        QFile log(root.filePath(QStringLiteral("user/Logs/DiagnosticReports/BenchHost_1.crash")));
        log.open(QIODevice::WriteOnly);
        log.write("Thread 0 Crashed\n");
        log.close();
        bench::drainEvents(connection.get());

        const qint64 exited = bench::monotonicNanoseconds();
        ::kill(pid_t(watched.host.processId()), SIGKILL);
        reporterTimes << millisecondsToMappedWindow(connection.get(), "Acme Crash Reporter", exited);
        watched.reporter.kill();
        watched.reporter.waitForFinished();

        bench::drainEvents(connection.get());
        const qint64 started = bench::monotonicNanoseconds();
        QProcess plain;
        plain.start(QStringLiteral(PLAIN_WINDOW_BINARY), { QStringLiteral("--window") });
        baselineTimes << millisecondsToMappedWindow(connection.get(), "Plain Window", started);
        plain.kill();
        plain.waitForFinished();
        std::printf("run %2d: reporter %.1f ms, plain window from a fresh start %.1f ms\n", run + 1,
            reporterTimes.last(), baselineTimes.last());
    }
    const double reporterMedian = bench::median(reporterTimes);
    const double baselineMedian = bench::median(baselineTimes);
    std::printf(
        "host exit -> report window mapped: median %.1f ms over %d runs (aim: under 150 ms)\n", reporterMedian, runs);
    std::printf("baseline, fresh Qt program -> window mapped: median %.1f ms\n", baselineMedian);
    std::printf("ratio reporter / baseline: %.2f\n", reporterMedian / baselineMedian);
    return 0;
}
