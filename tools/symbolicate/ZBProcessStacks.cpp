#include "ZBProcessStacks.h"

#include "ZBModuleDebugInfo.h"

#include <QFileInfo>
#include <QHash>

#include <elfutils/libdwfl.h>

#include <cstring>
#include <memory>

namespace {

// Unwinding needs only the tables the modules carry for exceptions; looking for debug files (or fetching them from
// a debuginfod server) would keep the crashed process waiting.
int findNoDebugFile(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *, GElf_Word, char **)
{
    return -1;
}

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = findNoDebugFile,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

QString lastError()
{
    return QString::fromUtf8(dwfl_errmsg(-1));
}

int collectFrame(Dwfl_Frame *state, void *argument)
{
    auto &thread = *static_cast<ZBProcessStacks::Thread *>(argument);
    Dwarf_Addr address = 0;
    bool isActivation = false;
    if (!dwfl_frame_pc(state, &address, &isActivation))
        return DWARF_CB_ABORT;
    ZBProcessStacks::Frame frame;
    frame.address = address;
    frame.isReturnAddress = !isActivation;
    // A call that does not return can be its function's last instruction: its return address lies past the end.
    const Dwarf_Addr lookup = frame.isReturnAddress && address > 0 ? address - 1 : address;
    if (Dwfl_Module *module = dwfl_addrmodule(dwfl_thread_dwfl(dwfl_frame_thread(state)), lookup)) {
        Dwarf_Addr start = 0;
        if (const char *path = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            frame.modulePath = QString::fromUtf8(path);
            frame.moduleOffset = address - start;
        }
    }
    thread.frames.append(frame);
    return thread.frames.size() < ZBProcessStacks::kMaximumFrames ? DWARF_CB_OK : DWARF_CB_ABORT;
}

struct Collection
{
    QList<ZBProcessStacks::Thread> threads;
    QString firstError;
};

// A stack that cannot be unwound to its end keeps the frames found; a thread that cannot be attached has none.
int collectThread(Dwfl_Thread *thread, void *argument)
{
    auto &collection = *static_cast<Collection *>(argument);
    ZBProcessStacks::Thread taken;
    taken.id = dwfl_thread_tid(thread);
    if (dwfl_thread_getframes(thread, collectFrame, &taken) != 0 && taken.frames.isEmpty()
        && collection.firstError.isEmpty())
        collection.firstError = lastError();
    collection.threads.append(taken);
    return DWARF_CB_OK;
}

bool anyFrames(const QList<ZBProcessStacks::Thread> &threads)
{
    for (const ZBProcessStacks::Thread &thread : threads) {
        if (!thread.frames.isEmpty())
            return true;
    }
    return false;
}

class FrameNamer
{
public:
    QString nameOf(const ZBProcessStacks::Frame &frame)
    {
        const ZBModuleDebugInfo *module = debugInfo(frame.modulePath);
        if (!module)
            return {};
        const QList<ZBSourceLocation> locations = module->locationsAt(frame.moduleOffset, frame.isReturnAddress);
        return locations.isEmpty() ? QString() : locations.first().function;
    }

private:
    const ZBModuleDebugInfo *debugInfo(const QString &path)
    {
        auto known = mModules.constFind(path);
        if (known != mModules.constEnd())
            return known->get();
        std::shared_ptr<ZBModuleDebugInfo> opened = ZBModuleDebugInfo::open(path, QFileInfo(path).fileName());
        mModules.insert(path, opened);
        return opened.get();
    }

    // By path; null for a file that could not be read, so that it is not tried twice.
    QHash<QString, std::shared_ptr<ZBModuleDebugInfo>> mModules;
};

// As the client writes its frames: "#3   0x000055d0c0de1234 name (host + 0x1234)".
QString frameLine(int index, const ZBProcessStacks::Frame &frame, const QString &name)
{
    QString line = QStringLiteral("#%1").arg(index).leftJustified(5, QLatin1Char(' '));
    line += QStringLiteral("0x%1 ").arg(frame.address, 16, 16, QLatin1Char('0'));
    if (frame.modulePath.isEmpty())
        return line + QStringLiteral("???\n");
    if (!name.isEmpty())
        line += name + QLatin1Char(' ');
    return line
        + QStringLiteral("(%1 + 0x%2)\n").arg(QFileInfo(frame.modulePath).fileName()).arg(frame.moduleOffset, 0, 16);
}

} // namespace

std::optional<QList<ZBProcessStacks::Thread>> ZBProcessStacks::take(qint64 processId, QString &error)
{
    const std::unique_ptr<Dwfl, void (*)(Dwfl *)> session(dwfl_begin(&kCallbacks), &dwfl_end);
    if (!session) {
        error = lastError();
        return std::nullopt;
    }
    const pid_t process = static_cast<pid_t>(processId);
    dwfl_report_begin(session.get());
    const int reported = dwfl_linux_proc_report(session.get(), process);
    dwfl_report_end(session.get(), nullptr, nullptr);
    if (reported != 0) {
        error = reported > 0 ? QString::fromLocal8Bit(std::strerror(reported)) : lastError();
        return std::nullopt;
    }
    const int attached = dwfl_linux_proc_attach(session.get(), process, false);
    if (attached != 0) {
        error = attached > 0 ? QString::fromLocal8Bit(std::strerror(attached)) : lastError();
        return std::nullopt;
    }
    Collection collection;
    dwfl_getthreads(session.get(), collectThread, &collection);
    if (!anyFrames(collection.threads)) {
        error = collection.firstError.isEmpty() ? lastError() : collection.firstError;
        return std::nullopt;
    }
    // The session's end lets every thread go; naming the frames waits until then.
    return collection.threads;
}

QString ZBProcessStacks::sections(const QList<Thread> &threads)
{
    FrameNamer namer;
    QString text;
    for (const Thread &thread : threads) {
        text += QStringLiteral("Thread %1:\n").arg(thread.id);
        for (qsizetype i = 0; i < thread.frames.size(); ++i)
            text += frameLine(int(i), thread.frames[i], namer.nameOf(thread.frames[i]));
        if (thread.frames.size() == kMaximumFrames)
            text += QStringLiteral("(further frames left out)\n");
        text += QLatin1Char('\n');
    }
    return text;
}
