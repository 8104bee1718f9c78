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
    // To be told when the host says something, or hangs up.
    int descriptor() const { return mDescriptor; }
    // Tells the host's start call that its end is watched now, so that the host goes on.
    void tellWatching();
    // Tells a crashed host, which waits for it, that its threads' stacks are taken (or cannot be): it may die now.
    void tellThreadsTaken();
    // What the host has said last, reading what it said since the last call. Final once its process has ended,
    // when everything it said is there to read.
    HostEnd hostEnd();
    // True once the host's end of the channel is closed: nothing more will be said.
    bool hostHungUp() const { return mHungUp; }

private:
    int mDescriptor = -1;
    HostEnd mSaid = HostEnd::Unknown;
    bool mHungUp = false;
};
