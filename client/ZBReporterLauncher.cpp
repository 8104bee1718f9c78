#include "ZBReporterLauncher.h"

#include "ZBReporterChannel.h"
#include "ZBSignalSafeText.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr char kReporterName[] = "crash-reporter";
// The program name, five settings with their keys, the pid, the host's executable and the channel with their keys,
// and the terminating null.
constexpr int kMaximumArguments = 1 + 2 * 8 + 1;
constexpr size_t kNumberTextSize = 24;

// What the two forked processes tell the host through the pipe; each message is written whole (below PIPE_BUF).
struct LaunchMessage
{
    enum Kind : int { Started, ForkFailed, ExecFailed } kind;
    int value; // the reporter's pid, or errno
};

int executableFileError(const char *path)
{
    struct stat status = {};
    if (stat(path, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? EISDIR : EACCES;
    return access(path, X_OK) == 0 ? 0 : errno;
}

bool tryFolder(ZBCrashReporterLaunch &launch, const char *folder, size_t folderLength)
{
    ZBSignalSafeText path(launch.reporterPath, sizeof launch.reporterPath);
    path.append(folder, folderLength).append("/").append(kReporterName);
    return !path.lostText() && executableFileError(launch.reporterPath) == 0;
}

// The host's own executable; false when it cannot be read.
bool readHostPath(char (&hostPath)[PATH_MAX])
{
    const ssize_t length = readlink("/proc/self/exe", hostPath, sizeof hostPath - 1);
    hostPath[length > 0 ? length : 0] = '\0';
    return length > 0;
}

bool tryHostFolder(ZBCrashReporterLaunch &launch)
{
    char hostPath[PATH_MAX];
    if (!readHostPath(hostPath))
        return false;
    const char *slash = std::strrchr(hostPath, '/');
    return slash && tryFolder(launch, hostPath, static_cast<size_t>(slash - hostPath));
}

// The libexec folder of the installation this library was loaded from, found from the library's own place: an
// installation under another prefix than the one it was built for (a staged package, a host maker's --prefix)
// still starts its own reporter.
bool tryOwnInstallation(ZBCrashReporterLaunch &launch)
{
    Dl_info library {};
    if (dladdr(kReporterName, &library) == 0 || !library.dli_fname)
        return false;
    const char *slash = std::strrchr(library.dli_fname, '/');
    if (!slash)
        return false;
    char folder[PATH_MAX];
    ZBSignalSafeText path(folder, sizeof folder);
    path.append(library.dli_fname, static_cast<size_t>(slash - library.dli_fname))
        .append("/")
        .append(ZB_CLIENT_LIBEXECDIR_FROM_LIBDIR);
    // Resolved, so that the host's log names the folder as it is installed, not as ".../lib/../libexec".
    char resolved[PATH_MAX];
    return !path.lostText() && realpath(folder, resolved) && tryFolder(launch, resolved, std::strlen(resolved));
}

// Empty entries of $PATH would mean the current folder, which is not where an installed reporter lives.
bool trySearchPath(ZBCrashReporterLaunch &launch)
{
    const char *searchPath = zbNonEmpty(std::getenv("PATH"));
    while (searchPath && *searchPath) {
        const char *end = std::strchr(searchPath, ':');
        const size_t length = end ? static_cast<size_t>(end - searchPath) : std::strlen(searchPath);
        if (length > 0 && tryFolder(launch, searchPath, length))
            return true;
        searchPath = end ? end + 1 : nullptr;
    }
    return false;
}

// A path the host or its user named is taken as it is or refused: silently starting another reporter instead
// would hide the mistake.
ZBCrashReporterStatus findReporter(const ZBCrashReporterSettings &settings, ZBCrashReporterLaunch &launch)
{
    const char *named = zbNonEmpty(settings.reporterPath);
    if (!named)
        named = zbNonEmpty(std::getenv("ZB_CRASH_REPORTER"));
    if (named) {
        ZBSignalSafeText path(launch.reporterPath, sizeof launch.reporterPath);
        path.append(named);
        launch.systemError = path.lostText() ? ENAMETOOLONG : executableFileError(launch.reporterPath);
        return launch.systemError == 0 ? ZBCrashReporterStatusOK : ZBCrashReporterStatusReporterNotFound;
    }
    if (tryHostFolder(launch) || tryOwnInstallation(launch)
        || tryFolder(launch, ZB_CLIENT_LIBEXECDIR, std::strlen(ZB_CLIENT_LIBEXECDIR))
        || tryFolder(launch, ZB_CLIENT_BINDIR, std::strlen(ZB_CLIENT_BINDIR)) || trySearchPath(launch))
        return ZBCrashReporterStatusOK;
    launch.reporterPath[0] = '\0';
    launch.systemError = ENOENT;
    return ZBCrashReporterStatusReporterNotFound;
}

// The command line the reporter reads its settings from; a missing setting is left out rather than passed empty.
// The host's executable is passed because the reporter may begin watching only after the host has ended, when
// /proc no longer tells it; the channel says how the host ended.
class ReporterArguments
{
public:
    ReporterArguments(const char *program, const ZBCrashReporterSettings &settings, bool withChannel)
    {
        ZBSignalSafeText(mPid, sizeof mPid).appendDecimal(getpid());
        ZBSignalSafeText(mChannel, sizeof mChannel).appendDecimal(ZBReporterChannel::kReporterDescriptor);
        mArguments[mCount++] = program;
        add("-pidToWatch", mPid);
        if (readHostPath(mExecutablePath))
            add("-executablePath", mExecutablePath);
        if (withChannel)
            add("-hostChannel", mChannel);
        add("-company", settings.company);
        add("-serverPostURL", settings.serverPostURL);
        add("-fromAddr", settings.fromAddr);
        add("-targetBundlePath", settings.targetBundlePath);
        add("-userInfo", settings.userInfo);
        mArguments[mCount] = nullptr;
    }

    char *const *arguments() const { return const_cast<char *const *>(mArguments); }

private:
    void add(const char *key, const char *value)
    {
        if (!value)
            return;
        mArguments[mCount++] = key;
        mArguments[mCount++] = value;
    }

    char mPid[kNumberTextSize];
    char mChannel[kNumberTextSize];
    char mExecutablePath[PATH_MAX];
    const char *mArguments[kMaximumArguments] = {};
    int mCount = 0;
};

void tell(int descriptor, LaunchMessage::Kind kind, int value)
{
    const LaunchMessage message { kind, value };
    zbWriteAll(descriptor, reinterpret_cast<const char *>(&message), sizeof message);
}

// Puts the reporter's end of the channel under the number the reporter is told, open across the exec.
void placeChannel(int reporterEnd, int &messages)
{
    constexpr int wanted = ZBReporterChannel::kReporterDescriptor;
    if (reporterEnd < 0)
        return;
    if (messages == wanted)
        messages = fcntl(messages, F_DUPFD_CLOEXEC, wanted + 1);
    if (reporterEnd == wanted)
        fcntl(wanted, F_SETFD, 0);
    else
        dup2(reporterEnd, wanted);
}

// The reporter starts as it would from a desktop: its own session, no inherited signal mask or ignored signals,
// and of the host's descriptors only standard error, where its log lines go, and its end of the channel. It holds
// none of the host's files, sockets or pipes open after the host is gone: a host whose output is read to its end
// would otherwise not be seen to end until the reporter did. Only async-signal-safe calls: another thread of the
// host may have held a lock at the fork.
[[noreturn]] void execReporter(const char *path, char *const *arguments, int messages, int reporterEnd)
{
    setsid();
    placeChannel(reporterEnd, messages);
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int nowhere = open("/dev/null", O_RDWR);
    if (nowhere >= 0) {
        dup2(nowhere, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
        if (nowhere > STDERR_FILENO)
            close(nowhere);
    }
    const unsigned firstClosed = reporterEnd < 0 ? 3U : ZBReporterChannel::kReporterDescriptor + 1U;
    syscall(SYS_close_range, firstClosed, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(path, arguments, environ);
    tell(messages, LaunchMessage::ExecFailed, errno);
    _exit(127);
}

// Two forks, so that the reporter is not the host's child: it outlives the host without becoming the host's
// zombie when it ends first, and the host's waitpid(-1) never meets it.
[[noreturn]] void forkReporter(const char *path, char *const *arguments, int messages, int reporterEnd)
{
    const pid_t reporter = fork();
    if (reporter == 0)
        execReporter(path, arguments, messages, reporterEnd);
    if (reporter < 0)
        tell(messages, LaunchMessage::ForkFailed, errno);
    else
        tell(messages, LaunchMessage::Started, reporter);
    _exit(0);
}

// Reads the messages until the pipe closes: its last writer goes when the reporter's exec succeeds. The two
// processes write independently, so a failed exec may be told before the start.
ZBCrashReporterStatus readOutcome(int messages, ZBCrashReporterLaunch &launch)
{
    pid_t started = 0;
    int failure = 0;
    LaunchMessage message {};
    for (;;) {
        const ssize_t count = read(messages, &message, sizeof message);
        if (count < 0 && errno == EINTR)
            continue;
        if (count != static_cast<ssize_t>(sizeof message))
            break;
        if (message.kind == LaunchMessage::Started)
            started = message.value;
        else
            failure = message.value;
    }
    if (failure == 0 && started > 0) {
        launch.reporterPid = started;
        return ZBCrashReporterStatusOK;
    }
    // Without any message the intermediate process died before it could tell.
    launch.systemError = failure != 0 ? failure : ECHILD;
    return ZBCrashReporterStatusReporterNotStarted;
}

ZBCrashReporterStatus startReporter(const ReporterArguments &arguments, int reporterEnd, ZBCrashReporterLaunch &launch)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        launch.systemError = errno;
        return ZBCrashReporterStatusReporterNotStarted;
    }
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(pipeEnds[0]);
        forkReporter(launch.reporterPath, arguments.arguments(), pipeEnds[1], reporterEnd);
    }
    const int forkError = errno;
    close(pipeEnds[1]);
    if (intermediate < 0) {
        close(pipeEnds[0]);
        launch.systemError = forkError;
        return ZBCrashReporterStatusReporterNotStarted;
    }
    const ZBCrashReporterStatus status = readOutcome(pipeEnds[0], launch);
    close(pipeEnds[0]);
    // The intermediate process has ended by now; a host that ignores SIGCHLD has had it reaped already.
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) { }
    return status;
}

