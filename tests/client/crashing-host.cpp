// A host that links the crash reporter client and crashes in the way its first argument names. $HOST_VERSION and
// $HOST_IDENTIFIER, where set, are its version and identifier. With
// "--start-reporter" and the settings after the mode it first starts the reporter, prints the outcome and waits for
// its standard input to close, so that the test decides when the reporter is ready; the mode "none" then exits
// normally. A number of milliseconds after the settings replaces the wait: the host crashes that long after the
// start call returned, and prints "crashing=" with the moment (CLOCK_MONOTONIC, nanoseconds) just before.
#include "ZBCrashReporter.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace {

// Deep enough to pass any thread's stack size; the program dies long before.
constexpr int kUnboundedDepth = INT_MAX;
constexpr size_t kFrameFiller = 1024;
constexpr rlim_t kFewDescriptors = 64;

} // namespace

// The crashing functions have external linkage: exported, they are named in the log.
__attribute__((noinline)) void crashByNullDereference()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

__attribute__((noinline)) void crashByAbort()
{
    abort();
}

__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char filler[kFrameFiller];
    filler[0] = static_cast<char>(depth);
    if (depth == kUnboundedDepth)
        return filler[0];
    return overflowStack(depth + 1) + filler[0];
}

__attribute__((noinline)) void crashByStackOverflow()
{
    std::printf("%d\n", overflowStack(0));
}

__attribute__((noinline)) void crashByDivisionByZero()
{
    volatile int numerator = 1;
    volatile int denominator = 0;
    std::printf("%d\n", numerator / denominator);
}

__attribute__((noinline)) void crashByIllegalInstruction()
{
    __builtin_trap();
}

// A mapping beyond the end of its file: the page has no backing store.
__attribute__((noinline)) void crashByBusError()
{
    const int file = memfd_create("empty", MFD_CLOEXEC);
    auto *page = static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0));
    std::printf("%d\n", page[0]);
}

__attribute__((noinline)) void crashByTrap()
{
    raise(SIGTRAP);
}

#if defined(__x86_64__)
// A fault with the stack pointer at 0: the unwinder, walking from the faulting frame, faults inside the handler.
__attribute__((noinline)) void crashWithUnusableStack()
{
    asm volatile("xor %%esp, %%esp\n\tmovl $0, (%%rsp)" ::: "memory");
}
#endif

static pthread_barrier_t gBothThreadsReady;

void *crashAfterBarrier(void *)
{
    pthread_barrier_wait(&gBothThreadsReady);
    crashByNullDereference();
    return nullptr;
}

__attribute__((noinline)) void crashInTwoThreads()
{
    pthread_barrier_init(&gBothThreadsReady, nullptr, 2);
    pthread_t other;
    pthread_create(&other, nullptr, crashAfterBarrier, nullptr);
    crashAfterBarrier(nullptr);
}

__attribute__((noinline)) void crashWithoutFreeDescriptors()
{
    const rlimit few { kFewDescriptors, kFewDescriptors };
    setrlimit(RLIMIT_NOFILE, &few);
    while (open("/dev/null", O_RDONLY) >= 0) { }
    crashByNullDereference();
}

__attribute__((noinline)) void crashAfterLogFolderRemoved()
{
    const std::string library = std::getenv("ZB_USER_LIBRARY_DIR");
    rmdir((library + "/Logs/DiagnosticReports").c_str());
    rmdir((library + "/Logs").c_str());
    crashByNullDereference();
}

// Eight threads: this one waits for the others, five idle, one blocked in a function of the host's own, and one
// crashes once all have started.
constexpr int kIdleThreads = 5;
static pthread_barrier_t gAllThreadsStarted;

__attribute__((noinline)) void blockedInNamedFunction()
{
    pthread_barrier_wait(&gAllThreadsStarted);
    for (;;)
        pause();
}

void *blockInNamedFunction(void *)
{
    blockedInNamedFunction();
    return nullptr;
}

