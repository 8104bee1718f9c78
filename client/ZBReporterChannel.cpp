#include "ZBReporterChannel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One byte per event; the reporter reads what was said after the host has ended and takes the last byte.
constexpr char kExited = 'E';
constexpr char kCrashed = 'C';
// The reporter's word once it has taken the threads' stacks and let go of the process.
constexpr char kThreadsTaken = 'T';
constexpr char kWatching = 'W';

std::atomic<int> gHostEnd { -1 };
// A child forked without exec inherits the descriptor and the exit handler; only the process that started the
// reporter speaks for the host.
std::atomic<pid_t> gHostPid { 0 };

void tell(char message)
{
    const int descriptor = gHostEnd.load();
    if (descriptor < 0 || getpid() != gHostPid.load())
        return;
    // Never blocks and never raises SIGPIPE when the reporter is gone already: the host's end must not change.
    send(descriptor, &message, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void tellExited()
{
    tell(kExited);
}

long long monotonicMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// Waits, at most `timeoutMs`, for the reporter's `word`, dropping any other, or for its end.
void awaitWord(int hostEnd, char word, int timeoutMs)
{
    const long long deadline = monotonicMilliseconds() + timeoutMs;
    for (;;) {
        const long long left = deadline - monotonicMilliseconds();
        pollfd channel = { hostEnd, POLLIN, 0 };
        const int ready = left <= 0 ? 0 : poll(&channel, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char said = 0;
        const ssize_t count = recv(hostEnd, &said, 1, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A hang-up, or the reporter's end: it is no use to wait longer.
        if (count <= 0 || said == word)
            return;
    }
}

} // namespace

bool ZBReporterChannel::create(int &hostEnd, int &reporterEnd)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    hostEnd = ends[0];
    reporterEnd = ends[1];
    return true;
}

void ZBReporterChannel::adopt(int hostEnd)
{
    static std::atomic<bool> exitHandlerRegistered { false };
    gHostPid = getpid();
    const int earlier = gHostEnd.exchange(hostEnd);
    if (earlier >= 0)
        close(earlier);
    if (!exitHandlerRegistered.exchange(true))
        std::atexit(tellExited);
}

void ZBReporterChannel::tellCrashed()
{
    tell(kCrashed);
}

void ZBReporterChannel::letReporterTakeThreads(int timeoutMs)
{
    const int descriptor = gHostEnd.load();
    if (descriptor < 0 || getpid() != gHostPid.load())
        return;
    awaitWord(descriptor, kThreadsTaken, timeoutMs);
}

void ZBReporterChannel::awaitWatchingReporter(int hostEnd, int timeoutMs)
{
    awaitWord(hostEnd, kWatching, timeoutMs);
}
