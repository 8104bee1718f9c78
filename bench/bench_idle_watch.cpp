// While the reporter watches its host: wakeups (context switches of all its
// threads) over 10 seconds, and resident memory. Baseline: a plain Qt Widgets
// program idling in its event loop without a window, measured side by side.
// Run under an X server: xvfb-run -a bench/bench_idle_watch
#include "BenchProcesses.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int measuredSeconds = 10;

qint64 switches(qint64 pid)
{
    return bench::threadCounter(pid, "voluntary_ctxt_switches")
        + bench::threadCounter(pid, "nonvoluntary_ctxt_switches");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    bench::WatchedHost watched(root);
    if (!watched.watching)
        return 1;
    const qint64 reporterPid = watched.reporter.processId();
    QProcess plain;
    plain.start(QStringLiteral(PLAIN_WINDOW_BINARY));
    plain.waitForStarted();
    // Let both finish starting up before counting.
    QThread::sleep(2);

    const qint64 reporterBefore = switches(reporterPid);
    const qint64 plainBefore = switches(plain.processId());
    QThread::sleep(measuredSeconds);
    const qint64 reporterWakeups = switches(reporterPid) - reporterBefore;
    const qint64 plainWakeups = switches(plain.processId()) - plainBefore;
    const qint64 reporterMemory = bench::residentKilobytes(reporterPid);
    const qint64 plainMemory = bench::residentKilobytes(plain.processId());

    std::printf("wakeups while watching, %d s: reporter %lld, baseline plain Qt program %lld\n", measuredSeconds,
        qlonglong(reporterWakeups), qlonglong(plainWakeups));
    std::printf("resident memory: reporter %lld KiB, baseline %lld KiB, ratio %.2f\n", qlonglong(reporterMemory),
        qlonglong(plainMemory), double(reporterMemory) / double(plainMemory));
    plain.kill();
    plain.waitForFinished();
    return reporterWakeups == 0 ? 0 : 2;
}
