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
    QProcess host;
    host.start(bench::makeHostProgram(root, QStringLiteral("BenchHost")), { QStringLiteral("300") });
    host.waitForStarted();
    QProcess reporter;
    if (!bench::startReporter(reporter, QStringLiteral(CRASH_REPORTER_BINARY), host.processId(), root)) {
        std::fprintf(stderr, "The reporter did not start watching\n");
        return 1;
    }
    QProcess plain;
    plain.start(QStringLiteral(PLAIN_WINDOW_BINARY));
    plain.waitForStarted();
    // Let both finish starting up before counting.
    QThread::sleep(2);

    const qint64 reporterBefore = switches(reporter.processId());
    const qint64 plainBefore = switches(plain.processId());
    QThread::sleep(measuredSeconds);
    const qint64 reporterWakeups = switches(reporter.processId()) - reporterBefore;
    const qint64 plainWakeups = switches(plain.processId()) - plainBefore;
    const qint64 reporterMemory = bench::residentKilobytes(reporter.processId());
    const qint64 plainMemory = bench::residentKilobytes(plain.processId());

    std::printf("wakeups while watching, %d s: reporter %lld, baseline plain Qt program %lld\n", measuredSeconds,
        qlonglong(reporterWakeups), qlonglong(plainWakeups));
    std::printf("resident memory: reporter %lld KiB, baseline %lld KiB, ratio %.2f\n", qlonglong(reporterMemory),
        qlonglong(plainMemory), double(reporterMemory) / double(plainMemory));
    reporter.kill();
    plain.kill();
    host.kill();
    reporter.waitForFinished();
    plain.waitForFinished();
    host.waitForFinished();
    return reporterWakeups == 0 ? 0 : 2;
}
