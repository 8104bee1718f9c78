#pragma once

#include <memory>

// The reporter's end of the socket the host's client library hands it: after the host has ended, what the host
// said on it tells a normal exit from a crash. A reporter started without one cannot tell them apart.
class ZBHostChannel
{
public:
    enum class HostEnd {
        Unknown, // nothing was said: killed by a signal the client cannot catch, or no channel
        Exited, // exit() or a return from main
        Crashed,
    };

    // Takes the descriptor when it is a socket; any other descriptor is left alone and the channel stays closed.
    explicit ZBHostChannel(int descriptor);
    ~ZBHostChannel();
    ZBHostChannel(const ZBHostChannel &) = delete;
    ZBHostChannel &operator=(const ZBHostChannel &) = delete;

    bool isOpen() const { return mDescriptor >= 0; }
    // Tells the host's start call that its end is watched now, so that the host goes on.
    void tellWatching();
    // What the host said last; call once its process has ended, when everything it said is there to read.
    HostEnd hostEnd();

private:
    int mDescriptor = -1;
};
