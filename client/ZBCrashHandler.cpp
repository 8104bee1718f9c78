#include "ZBCrashHandler.h"

#include "ZBCrashLogFolder.h"
#include "ZBCrashLogWriter.h"
#include "ZBReporterChannel.h"
#include "ZBSignalSafeText.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
// The handler's own frames, the unwinder and dladdr use a few KiB; the rest is room for unwinding a host whose
// code has large unwinding tables. Only the pages touched cost memory.
constexpr size_t kAlternateStackSize = 256 * 1024;
// Another thread that crashes while the log is written waits this long for the process to end before it gives up
// and ends it itself.
constexpr long kOtherCrashPatienceMilliseconds = 10000;
constexpr long kOtherCrashPollMilliseconds = 10;
// How long the crashed process stands for its reporter to take every thread's stack from outside. The reporter
// takes some tens of milliseconds; one that hangs costs the crash no more than this.
constexpr int kReporterPatienceMilliseconds = 2000;
// Attempts at a free name when logs of the same program, second and host exist already.
constexpr int kLogNameAttempts = 100;
constexpr size_t kNameCapacity = NAME_MAX + 1;
// Logs of the program kept when the handler is installed, so that with the next crash's log there are at most 20: a
// crash loop must not fill the disk.
constexpr int kKeptLogsBeforeTheNextCrash = 19;

pthread_mutex_t gInstallMutex = PTHREAD_MUTEX_INITIALIZER;
bool gInstalled = false;
// The actions ours replaced, by signal number: the host's own handlers, a sanitizer's, or the default.
struct sigaction gPreviousActions[NSIG];
std::atomic<pid_t> gHandlingThread { 0 };

// Everything the handler needs that it may not compute itself: it reads, it does not allocate.
char gLogFolder[PATH_MAX];
char gExecutablePath[PATH_MAX];
char gExecutableName[kNameCapacity];
char gLogNamePrefix[kNameCapacity];
char gLogPath[PATH_MAX];
// Longer texts are cut: the log's header is no place for more.
constexpr size_t kDescriptionCapacity = 256;
constexpr char kUnknown[] = "unknown";
char gVersion[kDescriptionCapacity] = "unknown";
char gIdentifier[kDescriptionCapacity] = "unknown";
ZBCrashedProcess gProcess { gExecutablePath, gExecutableName, gVersion, gIdentifier, 0 };
// Opened at install and closed at the crash, so that a process that ran out of file descriptors still has them for
// its log and for reading its loaded modules.
constexpr int kReservedDescriptors = 2;
int gReserveDescriptors[kReservedDescriptors] = { -1, -1 };

// The log is named as the reporter looks for it: the executable's name without its extension, as the reporter
// derives the name from the executable, then "_", the date and time, "_", the host name and "_pid" with the
// crashed process's pid, by which the reporter tells this process's log from those of other instances.
void prepareNames()
{
    const ssize_t length = readlink("/proc/self/exe", gExecutablePath, sizeof gExecutablePath - 1);
    gExecutablePath[length > 0 ? length : 0] = '\0';
    const char *slash = std::strrchr(gExecutablePath, '/');
    const char *name = slash ? slash + 1 : gExecutablePath;
    ZBSignalSafeText(gExecutableName, sizeof gExecutableName).append(name);
    ZBSignalSafeText(gLogNamePrefix, sizeof gLogNamePrefix).append(name);
    char *extension = std::strrchr(gLogNamePrefix, '.');
    if (extension && extension != gLogNamePrefix)
        *extension = '\0';
    // An empty name would match no search of the reporter's.
    if (!gLogNamePrefix[0])
        std::strcpy(gLogNamePrefix, "unknown");
}

long currentUtcOffset()
{
    const time_t now = time(nullptr);
    tm local {};
    return localtime_r(&now, &local) ? local.tm_gmtoff : 0;
}

// The handler runs on its own stack, so that a stack overflow, which leaves no room on the thread's own stack, is
// reported too. A thread that has one large enough keeps it.
int installAlternateStack()
{
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
        && current.ss_size >= kAlternateStackSize)
        return 0;
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *memory = mmap(nullptr, kAlternateStackSize + pageSize, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return errno;
    // A guard page below the stack: an overflow of the handler's own stack faults instead of writing elsewhere.
    mprotect(memory, pageSize, PROT_NONE);
    stack_t stack {};
    stack.ss_sp = static_cast<char *>(memory) + pageSize;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        const int error = errno;
        munmap(memory, kAlternateStackSize + pageSize);
        return error;
    }
    return 0;
}

void appendHostName(ZBSignalSafeText &name)
{
    utsname system {};
    if (uname(&system) != 0) {
        name.append("localhost");
        return;
    }
    // The short host name, as a desktop shows it; "/" cannot be part of a file name.
    for (const char *character = system.nodename; *character && *character != '.'; ++character)
        name.append(*character == '/' ? "_" : character, 1);
}

