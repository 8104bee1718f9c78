// Measures what reading every thread from outside costs a crashing host of 20 threads, against named baselines in
// the same run: the time from the fault to the host's end (its parent's waitpid) with the reporter adding the
// threads' section, against the same host whose reporter is gone (the host's own log only); and the time the
// reporter's share takes against `gdb -batch -p PID -ex "thread apply all bt"` on the same host. Medians of 20.
// Bounds: the host's end delayed by at most 150 ms, and at most a tenth of gdb's time.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 20;
constexpr int kThreads = 20;
constexpr double kDelayBudgetMilliseconds = 150.0;
constexpr double kGdbRatioBudget = 0.1;

double nowMilliseconds()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool processExists(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(')');
    return afterName != std::string::npos && afterName + 2 < text.size() && text[afterName + 2] != 'Z';
}

void endReporter(pid_t reporter)
{
    if (reporter <= 0)
        return;
    kill(reporter, SIGKILL);
    while (processExists(reporter))
        usleep(1000);
}

// The threaded host, started with its reporter; its standard input stays open until the crash is wanted.
struct Host
{
    pid_t pid = 0;
    pid_t reporter = 0;
    int input = -1;
    FILE *output = nullptr;

    bool start(const char *hostProgram, const char *reporterProgram)
    {
        int toHost[2], fromHost[2];
        if (pipe(toHost) != 0 || pipe(fromHost) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            const rlimit noCore { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
            dup2(toHost[0], STDIN_FILENO);
            dup2(fromHost[1], STDOUT_FILENO);
            close(toHost[1]);
            close(fromHost[0]);
            execl(hostProgram, hostProgram, reporterProgram, std::to_string(kThreads).c_str(),
                static_cast<char *>(nullptr));
            _exit(127);
        }
        close(toHost[0]);
        close(fromHost[1]);
        input = toHost[1];
        output = fdopen(fromHost[0], "r");
        char line[128];
        if (!output || !std::fgets(line, sizeof line, output) || std::strncmp(line, "pid=", 4) != 0)
            return false;
        reporter = static_cast<pid_t>(std::atol(line + 4));
        return reporter > 0;
    }

    // From the fault to waitpid, in milliseconds; negative when the host did not die of SIGSEGV.
    double crash()
    {
        close(input);
        char line[128];
        const bool told = std::fgets(line, sizeof line, output) && std::strncmp(line, "crashing=", 9) == 0;
        int status = 0;
        waitpid(pid, &status, 0);
        const double ended = nowMilliseconds();
        fclose(output);
        if (!told || !WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV)
            return -1;
        return ended - static_cast<double>(std::atoll(line + 9)) / 1e6;
    }

    void kill()
    {
        close(input);
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        fclose(output);
    }
};

// Waits, at most ten seconds, for the newest crash log to hold the reporter's section.
bool logHasThreads(const std::string &folder)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream log(entry.path());
            std::stringstream text;
            text << log.rdbuf();
            if (text.str().find("\nThread ") != std::string::npos && text.str().find(":\n#0 ") != std::string::npos
                && text.str().rfind("\n\nThread ") > text.str().find("Binary Images:"))
                return true;
        }
        usleep(10000);
    }
    return false;
}

double gdbAllThreads(pid_t pid)
{
    const std::string command
        = "gdb -nx -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt' >/dev/null 2>&1";
    const double before = nowMilliseconds();
    const int status = std::system(command.c_str());
    return status == 0 ? nowMilliseconds() - before : -1;
}

} // namespace

int main()
{
    const char *hostProgram = THREADED_HOST_BINARY;
    const char *reporterProgram = CRASH_REPORTER_BINARY;
    const std::string root
        = std::filesystem::temp_directory_path() / ("bench_host_threads." + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("ZB_USER_LIBRARY_DIR", (root + "/library").c_str(), 1);
    setenv("ZB_JOURNAL_DIR", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string logs = root + "/library/Logs/DiagnosticReports";
    // The reporters' lines would only interleave with the figures.
    freopen("/dev/null", "w", stderr);

    std::vector<double> withThreads, ownLogOnly, gdb;
    bool allSections = true;
    for (int run = 0; run < kRuns; ++run) {
        Host host;
        if (!host.start(hostProgram, reporterProgram))
            return 1;
        endReporter(host.reporter);
        ownLogOnly.push_back(host.crash());

        std::filesystem::remove_all(logs);
        if (!host.start(hostProgram, reporterProgram))
            return 1;
        withThreads.push_back(host.crash());
        allSections = logHasThreads(logs) && allSections;
        endReporter(host.reporter);

        if (!host.start(hostProgram, reporterProgram))
            return 1;
        endReporter(host.reporter);
        gdb.push_back(gdbAllThreads(host.pid));
        host.kill();
    }
    std::filesystem::remove_all(root);
    for (const std::vector<double> *figures : { &withThreads, &ownLogOnly, &gdb }) {
        if (std::any_of(figures->begin(), figures->end(), [](double value) { return value < 0; }))
            return 1;
    }

    const double own = median(ownLogOnly);
    const double with = median(withThreads);
    const double delay = with - own;
    const double gdbTime = median(gdb);
    std::printf("%d-thread host's crash, fault to the host's end (median of %d):\n", kThreads, kRuns);
    std::printf("  baseline, its own log only (reporter gone): %.1f ms; with every thread read from outside: %.1f ms\n",
        own, with);
    std::printf("  the host's end delayed by %.1f ms of a %.0f ms budget%s\n", delay, kDelayBudgetMilliseconds,
        allSections ? "" : " (a run's log lacks the threads)");
    std::printf("baseline, gdb -batch -p PID -ex \"thread apply all bt\" on the same host: %.1f ms\n", gdbTime);
    std::printf("  ratio delay / gdb: %.3f (budget %.1f)\n", delay / gdbTime, kGdbRatioBudget);
    return allSections && delay <= kDelayBudgetMilliseconds && delay <= kGdbRatioBudget * gdbTime ? 0 : 1;
}
