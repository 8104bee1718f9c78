// The host of bench_host_threads: starts the reporter through the client and the given number of threads in all
// (the others idle), prints the reporter's pid, waits for its standard input to close, then prints the moment of
// the crash (CLOCK_MONOTONIC, ns) and crashes.
// Usage: bench_threaded_host REPORTER THREADS
#include "ZBCrashReporterClient.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

void *idle(void *)
{
    for (;;)
        pause();
}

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
        = { "Bench", "http://127.0.0.1:9/report", nullptr, nullptr, nullptr, argv[1], "1.0", nullptr };
    ZBCrashReporterLaunch launch {};
    if (zbStartCrashReporter(&settings, &launch) != ZBCrashReporterStatusOK)
        return 3;
    for (int thread = 1; thread < std::atoi(argv[2]); ++thread) {
        pthread_t idleThread;
        pthread_create(&idleThread, nullptr, idle, nullptr);
    }
    std::printf("pid=%d\n", static_cast<int>(launch.reporterPid));
    std::fflush(stdout);
    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) { }
    std::printf("crashing=%lld\n", monotonicNanoseconds());
    std::fflush(stdout);
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
