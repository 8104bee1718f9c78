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

void ZBReporterChannel::awaitWatchingReporter(int hostEnd, int timeoutMs)
{
    const long long deadline = monotonicMilliseconds() + timeoutMs;
    for (;;) {
        const long long left = deadline - monotonicMilliseconds();
        pollfd channel = { hostEnd, POLLIN, 0 };
        const int ready = left <= 0 ? 0 : poll(&channel, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // The reporter's one word, or its end (hang-up): either way it is no use to wait longer.
        if (ready > 0 && (channel.revents & POLLIN)) {
            char watching = 0;
            recv(hostEnd, &watching, 1, MSG_DONTWAIT);
        }
        return;
    }
}
