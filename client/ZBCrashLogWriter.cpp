#include "ZBCrashLogWriter.h"

#include "ZBElfSymbolReader.h"
#include "ZBMappedBuildId.h"
#include "ZBSignalSafeText.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace {

constexpr size_t kOutputBufferSize = 8192;
constexpr size_t kMapsChunkSize = 16384;
// A line of /proc/self/maps: addresses, permissions, offset, device, inode and a path of up to PATH_MAX.
constexpr size_t kMapsLineSize = 4096 + 128;
constexpr int kSecondsPerDay = 86400;
// Mangled C++ names run long; what is cut off still says which function it is.
constexpr size_t kFileSymbolNameCapacity = 256;
// Stands for the build ID of a module that has none.
constexpr char kNoBuildId[] = "no-build-id";
constexpr char kHexDigits[] = "0123456789abcdef";

char gOutputBuffer[kOutputBufferSize];
char gMapsChunk[kMapsChunkSize];
char gMapsLine[kMapsLineSize];
uintptr_t gFrames[ZBCrashLogWriter::kMaximumFrames];

struct Named
{
    int value;
    const char *name;
    const char *meaning;
};

constexpr Named kSignals[] = {
    { SIGSEGV, "SIGSEGV", "Segmentation fault" },
    { SIGBUS, "SIGBUS", "Bus error" },
    { SIGILL, "SIGILL", "Illegal instruction" },
    { SIGFPE, "SIGFPE", "Floating-point exception" },
    { SIGABRT, "SIGABRT", "Aborted" },
    { SIGTRAP, "SIGTRAP", "Trace or breakpoint trap" },
};

// Codes that any signal may carry: who sent it.
constexpr Named kSenderCodes[] = {
    { SI_USER, "SI_USER", "sent by kill" },
    { SI_KERNEL, "SI_KERNEL", "sent by the kernel" },
    { SI_QUEUE, "SI_QUEUE", "sent by sigqueue" },
    { SI_TKILL, "SI_TKILL", "sent by tkill or raise" },
};

struct SignalCode
{
    int signalNumber;
    Named code;
};

constexpr SignalCode kFaultCodes[] = {
    { SIGSEGV, { SEGV_MAPERR, "SEGV_MAPERR", "address not mapped to object" } },
    { SIGSEGV, { SEGV_ACCERR, "SEGV_ACCERR", "invalid permissions for mapped object" } },
    { SIGSEGV, { SEGV_BNDERR, "SEGV_BNDERR", "failed address bound checks" } },
    { SIGSEGV, { SEGV_PKUERR, "SEGV_PKUERR", "access denied by memory protection keys" } },
    { SIGBUS, { BUS_ADRALN, "BUS_ADRALN", "invalid address alignment" } },
    { SIGBUS, { BUS_ADRERR, "BUS_ADRERR", "nonexistent physical address" } },
    { SIGBUS, { BUS_OBJERR, "BUS_OBJERR", "object-specific hardware error" } },
    { SIGBUS, { BUS_MCEERR_AR, "BUS_MCEERR_AR", "hardware memory error consumed" } },
    { SIGBUS, { BUS_MCEERR_AO, "BUS_MCEERR_AO", "hardware memory error detected" } },
    { SIGILL, { ILL_ILLOPC, "ILL_ILLOPC", "illegal opcode" } },
    { SIGILL, { ILL_ILLOPN, "ILL_ILLOPN", "illegal operand" } },
    { SIGILL, { ILL_ILLADR, "ILL_ILLADR", "illegal addressing mode" } },
    { SIGILL, { ILL_ILLTRP, "ILL_ILLTRP", "illegal trap" } },
    { SIGILL, { ILL_PRVOPC, "ILL_PRVOPC", "privileged opcode" } },
    { SIGILL, { ILL_PRVREG, "ILL_PRVREG", "privileged register" } },
    { SIGILL, { ILL_COPROC, "ILL_COPROC", "coprocessor error" } },
    { SIGILL, { ILL_BADSTK, "ILL_BADSTK", "internal stack error" } },
    { SIGFPE, { FPE_INTDIV, "FPE_INTDIV", "integer divide by zero" } },
    { SIGFPE, { FPE_INTOVF, "FPE_INTOVF", "integer overflow" } },
    { SIGFPE, { FPE_FLTDIV, "FPE_FLTDIV", "floating-point divide by zero" } },
    { SIGFPE, { FPE_FLTOVF, "FPE_FLTOVF", "floating-point overflow" } },
    { SIGFPE, { FPE_FLTUND, "FPE_FLTUND", "floating-point underflow" } },
    { SIGFPE, { FPE_FLTRES, "FPE_FLTRES", "floating-point inexact result" } },
    { SIGFPE, { FPE_FLTINV, "FPE_FLTINV", "floating-point invalid operation" } },
    { SIGFPE, { FPE_FLTSUB, "FPE_FLTSUB", "subscript out of range" } },
    { SIGTRAP, { TRAP_BRKPT, "TRAP_BRKPT", "process breakpoint" } },
    { SIGTRAP, { TRAP_TRACE, "TRAP_TRACE", "process trace trap" } },
    { SIGTRAP, { TRAP_BRANCH, "TRAP_BRANCH", "process taken branch trap" } },
    { SIGTRAP, { TRAP_HWBKPT, "TRAP_HWBKPT", "hardware breakpoint or watchpoint" } },
};

