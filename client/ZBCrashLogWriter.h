#pragma once

#include <csignal>
#include <ctime>

class ZBSignalSafeText;

// What the log says about the process, prepared when the handler is installed.
struct ZBCrashedProcess
{
    const char *executablePath;
    const char *executableName;
    // The host's own words for its build and for itself; "unknown" when it gave none.
    const char *version;
    const char *identifier;
    // Local time's offset from UTC when the handler was installed; the log states it beside every time.
    long utcOffsetSeconds;
};

// Writes the text of one crash log: the process, the signal, the crashing thread's frames and the loaded modules.
// Runs inside the fatal signal's handler, so it only makes async-signal-safe calls and keeps its buffers static:
// one crash is written at a time.
class ZBCrashLogWriter
{
public:
    // Enough for a deep recursion's top and for any ordinary call chain down from main.
    static constexpr int kMaximumFrames = 256;

    static void write(int descriptor, const ZBCrashedProcess &process, const siginfo_t &info, const void *context,
        const timespec &time);
    // The date and time part of the log's file name: "2026-12-16-082546".
    static void appendFileNameDate(ZBSignalSafeText &text, const timespec &time, long utcOffsetSeconds);
};
