// Measures what the crash reporter client costs a host, each against a named baseline in the same run:
//  1. the install call, timed inside freshly started hosts, against the start-up of the same host without it;
//  2. a crash 64 frames deep, from the fault to the parent's waitpid, with the handler writing its log against the
//     kernel's default action alone; the difference is the time the log takes.
#include "ZBCrashReporterClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 31;
constexpr int kCrashDepth = 64;
constexpr double kLogBudgetMilliseconds = 50.0;

double now()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The host side of measurement 1: prints how long the install call took, in milliseconds.
int runHost(bool install)
{
    if (!install)
        return 0;
    const double before = now();
    const ZBCrashReporterStatus status = zbInstallCrashHandler(nullptr);
    std::printf("%.6f\n", now() - before);
    return status == ZBCrashReporterStatusOK ? 0 : 1;
}

// Starts this program as a host; returns its whole lifetime and, with the client, the install call's time.
bool startHost(const char *self, bool install, double &lifetime, double &installCall)
{
    int output[2];
    if (pipe(output) != 0)
        return false;
    const double before = now();
    const pid_t host = fork();
    if (host == 0) {
        dup2(output[1], STDOUT_FILENO);
        execl(self, self, "--host", install ? "install" : "none", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(output[1]);
    char text[64] = {};
    const ssize_t count = read(output[0], text, sizeof text - 1);
    close(output[0]);
    int status = 0;
    waitpid(host, &status, 0);
    lifetime = now() - before;
    installCall = count > 0 ? std::atof(text) : 0.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

volatile double *gFaultTime;

__attribute__((noinline)) int crashAtDepth(int depth)
{
    if (depth > 1)
        return crashAtDepth(depth - 1) + 1;
    *gFaultTime = now();
    volatile int *volatile nowhere = nullptr;
    return *nowhere;
}

// The crash side of measurement 2: from the fault to the parent seeing the child dead.
bool crashOnce(bool withHandler, double &faultToDeath)
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit noCore { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        if (withHandler && zbInstallCrashHandler(nullptr) != ZBCrashReporterStatusOK)
            _exit(1);
        _exit(crashAtDepth(kCrashDepth));
    }
    int status = 0;
    waitpid(child, &status, 0);
    faultToDeath = now() - *gFaultTime;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--host") == 0)
        return runHost(std::strcmp(argv[2], "install") == 0);

    char folderTemplate[] = "/tmp/bench_crashclient.XXXXXX";
    const char *library = mkdtemp(folderTemplate);
    if (!library)
        return 1;
    setenv("ZB_USER_LIBRARY_DIR", library, 1);
    gFaultTime = static_cast<volatile double *>(
        mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

    std::vector<double> plainStartUps, clientStartUps, installCalls, defaultDeaths, loggedDeaths;
    for (int run = 0; run < kRuns; ++run) {
        double lifetime = 0, installCall = 0;
        if (!startHost(argv[0], false, lifetime, installCall))
            return 1;
        plainStartUps.push_back(lifetime);
        if (!startHost(argv[0], true, lifetime, installCall))
            return 1;
        clientStartUps.push_back(lifetime);
        installCalls.push_back(installCall);
        double faultToDeath = 0;
        if (!crashOnce(false, faultToDeath))
            return 1;
        defaultDeaths.push_back(faultToDeath);
        if (!crashOnce(true, faultToDeath))
            return 1;
        loggedDeaths.push_back(faultToDeath);
    }
    std::filesystem::remove_all(library);

    const double startUp = median(plainStartUps);
    const double installCall = median(installCalls);
    std::printf("install call (median of %d fresh hosts): %.3f ms\n", kRuns, installCall);
    std::printf("  baseline, start-up of the same host without it: %.3f ms; host with it: %.3f ms\n", startUp,
        median(clientStartUps));
    std::printf("  ratio install call / start-up: %.3f\n", installCall / startUp);
    const double defaultDeath = median(defaultDeaths);
    const double loggedDeath = median(loggedDeaths);
    std::printf("crash %d frames deep, fault to waitpid (median of %d):\n", kCrashDepth, kRuns);
    std::printf("  baseline, kernel default action: %.3f ms; with the log written: %.3f ms (ratio %.2f)\n",
        defaultDeath, loggedDeath, loggedDeath / defaultDeath);
    std::printf("  writing the log: %.3f ms of a %.0f ms budget\n", loggedDeath - defaultDeath, kLogBudgetMilliseconds);
    return loggedDeath - defaultDeath < kLogBudgetMilliseconds ? 0 : 1;
}
