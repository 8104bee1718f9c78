#pragma once

#include <QString>

// What a crash report is grouped by: the signal and the top frames of the crashed thread, read from a crash log of
// the client library (symbolized or not). Frames are named by their function, without argument list, offset or
// address, so that two builds of the same code agree; a frame without a function name by its module and the offset
// within it. Two different faults in one function (another line, the same call path and signal) therefore share a
// group, as they do in the crash lists makers know. The client library's own frames, should a log show them, are
// left out: every crash passes through them.
class ZBCrashSignature
{
public:
    static constexpr int kFrameCount = 5;

    explicit ZBCrashSignature(const QString &crashLog);

    // "SIGSEGV | crashInParser | Document::load | main", or, for a log without a crashed thread's frames,
    // "SIGSEGV | no crashed thread in the log" (the signal "unknown signal" when the log names none).
    QString text() const { return mText; }
    // The group's name in addresses: the first 16 hexadecimal digits of the text's SHA-256.
    QString groupId() const;

private:
    QString mText;
};
