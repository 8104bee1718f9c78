// A host application for trying the crash reporter: it links the client library, starts the reporter beside
// itself, says a few things in the system log (the report's console tab), then crashes by a null dereference.
#include "ZBCrashReporterClient.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Printed as is for --help; of the folders it names, only ZB_LOCAL_LIBRARY_DIR is read by this
// program, in consoleLogPath().
const char kUsage[] = R"(Usage: crash-reporter-demo-host --server URL [options]

Starts the crash reporter beside itself, writes a few messages to the system
log, then crashes by a null dereference. Its crash log lands in
Logs/DiagnosticReports of the user's library folder ($ZB_USER_LIBRARY_DIR,
else $XDG_STATE_HOME, else ~/.local/state); the reporter then offers to send
it to URL.

Options:
  --server URL          where the reporter posts the report (required)
  --company NAME        the maker's name the report window shows (default Acme)
  --reporter PATH       the crash-reporter executable (default: searched, see
                        $ZB_CRASH_REPORTER)
  --crash-after SECONDS wait this long before crashing (default 2; 0 crashes
                        at once, maybe before the reporter watches)
  --crash-on-enter      crash when a line or the end of standard input comes,
                        instead
  --help                show this help and exit

Where $ZB_LOCAL_LIBRARY_DIR is set, the messages also go to the console log
file there (Logs/Console/<uid>/console.log), which the reporter shows on
machines without a systemd journal.
)";

// Used when --crash-after is absent; as the usage text warns for 0, a delay lets the reporter that
// was just started begin watching first.
constexpr unsigned kDefaultCrashDelaySeconds = 2;
// Longer than anyone waits for a demo, short enough that a forgotten one ends.
constexpr unsigned long kMaximumCrashDelaySeconds = 3600;
// What the crash log's header names the demo by.
constexpr char kDemoVersion[] = "1.0 (demo)";
constexpr char kDemoIdentifier[] = "org.crashreporter.DemoHost";

// The pointers refer to argv strings or literals, which are not copied; server stays null until
// --server, which parseOptions requires.
struct Options
{
    const char *server = nullptr;
    const char *company = "Acme";
    const char *reporter = nullptr;
    unsigned crashDelaySeconds = kDefaultCrashDelaySeconds;
    bool crashOnEnter = false;
};

