#pragma once

// The host's end of a socket whose other end its reporter holds: the host says on it how it ended, so that a
// normal exit brings no report. A host that dies without a word (SIGKILL) leaves the reporter to treat the end as a
// crash, as it would without the channel.
class ZBReporterChannel
{
public:
    // The descriptor number the reporter finds its end under.
    static constexpr int kReporterDescriptor = 3;

    // Makes a new pair; false when the system refuses one. `reporterEnd` is for the launcher to hand on and close.
    static bool create(int &hostEnd, int &reporterEnd);
    // Makes `hostEnd` the process's channel (closing any earlier one) and says "exited" on it when the process
    // ends through exit() or a return from main.
    static void adopt(int hostEnd);
    // Says "crashed" on the channel, which outweighs an "exited" said before. Async-signal-safe.
    static void tellCrashed();
    // Lets the reporter take every thread's stack from outside while the crashed process still stands, and waits, at
    // most `timeoutMs`, for it to say it is done or to go away. Without a reporter it returns at once; a reporter
    // that cannot attach says it is done all the same. Async-signal-safe.
    static void letReporterTakeThreads(int timeoutMs);
    // Waits, at most `timeoutMs`, until the reporter says it watches the host, or has ended. A crash right after the
    // start is then seen as early as any later one; a reporter slower than that still reports it, only later.
    static void awaitWatchingReporter(int hostEnd, int timeoutMs);
};
