// A host with fatal-signal handlers of its own. Usage: chaining-host segv|abort reraise|return before|after
// Its handler for the signal prints one line with the number of crash logs present when it runs; "reraise" then
// dies of the signal with the default action, as most handlers end, "return" returns (the fault recurs, abort()
// raises again). "before" installs it before the client's handler, "after" after it.
#include "ZBCrashReporter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string gLogFolder;

int countLogs()
{
    DIR *folder = opendir(gLogFolder.c_str());
    if (!folder)
        return 0;
    int count = 0;
    while (const dirent *entry = readdir(folder))
        count += std::strstr(entry->d_name, ".crash") ? 1 : 0;
    closedir(folder);
    return count;
}

void report(int signalNumber)
{
    char line[64];
    const int length
        = std::snprintf(line, sizeof line, "host handler: signal %d, logs %d\n", signalNumber, countLogs());
    if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0)
        _exit(EXIT_FAILURE);
}

void reportAndReraise(int signalNumber, siginfo_t *, void *)
{
    report(signalNumber);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void reportAndReturn(int signalNumber)
{
    report(signalNumber);
}

void installOwnHandler(int signalNumber, bool reraise)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (reraise) {
        action.sa_sigaction = reportAndReraise;
        action.sa_flags = SA_SIGINFO;
    } else
        action.sa_handler = reportAndReturn;
    sigaction(signalNumber, &action, nullptr);
}

__attribute__((noinline)) void crashByNullDereference()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return EXIT_FAILURE;
    const bool segv = std::strcmp(argv[1], "segv") == 0;
    const bool reraise = std::strcmp(argv[2], "reraise") == 0;
    const bool before = std::strcmp(argv[3], "before") == 0;
    gLogFolder = std::string(std::getenv("ZB_USER_LIBRARY_DIR")) + "/Logs/DiagnosticReports";
    const int signalNumber = segv ? SIGSEGV : SIGABRT;
    if (before)
        installOwnHandler(signalNumber, reraise);
    if (!ZBCrashReporter::installCrashHandler().ok())
        return EXIT_FAILURE;
    if (!before)
        installOwnHandler(signalNumber, reraise);
    if (segv)
        crashByNullDereference();
    else
        abort();
    return EXIT_SUCCESS;
}
