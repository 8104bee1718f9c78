#include "ZBHostChannel.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The client's words, one byte each; the last one counts (a crash during exit outweighs the exit).
constexpr char kExited = 'E';
constexpr char kCrashed = 'C';
constexpr int kReadSize = 64;
// The reporter's one word, the other way.
constexpr char kWatching = 'W';

} // namespace

ZBHostChannel::ZBHostChannel(int descriptor)
{
    struct stat status = {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
        return;
    mDescriptor = descriptor;
    // Not for the notice process this executable starts.
    ::fcntl(mDescriptor, F_SETFD, FD_CLOEXEC);
}

ZBHostChannel::~ZBHostChannel()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
}

void ZBHostChannel::tellWatching()
{
    if (mDescriptor >= 0)
        ::send(mDescriptor, &kWatching, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ZBHostChannel::HostEnd ZBHostChannel::hostEnd()
{
    HostEnd said = HostEnd::Unknown;
    char bytes[kReadSize];
    for (;;) {
        const ssize_t count = mDescriptor < 0 ? 0 : ::recv(mDescriptor, bytes, sizeof bytes, MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return said;
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == kExited)
                said = HostEnd::Exited;
            else if (bytes[i] == kCrashed)
                said = HostEnd::Crashed;
        }
    }
}