// 1: bad usage; 0 with `help` set: help asked for.
int parseOptions(int argc, char **argv, Options &options, bool &help)
{
    // The values start at 1 and stay below '?', which getopt_long returns for an unknown option or
    // a missing argument, so that case reaches default and fails.
    enum { kServer = 1, kCompany, kReporter, kCrashAfter, kCrashOnEnter, kHelp };
    const option longOptions[] = { { "server", required_argument, nullptr, kServer },
        { "company", required_argument, nullptr, kCompany }, { "reporter", required_argument, nullptr, kReporter },
        { "crash-after", required_argument, nullptr, kCrashAfter },
        { "crash-on-enter", no_argument, nullptr, kCrashOnEnter }, { "help", no_argument, nullptr, kHelp },
        { nullptr, 0, nullptr, 0 } };
    int choice;
    // The empty short-option string means only the long forms are accepted.
    while ((choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (choice) {
        case kServer:
            options.server = optarg;
            break;
        case kCompany:
            options.company = optarg;
            break;
        case kReporter:
            options.reporter = optarg;
            break;
        case kCrashAfter: {
            char *end = nullptr;
            errno = 0;
            // strtoul would wrap a leading minus into a huge number, hence the explicit '-' check;
            // "5s" fails on *end, "" fails on end == optarg, and "3601" fails on the range.
            const unsigned long seconds = std::strtoul(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-'
                || seconds > kMaximumCrashDelaySeconds) {
                std::fprintf(stderr, "--crash-after takes whole seconds from 0 to %lu, not \"%s\"\n",
                    kMaximumCrashDelaySeconds, optarg);
                return 1;
            }
            options.crashDelaySeconds = static_cast<unsigned>(seconds);
            break;
        }
        case kCrashOnEnter:
            options.crashOnEnter = true;
            break;
        // Returning at once leaves later options unparsed and skips the --server check, so --help
        // alone succeeds.
        case kHelp:
            help = true;
            return 0;
        default:
            return 1;
        }
    }
    // Any leftover positional argument, such as a bare URL without --server, is an error.
    if (optind != argc) {
        std::fprintf(stderr, "Unexpected argument \"%s\" (see --help)\n", argv[optind]);
        return 1;
    }
    if (options.server == nullptr || options.server[0] == '\0') {
        std::fprintf(stderr, "--server URL is required (see --help)\n");
        return 1;
    }
    return 0;
}

bool makeFolder(const std::string &path)
{
    // An existing folder counts as success, so later runs reuse the tree; new folders are open to
    // their owner only.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    std::fprintf(stderr, "Cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// The console log file of the local library folder, its folders created; empty when that folder is not set.
std::string consoleLogPath()
{
    const char *library = std::getenv("ZB_LOCAL_LIBRARY_DIR");
    if (library == nullptr || library[0] == '\0')
        return {};
    const std::string logs = std::string(library) + "/Logs";
    const std::string console = logs + "/Console";
    const std::string own = console + "/" + std::to_string(getuid());
    // The folders are made one level at a time, and the chain stops at the first that fails, whose
    // error is already printed; then no log file is used.
    if (!makeFolder(library) || !makeFolder(logs) || !makeFolder(console) || !makeFolder(own))
        return {};
    return own + "/console.log";
}

// One message in the journal, under this program's name; and in the console log file when there is one.
void logMessage(const std::string &consoleLog, int priority, const char *message)
{
    // sd_journal_send returns a negative errno, hence the negation for strerror; a missing journal
    // is only reported, and the file copy below still happens.
    const int sent = sd_journal_send(
        "MESSAGE=%s", message, "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=%s", program_invocation_short_name, nullptr);
    if (sent < 0)
        std::fprintf(stderr, "No systemd journal to write to (%s)\n", std::strerror(-sent));
    if (consoleLog.empty())
        return;
    // The file is opened in append mode for each message and closed after it, so each line is
    // handed to the system before the crash that follows.
    FILE *file = std::fopen(consoleLog.c_str(), "a");
    if (file == nullptr) {
        std::fprintf(stderr, "Cannot write %s: %s\n", consoleLog.c_str(), std::strerror(errno));
        return;
    }
    char date[32];
    const time_t now = std::time(nullptr);
    tm local {};
    // localtime_r fills the local struct, and the 19-character timestamp fits the 32-byte buffer.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", localtime_r(&now, &local));
    std::fprintf(file, "%s %s[%d]: %s\n", date, program_invocation_short_name, static_cast<int>(getpid()), message);
    std::fclose(file);
}

void waitForTheCrash(const Options &options)
{
    if (options.crashOnEnter) {
        std::printf("Press Enter to crash (pid %d)\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        // Reads up to a newline or the end of input, so with standard input closed or empty the
        // crash comes at once.
        for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) { }
        return;
    }
    std::printf("Crashing in %u s (pid %d)\n", options.crashDelaySeconds, static_cast<int>(getpid()));
    std::fflush(stdout);
    // sleep(0) returns at once.
    sleep(options.crashDelaySeconds);
}

} // namespace

// Not inlined, so that the crash log names it (from the executable's symbol table), unmangled. The fault is
// the point: the undefined behaviour sanitizer must not report it in its place.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void demoHostCrashByNullDereference()
{
    // The pointer and its target are both volatile, so the compiler must load the null pointer and
    // perform the store rather than drop it as undefined.
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

int main(int argc, char **argv)
{
    Options options;
    bool help = false;
    if (parseOptions(argc, argv, options, help) != 0)
        return 2;
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // readlink does not terminate the string; the zeroed buffer and the size less one leave a
    // final zero, and on failure the path is empty.
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        self[0] = '\0';
    const ZBCrashReporterSettings settings { options.company, options.server, nullptr, self,
        "crash-reporter-demo-host, the crash reporter's demo", options.reporter, kDemoVersion, kDemoIdentifier };
    ZBCrashReporterLaunch launch {};
    // Started before any message is logged, so the reporter is running well before the crash.
    const ZBCrashReporterStatus status = zbStartCrashReporter(&settings, &launch);
    if (status != ZBCrashReporterStatusOK) {
        // The system error is appended only when launch recorded one.
        std::fprintf(stderr, "%s: %s%s%s\n", zbCrashReporterStatusText(status), launch.reporterPath,
            launch.systemError != 0 ? ": " : "", launch.systemError != 0 ? std::strerror(launch.systemError) : "");
        return 1;
    }
    std::printf("Started the crash reporter %s (pid %d)\n", launch.reporterPath, static_cast<int>(launch.reporterPid));

    const std::string consoleLog = consoleLogPath();
    // Three messages of rising priority before the wait, and an error just before the crash, give
    // the report's console tab something to show.
    logMessage(consoleLog, LOG_INFO, "Opening the demo document");
    logMessage(consoleLog, LOG_NOTICE, "Autosave is on");
    logMessage(consoleLog, LOG_WARNING, "The cache is stale, rebuilding it");
    waitForTheCrash(options);
    logMessage(consoleLog, LOG_ERR, "Rebuilding failed, crashing");
    // The return below is not reached when the write faults.
    demoHostCrashByNullDereference();
    return 0;
}