const Named *signalNamed(int signalNumber)
{
    for (const Named &candidate : kSignals) {
        if (candidate.value == signalNumber)
            return &candidate;
    }
    return nullptr;
}

const Named *codeNamed(int signalNumber, int code)
{
    for (const Named &candidate : kSenderCodes) {
        if (candidate.value == code)
            return &candidate;
    }
    for (const SignalCode &candidate : kFaultCodes) {
        if (candidate.signalNumber == signalNumber && candidate.code.value == code)
            return &candidate.code;
    }
    return nullptr;
}

// Kernel-generated codes are positive; a signal sent by a process carries its sender instead of an address.
bool sentByProcess(const siginfo_t &info)
{
    return info.si_code <= 0;
}

uintptr_t instructionPointer(const void *context)
{
    if (!context)
        return 0;
    const auto &machine = static_cast<const ucontext_t *>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(machine.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(machine.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(machine.pc);
#else
    (void)machine;
    return 0;
#endif
}

const char *lastPathComponent(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct CivilTime
{
    int64_t year;
    int month, day, hour, minute, second, millisecond;
};

// Calendar fields without localtime_r, which takes locks and may read the time zone files: the proleptic
// Gregorian calendar counted from days since 1970-01-01 (H. Hinnant's civil_from_days).
CivilTime civilTime(const timespec &time, long utcOffsetSeconds)
{
    const int64_t seconds = static_cast<int64_t>(time.tv_sec) + utcOffsetSeconds;
    int64_t days = seconds / kSecondsPerDay;
    int64_t secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilTime civil {};
    civil.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    civil.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    civil.year = yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<int>(secondOfDay / 3600);
    civil.minute = static_cast<int>(secondOfDay / 60 % 60);
    civil.second = static_cast<int>(secondOfDay % 60);
    civil.millisecond = static_cast<int>(time.tv_nsec / 1000000);
    return civil;
}

void appendField(ZBSignalSafeText &out, const char *label)
{
    constexpr size_t kLabelWidth = 17;
    out.appendPadded(label, kLabelWidth);
}

void appendDateTime(ZBSignalSafeText &out, const timespec &time, long utcOffsetSeconds)
{
    const CivilTime civil = civilTime(time, utcOffsetSeconds);
    out.appendDecimal(civil.year, 4).append("-").appendDecimal(civil.month, 2).append("-");
    out.appendDecimal(civil.day, 2).append(" ").appendDecimal(civil.hour, 2).append(":");
    out.appendDecimal(civil.minute, 2).append(":").appendDecimal(civil.second, 2).append(".");
    out.appendDecimal(civil.millisecond, 3).append(utcOffsetSeconds < 0 ? " -" : " +");
    const long offsetMinutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    out.appendDecimal(offsetMinutes / 60, 2).appendDecimal(offsetMinutes % 60, 2);
}

void appendProcess(ZBSignalSafeText &out, const ZBCrashedProcess &process, const timespec &time)
{
    appendField(out, "Process:");
    out.appendUtf8(process.executableName).append(" [").appendDecimal(getpid()).append("]\n");
    appendField(out, "Path:");
    out.appendUtf8(process.executablePath).append("\n");
    appendField(out, "Identifier:");
    out.appendUtf8(process.identifier).append("\n");
    appendField(out, "Version:");
    out.appendUtf8(process.version).append("\n");
    appendField(out, "Parent Process:");
    out.appendDecimal(getppid()).append("\n");
    appendField(out, "Date/Time:");
    appendDateTime(out, time, process.utcOffsetSeconds);
    out.append("\n");
    utsname system {};
    if (uname(&system) == 0) {
        appendField(out, "OS Version:");
        out.appendUtf8(system.sysname).append(" ").appendUtf8(system.release).append(" ");
        out.appendUtf8(system.version).append(" (").appendUtf8(system.machine).append(")\n");
        appendField(out, "Host Name:");
        out.appendUtf8(system.nodename).append("\n");
    }
    appendField(out, "Crashed Thread:");
    out.appendDecimal(gettid()).append("\n\n");
}

void appendSignal(ZBSignalSafeText &out, const siginfo_t &info, const void *context)
{
    const Named *signalName = signalNamed(info.si_signo);
    appendField(out, "Signal:");
    out.append(signalName ? signalName->name : "signal").append(" (").appendDecimal(info.si_signo).append(")");
    if (signalName)
        out.append(", ").append(signalName->meaning);
    out.append("\n");
    const Named *codeName = codeNamed(info.si_signo, info.si_code);
    appendField(out, "Signal Code:");
    out.append(codeName ? codeName->name : "code").append(" (").appendDecimal(info.si_code).append(")");
    if (codeName)
        out.append(", ").append(codeName->meaning);
    out.append("\n");
    if (sentByProcess(info)) {
        appendField(out, "Sent By:");
        out.append("pid ").appendDecimal(info.si_pid).append(", uid ").appendDecimal(info.si_uid).append("\n");
    } else {
        appendField(out, "Fault Address:");
        out.appendHex(reinterpret_cast<uintptr_t>(info.si_addr), 16).append("\n");
    }
    appendField(out, "Instruction:");
    out.appendHex(instructionPointer(context), 16).append("\n\n");
}

// The frames from the one that was interrupted on: the unwinder starts inside this handler, and the interrupted
// frame's address is the instruction pointer the kernel saved. When the unwinder did not get past the signal
// frame, every frame is shown.
int firstInterruptedFrame(int frameCount, uintptr_t interrupted)
{
    for (int i = 0; i < frameCount; ++i) {
        if (gFrames[i] == interrupted)
            return i;
    }
    return 0;
}

struct FrameCollection
{
    int count = 0;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context *unwinding, void *argument)
{
    auto &collection = *static_cast<FrameCollection *>(argument);
    const uintptr_t address = _Unwind_GetIP(unwinding);
    if (address == 0 || collection.count == ZBCrashLogWriter::kMaximumFrames)
        return _URC_END_OF_STACK;
    gFrames[collection.count++] = address;
    return _URC_NO_REASON;
}

// libgcc's unwinder walks through the signal frame into the interrupted code with the unwinding tables every
// module carries, so frames without frame pointers are found too. It allocates nothing, and it finds each frame's
// table through glibc's _dl_find_object, which takes no lock. It is called directly rather than through glibc's
// backtrace(), which loads it on first use with dlopen, and so with malloc.
int collectFrames()
{
    FrameCollection collection;
    _Unwind_Backtrace(collectFrame, &collection);
    return collection.count;
}

// What is known of a frame's code: its module and the function around it.
struct FrameSymbol
{
    uintptr_t lookup = 0;
    bool inModule = false;
    const char *moduleName = nullptr;
    uintptr_t moduleBase = 0;
    const link_map *module = nullptr;
    const char *function = nullptr;
    uintptr_t functionStart = 0;
    bool askedFile = false;
};

FrameSymbol gFrameSymbols[ZBCrashLogWriter::kMaximumFrames];
char gFileSymbolNames[ZBCrashLogWriter::kMaximumFrames][kFileSymbolNameCapacity];
ZBElfSymbolReader::Query gFileQueries[ZBCrashLogWriter::kMaximumFrames];
int gFileQueryFrames[ZBCrashLogWriter::kMaximumFrames];

// The module and exported function of each frame. A return address may lie just past its call's function (a call
// to a function that does not return is often the last instruction), so it is looked up one byte back.
//
// dladdr1() is not on POSIX's list of async-signal-safe functions. glibc's backtrace_symbols_fd(), which its
// manual marks AS-Safe, rests on the same lookup; it allocates nothing and reads the loaded modules' symbol
// tables in place, taking only the dynamic loader's recursive lock. That lock can only be held against us by
// another thread inside dlopen or dlclose, which then finishes and lets us go on.
void lookUpExportedSymbols(const ZBCrashedProcess &process, int first, int count, uintptr_t interrupted)
{
    for (int i = first; i < count; ++i) {
        FrameSymbol &frame = gFrameSymbols[i];
        frame = FrameSymbol {};
        const uintptr_t address = gFrames[i];
        frame.lookup = address != interrupted && address > 0 ? address - 1 : address;
        Dl_info symbol {};
        void *module = nullptr;
        if (dladdr1(reinterpret_cast<void *>(frame.lookup), &symbol, &module, RTLD_DL_LINKMAP) == 0
            || !symbol.dli_fbase)
            continue;
        frame.inModule = true;
        frame.moduleBase = reinterpret_cast<uintptr_t>(symbol.dli_fbase);
        frame.module = static_cast<const link_map *>(module);
        const bool named = symbol.dli_fname && *symbol.dli_fname;
        frame.moduleName = named ? lastPathComponent(symbol.dli_fname) : process.executableName;
        if (symbol.dli_sname && symbol.dli_saddr) {
            frame.function = symbol.dli_sname;
            frame.functionStart = reinterpret_cast<uintptr_t>(symbol.dli_saddr);
        }
    }
}

// Functions that are not exported, from the symbol tables in the modules' files: one pass over each module's
// table answers all of its frames.
void lookUpFileSymbols(const ZBCrashedProcess &process, int first, int count)
{
    for (int i = first; i < count; ++i) {
        const FrameSymbol &start = gFrameSymbols[i];
        if (!start.module || start.function || start.askedFile)
            continue;
        const link_map *module = start.module;
        int queries = 0;
        for (int j = i; j < count; ++j) {
            FrameSymbol &frame = gFrameSymbols[j];
            if (frame.module != module || frame.function || frame.askedFile)
                continue;
            frame.askedFile = true;
            gFileQueries[queries] = { frame.lookup - module->l_addr, gFileSymbolNames[j], kFileSymbolNameCapacity };
            gFileQueryFrames[queries++] = j;
        }
        const char *path = module->l_name && module->l_name[0] ? module->l_name : process.executablePath;
        ZBElfSymbolReader::resolve(path, gFileQueries, queries);
        for (int query = 0; query < queries; ++query) {
            if (!gFileQueries[query].found)
                continue;
            FrameSymbol &frame = gFrameSymbols[gFileQueryFrames[query]];
            frame.function = gFileSymbolNames[gFileQueryFrames[query]];
            frame.functionStart = gFileQueries[query].symbolStart + module->l_addr;
        }
    }
}

// One frame: its address, the function containing it and the module-relative offset addr2line takes.
void appendFrame(ZBSignalSafeText &out, int index, uintptr_t address, const FrameSymbol &frame)
{
    out.append("#").appendDecimal(index);
    out.append(index < 10 ? "   " : index < 100 ? "  " : " ").appendHex(address, 16).append(" ");
    if (!frame.inModule) {
        out.append("???\n");
        return;
    }
    if (frame.function) {
        out.appendUtf8(frame.function).append(" + ");
        out.appendDecimal(static_cast<int64_t>(address - frame.functionStart)).append(" ");
    }
    out.append("(").appendUtf8(frame.moduleName).append(" + ").appendHex(address - frame.moduleBase).append(")\n");
}

void appendBacktrace(ZBSignalSafeText &out, const ZBCrashedProcess &process, const void *context)
{
    const int frameCount = collectFrames();
    const uintptr_t interrupted = instructionPointer(context);
    const int first = firstInterruptedFrame(frameCount, interrupted);
    lookUpExportedSymbols(process, first, frameCount, interrupted);
    lookUpFileSymbols(process, first, frameCount);
    out.append("Thread ").appendDecimal(gettid()).append(" Crashed:\n");
    for (int i = first; i < frameCount; ++i)
        appendFrame(out, i - first, gFrames[i], gFrameSymbols[i]);
    if (frameCount == ZBCrashLogWriter::kMaximumFrames)
        out.append("(further frames left out)\n");
    out.append("\n");
}

struct Register
{
    const char *name;
    uint64_t value;
};

constexpr int kMaximumRegisters = 40;
constexpr int kRegistersPerLine = 4;
constexpr size_t kRegisterNameWidth = 7;
Register gRegisters[kMaximumRegisters];

// The general-purpose registers as the kernel saved them when the signal came: those of the faulting instruction.
int savedRegisters(const void *context)
{
    const auto &machine = static_cast<const ucontext_t *>(context)->uc_mcontext;
    int count = 0;
#if defined(__x86_64__)
    struct Slot
    {
        int index;
        const char *name;
    };
    static constexpr Slot kSlots[] = { { REG_RAX, "rax" }, { REG_RBX, "rbx" }, { REG_RCX, "rcx" }, { REG_RDX, "rdx" },
        { REG_RDI, "rdi" }, { REG_RSI, "rsi" }, { REG_RBP, "rbp" }, { REG_RSP, "rsp" }, { REG_R8, "r8" },
        { REG_R9, "r9" }, { REG_R10, "r10" }, { REG_R11, "r11" }, { REG_R12, "r12" }, { REG_R13, "r13" },
        { REG_R14, "r14" }, { REG_R15, "r15" }, { REG_RIP, "rip" }, { REG_EFL, "rflags" }, { REG_CR2, "cr2" },
        { REG_ERR, "err" }, { REG_TRAPNO, "trapno" } };
    for (const Slot &slot : kSlots)
        gRegisters[count++] = { slot.name, static_cast<uint64_t>(machine.gregs[slot.index]) };
#elif defined(__aarch64__)
    static constexpr const char *kNames[]
        = { "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15", "x16",
              "x17", "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "fp", "lr" };
    for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); ++i)
        gRegisters[count++] = { kNames[i], machine.regs[i] };
    gRegisters[count++] = { "sp", machine.sp };
    gRegisters[count++] = { "pc", machine.pc };
    gRegisters[count++] = { "pstate", machine.pstate };
#else
    (void)machine;
#endif
    return count;
}

void appendRegisters(ZBSignalSafeText &out, const void *context)
{
    const int count = context ? savedRegisters(context) : 0;
    if (count == 0)
        return;
    out.append("Thread ").appendDecimal(gettid()).append(" Registers:\n");
    for (int i = 0; i < count; ++i) {
        out.appendPadded(gRegisters[i].name, kRegisterNameWidth).appendHex(gRegisters[i].value, 16);
        out.append((i + 1) % kRegistersPerLine == 0 || i + 1 == count ? "\n" : "  ");
    }
    out.append("\n");
}

uint64_t parsedHex(const char *text, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

// The mapping of a file's first bytes, where its ELF header lies; the module's code mappings follow it in
// /proc/self/maps. The file is told apart by its device and inode, which a path cannot do.
struct HeaderMapping
{
    ZBMappedBuildId::Mapping mapping;
    char device[32];
    uint64_t inode = 0;
    bool known = false;
};

HeaderMapping gHeaderMapping;
unsigned char gBuildId[ZBMappedBuildId::kMaximumBytes];

enum MapsField { Range, Permissions, Offset, Device, Inode, Path, MapsFieldCount };

struct MapsLine
{
    const char *fields[MapsFieldCount] = {};
    size_t lengths[MapsFieldCount] = {};

    bool readable() const { return lengths[Permissions] >= 1 && fields[Permissions][0] == 'r'; }
    bool executable() const { return lengths[Permissions] >= 3 && fields[Permissions][2] == 'x'; }
    uint64_t inode() const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < lengths[Inode] && fields[Inode][i] >= '0' && fields[Inode][i] <= '9'; ++i)
            value = value * 10 + static_cast<uint64_t>(fields[Inode][i] - '0');
        return value;
    }
    ZBMappedBuildId::Mapping mapping() const
    {
        const char *dash = static_cast<const char *>(std::memchr(fields[Range], '-', lengths[Range]));
        if (!dash)
            return {};
        const uintptr_t start = parsedHex(fields[Range], static_cast<size_t>(dash - fields[Range]));
        const uintptr_t end = parsedHex(dash + 1, lengths[Range] - static_cast<size_t>(dash + 1 - fields[Range]));
        return { start, end > start ? end - start : 0, parsedHex(fields[Offset], lengths[Offset]) };
    }
};

MapsLine splitMapsLine(char *line, size_t length)
{
    line[length] = '\0';
    MapsLine split;
    size_t position = 0;
    for (int field = Range; field < MapsFieldCount; ++field) {
        while (position < length && line[position] == ' ')
            ++position;
        split.fields[field] = line + position;
        const size_t start = position;
        // The path is the rest of the line: it may hold spaces.
        while (position < length && (field == Path || line[position] != ' '))
            ++position;
        split.lengths[field] = position - start;
    }
    return split;
}

void rememberHeaderMapping(const MapsLine &line)
{
    const ZBMappedBuildId::Mapping mapping = line.mapping();
    if (!line.readable() || mapping.fileOffset != 0 || line.lengths[Path] == 0
        || line.lengths[Device] >= sizeof gHeaderMapping.device)
        return;
    gHeaderMapping.mapping = mapping;
    std::memcpy(gHeaderMapping.device, line.fields[Device], line.lengths[Device]);
    gHeaderMapping.device[line.lengths[Device]] = '\0';
    gHeaderMapping.inode = line.inode();
    gHeaderMapping.known = true;
}

// The code mapping's module's build ID, from its header mapping and itself. A mapping of the file's start is its
// own header mapping (as the kernel's vDSO, which has no inode, always is).
size_t buildIdOf(const MapsLine &line)
{
    ZBMappedBuildId::Mapping mappings[2] = { line.mapping(), {} };
    int count = line.readable() ? 1 : 0;
    const bool sameFile = gHeaderMapping.known && gHeaderMapping.inode != 0 && gHeaderMapping.inode == line.inode()
        && std::strlen(gHeaderMapping.device) == line.lengths[Device]
        && std::memcmp(gHeaderMapping.device, line.fields[Device], line.lengths[Device]) == 0;
    if (sameFile)
        mappings[count++] = gHeaderMapping.mapping;
    return ZBMappedBuildId::read(mappings, count, gBuildId, sizeof gBuildId);
}

// A line of /proc/self/maps: "start-end perms offset device inode path". Only executable mappings are modules'
// code; their range and file offset turn an address into the module offset addr2line takes, and the build ID
// says which build of the module it was.
void appendModuleLine(ZBSignalSafeText &out, char *text, size_t length)
{
    const MapsLine line = splitMapsLine(text, length);
    rememberHeaderMapping(line);
    if (!line.executable() || line.lengths[Path] == 0)
        return;
    out.append(line.fields[Range], line.lengths[Range]).append(" ");
    out.append(line.fields[Permissions], line.lengths[Permissions]).append(" ");
    out.append(line.fields[Offset], line.lengths[Offset]).append(" ");
    const size_t buildIdLength = buildIdOf(line);
    if (buildIdLength == 0)
        out.append(kNoBuildId);
    for (size_t i = 0; i < buildIdLength; ++i) {
        const char digits[2] = { kHexDigits[gBuildId[i] >> 4], kHexDigits[gBuildId[i] & 0xF] };
        out.append(digits, sizeof digits);
    }
    out.append(" ").appendUtf8(line.fields[Path]).append("\n");
}

void appendModules(ZBSignalSafeText &out)
{
    out.append("Binary Images:\n");
    gHeaderMapping.known = false;
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        out.append("(/proc/self/maps unreadable: errno ").appendDecimal(errno).append(")\n");
        return;
    }
    size_t lineLength = 0;
    for (;;) {
        const ssize_t count = read(maps, gMapsChunk, sizeof gMapsChunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i) {
            if (gMapsChunk[i] != '\n') {
                if (lineLength + 1 < sizeof gMapsLine)
                    gMapsLine[lineLength++] = gMapsChunk[i];
                continue;
            }
            appendModuleLine(out, gMapsLine, lineLength);
            lineLength = 0;
        }
    }
    close(maps);
}

} // namespace

void ZBCrashLogWriter::write(
    int descriptor, const ZBCrashedProcess &process, const siginfo_t &info, const void *context, const timespec &time)
{
    ZBSignalSafeText out(gOutputBuffer, sizeof gOutputBuffer, descriptor);
    appendProcess(out, process, time);
    appendSignal(out, info, context);
    // Written before the stack is walked: a stack corrupted enough to fault the unwinder ends the process there,
    // and the log keeps what was known by then.
    out.flush();
    appendBacktrace(out, process, context);
    // After the frames, so that the crashing function is on the first screen of the report window.
    appendRegisters(out, context);
    out.flush();
    appendModules(out);
    out.flush();
}

void ZBCrashLogWriter::appendFileNameDate(ZBSignalSafeText &text, const timespec &time, long utcOffsetSeconds)
{
    const CivilTime civil = civilTime(time, utcOffsetSeconds);
    text.appendDecimal(civil.year, 4).append("-").appendDecimal(civil.month, 2).append("-");
    text.appendDecimal(civil.day, 2).append("-").appendDecimal(civil.hour, 2);
    text.appendDecimal(civil.minute, 2).appendDecimal(civil.second, 2);
}