void *idle(void *)
{
    pthread_barrier_wait(&gAllThreadsStarted);
    for (;;)
        pause();
}

void *crashOnceAllStarted(void *)
{
    pthread_barrier_wait(&gAllThreadsStarted);
    crashByNullDereference();
    return nullptr;
}

__attribute__((noinline)) void crashAmongEightThreads()
{
    pthread_barrier_init(&gAllThreadsStarted, nullptr, kIdleThreads + 2);
    pthread_t thread;
    for (int i = 0; i < kIdleThreads; ++i)
        pthread_create(&thread, nullptr, idle, nullptr);
    pthread_create(&thread, nullptr, blockInNamedFunction, nullptr);
    pthread_create(&thread, nullptr, crashOnceAllStarted, nullptr);
    pthread_join(thread, nullptr);
}

namespace {

void waitForStandardInputToClose()
{
    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) { }
}

void waitMilliseconds(long milliseconds)
{
    timespec delay { milliseconds / 1000, (milliseconds % 1000) * 1000000 };
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) { }
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("crashing=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

struct Mode
{
    const char *name;
    void (*run)();
};

constexpr Mode kModes[] = {
    { "null-dereference", crashByNullDereference },
    { "abort", crashByAbort },
    { "stack-overflow", crashByStackOverflow },
    { "division-by-zero", crashByDivisionByZero },
    { "illegal-instruction", crashByIllegalInstruction },
    { "bus-error", crashByBusError },
    { "trap", crashByTrap },
    { "two-threads", crashInTwoThreads },
    { "eight-threads", crashAmongEightThreads },
    { "no-free-descriptors", crashWithoutFreeDescriptors },
    { "log-folder-removed", crashAfterLogFolderRemoved },
#if defined(__x86_64__)
    { "unusable-stack", crashWithUnusableStack },
#endif
    { "none", [] {} },
};

// Settings in order: company, server URL, sender ("(null)" for none), bundle path, user information, reporter path.
bool startReporter(char **settings)
{
    ZBCrashReporter::Settings chosen;
    chosen.company = settings[0];
    chosen.serverPostURL = settings[1];
    if (std::strcmp(settings[2], "(null)") != 0)
        chosen.fromAddr = settings[2];
    chosen.targetBundlePath = settings[3];
    chosen.userInfo = settings[4];
    chosen.reporterPath = settings[5];
    for (auto [variable, setting] :
        { std::pair { "HOST_VERSION", &chosen.version }, std::pair { "HOST_IDENTIFIER", &chosen.identifier } }) {
        if (const char *value = std::getenv(variable))
            *setting = value;
    }
    const ZBCrashReporter::Result result = ZBCrashReporter::start(chosen);
    std::printf("status=%d\npid=%d\nerror=%d\npath=%s\nmessage=%s\n", static_cast<int>(result.status),
        static_cast<int>(result.reporterPid), result.systemError, result.reporterPath.c_str(),
        result.message().c_str());
    std::fflush(stdout);
    return result.status == ZBCrashReporterStatusOK || result.status == ZBCrashReporterStatusReporterNotFound
        || result.status == ZBCrashReporterStatusReporterNotStarted;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    constexpr int kSettingsCount = 6;
    if (argc >= 3 && std::strcmp(argv[2], "--start-reporter") == 0) {
        if (argc < 3 + kSettingsCount || !startReporter(argv + 3))
            return 3;
        if (argc > 3 + kSettingsCount)
            waitMilliseconds(std::atol(argv[3 + kSettingsCount]));
        else
            waitForStandardInputToClose();
    } else if (!ZBCrashReporter::installCrashHandler().ok()) {
        return 3;
    }
    for (const Mode &mode : kModes) {
        if (std::strcmp(mode.name, argv[1]) == 0) {
            mode.run();
            return 0;
        }
    }
    return 2;
}