int openNewLog(const timespec &time)
{
    for (int attempt = 0; attempt < kLogNameAttempts; ++attempt) {
        ZBSignalSafeText path(gLogPath, sizeof gLogPath);
        path.append(gLogFolder).append("/").append(gLogNamePrefix).append("_");
        ZBCrashLogWriter::appendFileNameDate(path, time, gProcess.utcOffsetSeconds);
        if (attempt > 0)
            path.append("-").appendDecimal(attempt);
        path.append("_");
        appendHostName(path);
        path.append("_pid").appendDecimal(getpid()).append(".crash");
        if (path.lostText())
            return -1;
        // Readable only by the user: the log shows memory addresses and paths.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        int descriptor = open(gLogPath, flags, 0600);
        if (descriptor < 0 && errno == ENOENT && ZBCrashLogFolder::create(gLogFolder))
            descriptor = open(gLogPath, flags, 0600);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

void writeCrashLog(const siginfo_t &info, const void *context)
{
    for (int &reserve : gReserveDescriptors) {
        if (reserve >= 0)
            close(reserve);
        reserve = -1;
    }
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int descriptor = openNewLog(now);
    if (descriptor < 0)
        return;
    ZBCrashLogWriter::write(descriptor, gProcess, info, context, now);
    close(descriptor);
}

void waitForTheOtherCrash()
{
    const timespec poll { 0, kOtherCrashPollMilliseconds * 1000000 };
    for (long waited = 0; waited < kOtherCrashPatienceMilliseconds; waited += kOtherCrashPollMilliseconds)
        nanosleep(&poll, nullptr);
}

// The default action is restored and the signal raised again; it stays blocked until the handler returns, and
// then ends the process as the signal would have without us, with a core dump where the system keeps them. A
// fault's registers are those of the faulting instruction, since returning restores them first.
void dieOfSignal(int signalNumber)
{
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
}

// The action the host had before ours runs after the log, as it would have run without us: its handler with the
// same arguments (which may end the process itself or return and let the crash recur), else the default death,
// also for an ignored fatal signal.
void handOnSignal(int signalNumber, siginfo_t *info, void *context)
{
    const struct sigaction &previous = gPreviousActions[signalNumber];
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)
        dieOfSignal(signalNumber);
    else if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signalNumber, info, context);
    else
        previous.sa_handler(signalNumber);
}

void handleFatalSignal(int signalNumber, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    const pid_t thread = gettid();
    pid_t noThread = 0;
    // One log per crash: the first crashing thread writes it; another waits to be ended with the process. The
    // fatal signals are blocked while the handler runs, so a fault inside it ends the process at once instead of
    // calling it again.
    if (gHandlingThread.compare_exchange_strong(noThread, thread)) {
        writeCrashLog(*info, context);
        ZBReporterChannel::tellCrashed();
        ZBReporterChannel::letReporterTakeThreads(kReporterPatienceMilliseconds);
    } else if (noThread != thread)
        waitForTheOtherCrash();
    // The host's handler runs once: a thread back here after it returned (a fault that recurs) dies of the signal.
    if (noThread == 0)
        handOnSignal(signalNumber, info, context);
    else
        dieOfSignal(signalNumber);
    errno = savedErrno;
}

int installHandlers()
{
    struct sigaction action = {};
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kFatalSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : kFatalSignals) {
        if (sigaction(signalNumber, &action, &gPreviousActions[signalNumber]) != 0)
            return errno;
    }
    return 0;
}

int prepareOnce(bool &folderFailed)
{
    ZBSignalSafeText folder(gLogFolder, sizeof gLogFolder);
    errno = 0;
    if (!ZBCrashLogFolder::appendPath(folder) || !ZBCrashLogFolder::create(gLogFolder)) {
        folderFailed = true;
        return errno ? errno : ENAMETOOLONG;
    }
    prepareNames();
    ZBCrashLogFolder::removeOldLogs(gLogFolder, gLogNamePrefix, kKeptLogsBeforeTheNextCrash);
    gProcess.utcOffsetSeconds = currentUtcOffset();
    for (int &reserve : gReserveDescriptors)
        reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return installHandlers();
}

void describe(char (&description)[kDescriptionCapacity], const char *text)
{
    ZBSignalSafeText(description, sizeof description).append(zbNonEmpty(text) ? text : kUnknown);
}

} // namespace

void ZBCrashHandler::describeHost(const char *version, const char *identifier)
{
    pthread_mutex_lock(&gInstallMutex);
    describe(gVersion, version);
    describe(gIdentifier, identifier);
    pthread_mutex_unlock(&gInstallMutex);
}

int ZBCrashHandler::install(bool &folderFailed)
{
    folderFailed = false;
    pthread_mutex_lock(&gInstallMutex);
    int error = installAlternateStack();
    if (error == 0 && !gInstalled) {
        error = prepareOnce(folderFailed);
        gInstalled = error == 0;
    }
    pthread_mutex_unlock(&gInstallMutex);
    return error;
}
