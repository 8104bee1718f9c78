#pragma once

#include <QList>
#include <QString>

#include <optional>

// The stacks of every thread of a live process, read from outside with ptrace(2) as a debugger reads them, so that
// a crash log shows what the other threads were doing: a deadlock or a crash caused elsewhere shows only there.
class ZBProcessStacks
{
public:
    struct Frame
    {
        quint64 address = 0;
        // Every frame but the innermost and those interrupted by a signal: its address lies after its call.
        bool isReturnAddress = false;
        QString modulePath; // empty when no module holds the address
        quint64 moduleOffset = 0; // from the module's first byte as mapped, as the crash log counts
    };

    struct Thread
    {
        qint64 id = 0;
        QList<Frame> frames;
    };

    // Enough for a deep recursion's top and for any ordinary call chain down from a thread's start.
    static constexpr int kMaximumFrames = 256;

    // Stops each thread only while its stack is read and lets the process go before returning. Nothing, with the
    // reason in `error`, when the process cannot be read or attached.
    static std::optional<QList<Thread>> take(qint64 processId, QString &error);

    // One "Thread N:" section per thread in the crash log's frame format, each frame named from its module's own
    // symbol tables and debug information where the file has them.
    static QString sections(const QList<Thread> &threads);
};
