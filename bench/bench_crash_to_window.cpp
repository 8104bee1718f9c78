// From a host's crash to the report window on screen (its map on the X server), median of 20 runs, for a host that
// crashes at once after the start call against the baseline of a host that crashes 1 s after it, when its reporter
// is long watching. A crash right after the start must not cost much more than one later on: the aim is at most 1.5
// times the baseline. It also prints how long the start call held the host up, the price of that aim.
// Run under an X server: xvfb-run -a bench/bench_crash_to_window
#include "BenchWindows.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

constexpr int runs = 20;
constexpr qint64 mapTimeoutMs = 20'000;
constexpr double ratioLimit = 1.5;
const QByteArray title = "Bench Crash Reporter";

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

bool runningOrUnreaped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// Milliseconds from the host's crash to the report window's map (-1 when it did not come), and how long the start
// call held the host up.
struct CrashRun
{
    double toWindowMs = -1;
    double startCallMs = 0;
};

CrashRun crashToWindow(xcb_connection_t *connection, int crashAfterMs)
{
    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), root.filePath(QStringLiteral("user")));
    environment.insert(QStringLiteral("ZB_LOCAL_LIBRARY_DIR"), root.filePath(QStringLiteral("local")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    bench::drainEvents(connection);
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setStandardErrorFile(QProcess::nullDevice());
    host.start(
        QStringLiteral(CRASHING_HOST_BINARY), { QStringLiteral(CRASH_REPORTER_BINARY), QString::number(crashAfterMs) });
    host.waitForFinished(mapTimeoutMs);
    qint64 reporter = 0;
    qint64 crashed = 0;
    qint64 startCall = 0;
    for (const QByteArray &line : host.readAllStandardOutput().split('\n')) {
        if (line.startsWith("pid="))
            reporter = line.mid(4).toLongLong();
        else if (line.startsWith("startCall="))
            startCall = line.mid(10).toLongLong();
        else if (line.startsWith("crashing="))
            crashed = line.mid(9).toLongLong();
    }
    const qint64 mapped = crashed > 0 ? bench::waitForMappedWindow(connection, title, mapTimeoutMs) : -1;
    if (reporter > 0)
        ::kill(pid_t(reporter), SIGKILL);
    while (reporter > 0 && runningOrUnreaped(reporter))
        QThread::usleep(1000);
    return { mapped < 0 ? -1 : double(mapped - crashed) / 1e6, double(startCall) / 1e6 };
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

    QList<double> atOnce, later, startCalls;
    for (int run = 0; run < runs; ++run) {
        const CrashRun first = crashToWindow(connection.get(), 0);
        const CrashRun second = crashToWindow(connection.get(), 1000);
        atOnce << first.toWindowMs;
        later << second.toWindowMs;
        startCalls << first.startCallMs << second.startCallMs;
        std::printf("run %2d: crash 0 ms after the start %.1f ms, crash 1 s after the start %.1f ms\n", run + 1,
            atOnce.last(), later.last());
        if (atOnce.last() < 0 || later.last() < 0) {
            std::fprintf(stderr, "No report window came\n");
            return 1;
        }
    }
    const double atOnceMedian = median(atOnce);
    const double laterMedian = median(later);
    const double ratio = atOnceMedian / laterMedian;
    std::printf(
        "crash 0 ms after the start -> report window mapped: median %.1f ms over %d runs\n", atOnceMedian, runs);
    std::printf("baseline, crash 1 s after the start -> report window mapped: median %.1f ms\n", laterMedian);
    std::printf("the start call held the host up: median %.1f ms\n", median(startCalls));
    std::printf("ratio at once / baseline: %.2f (limit %.1f: %s)\n", ratio, ratioLimit,
        ratio <= ratioLimit ? "within" : "OVER");
    return ratio <= ratioLimit ? 0 : 1;
}
