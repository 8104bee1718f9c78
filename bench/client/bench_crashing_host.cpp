// The host of bench_crash_to_window: starts the reporter through the client, waits the given milliseconds, then
// crashes. It prints the reporter's pid, how long the start call held it up (ns) and, just before the fault, the
// moment of the crash (CLOCK_MONOTONIC, ns).
// Usage: bench_crashing_host REPORTER MILLISECONDS
#include "ZBCrashReporterClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const ZBCrashReporterSettings settings
        = { "Bench", "http://127.0.0.1:9/report", nullptr, nullptr, nullptr, argv[1], nullptr, nullptr };
    ZBCrashReporterLaunch launch {};
    const long long startCalled = monotonicNanoseconds();
    if (zbStartCrashReporter(&settings, &launch) != ZBCrashReporterStatusOK)
        return 3;
    std::printf("pid=%d\nstartCall=%lld\n", static_cast<int>(launch.reporterPid), monotonicNanoseconds() - startCalled);
    const long milliseconds = std::atol(argv[2]);
    timespec delay { milliseconds / 1000, (milliseconds % 1000) * 1000000 };
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) { }
    std::printf("crashing=%lld\n", monotonicNanoseconds());
    std::fflush(stdout);
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