// How long the start call may hold up the host for its reporter to begin watching: a reporter's start takes some
// tens of milliseconds on an idle desktop and a few hundred on a busy one.
constexpr int kWatchingReporterTimeoutMs = 1000;

// Without a channel the reporter still starts: it then treats every end of the host as a crash.
ZBCrashReporterStatus spawnReporter(const ZBCrashReporterSettings &settings, ZBCrashReporterLaunch &launch)
{
    int hostEnd = -1;
    int reporterEnd = -1;
    const bool withChannel = ZBReporterChannel::create(hostEnd, reporterEnd);
    const ReporterArguments arguments(launch.reporterPath, settings, withChannel);
    const ZBCrashReporterStatus status = startReporter(arguments, reporterEnd, launch);
    if (!withChannel)
        return status;
    close(reporterEnd);
    if (status == ZBCrashReporterStatusOK) {
        // The reporter is no child of ours, so Yama's ptrace_scope 1 would refuse its attaching after a crash. Without
        // Yama the call fails and nothing needs allowing.
        prctl(PR_SET_PTRACER, static_cast<unsigned long>(launch.reporterPid), 0, 0, 0);
        ZBReporterChannel::adopt(hostEnd);
        ZBReporterChannel::awaitWatchingReporter(hostEnd, kWatchingReporterTimeoutMs);
    } else
        close(hostEnd);
    return status;
}

} // namespace

ZBCrashReporterStatus ZBReporterLauncher::launch(const ZBCrashReporterSettings &settings, ZBCrashReporterLaunch &launch)
{
    launch.reporterPid = 0;
    launch.systemError = 0;
    launch.reporterPath[0] = '\0';
    const ZBCrashReporterStatus found = findReporter(settings, launch);
    return found == ZBCrashReporterStatusOK ? spawnReporter(settings, launch) : found;
}
