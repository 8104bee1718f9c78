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
// The reporter's words, the other way.
constexpr char kWatching = 'W';
constexpr char kThreadsTaken = 'T';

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

void ZBHostChannel::tellThreadsTaken()
{
    if (mDescriptor >= 0)
        ::send(mDescriptor, &kThreadsTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ZBHostChannel::HostEnd ZBHostChannel::hostEnd()
{
    char bytes[kReadSize];
    for (;;) {
        const ssize_t count = mDescriptor < 0 ? 0 : ::recv(mDescriptor, bytes, sizeof bytes, MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            mHungUp = true;
        if (count <= 0)
            return mSaid;
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == kExited)
                mSaid = HostEnd::Exited;
            else if (bytes[i] == kCrashed)
                mSaid = HostEnd::Crashed;
        }
    }
}
