// Symbolizing a crash log of 64 frames over eight modules whose debug files lie in a local .build-id folder: the
// symbolizer, one run for the whole log, against the best a script does with eu-addr2line, one run per module
// with all of its addresses. Median of nine runs each; the ratio and each side's peak memory are printed.

#include "ZBDebugFileFinder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so that each measured child gets the benchmark's own environment,
// including the removal of DEBUGINFOD_URLS that main makes first.
extern char **environ;

namespace {

// Odd, so the median is a real run: nine sorted times give index 9 / 2 = 4, the fifth of nine.
constexpr int kRuns = 9;
// functionOffsets keeps at most this many, main rejects a module with fewer, and crashLog takes
// one per round, so eight modules give 8 × 8 = 64 frames.
constexpr int kFramesPerModule = 8;
// Inside each function, past its first instruction.
constexpr quint64 kIntoFunction = 4;

// A module's debug file is `path` + ".debug"; `buildId` names its copy under .build-id, and
// `offsets` are file-relative addresses inside its stage functions.
struct Module
{
    QString path;
    QString buildId;
    QList<quint64> offsets;
};

// `succeeded` stays false unless the child was spawned, reaped and exited with 0; `milliseconds`
// is filled in even then.
struct Measurement
{
    double milliseconds = 0;
    long peakKilobytes = 0;
    bool succeeded = false;
};

// One run of a program with its output to /dev/null: wall time and peak resident memory (from wait4, so only
// this child's own).
Measurement measure(const QStringList &command)
{
    // The byte arrays are kept alive here so that the char pointers in argv stay valid until
    // posix_spawn has run.
    std::vector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes nowhere, so neither side's time includes writing to a terminal or pipe; standard
    // error is still inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Measurement result;
    // The clock spans spawn, exec and wait4, so each side pays its process start-up: the
    // symbolizer once per run, the baseline once per module.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // posix_spawn does no PATH search, so the command's first entry must be the program's path.
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage {};
        if (wait4(child, &status, 0, &usage) == child) {
            result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            // On Linux ru_maxrss is in kilobytes.
            result.peakKilobytes = usage.ru_maxrss;
        }
    }
    result.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Takes its own copy to sort; with an even count it would return the upper of the two middle
// values.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The module's exported "stage" functions, from the symbol table its debug file keeps.
QList<quint64> functionOffsets(const QString &debugFile)
{
    QProcess nm;
    // nm prints "address type name"; only three-field lines of global text symbols ("T") whose
    // name contains "stage" are kept, in nm's order.
    nm.start(QStringLiteral(NM_PATH), { QStringLiteral("--defined-only"), debugFile });
    nm.waitForFinished();
    QList<quint64> offsets;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[1] == "T" && fields[2].contains("stage"))
            offsets.append(fields[0].toULongLong(nullptr, 16) + kIntoFunction);
    }
    // Eight offsets at most; a module with more stage symbols keeps the first eight listed.
    return offsets.mid(0, kFramesPerModule);
}

QByteArray crashLog(const QList<Module> &modules)
{
    QByteArray log = "Process:         bench-host [4242]\nPath:            /opt/bench/bench-host\n\n"
                     "Thread 4242 Crashed:\n";
    int frame = 0;
    // Frames interleave the modules: round 0 gives frame 0 from module 0, frame 1 from module 1,
    // and so on, so neighbouring frames never share a module.
    for (int round = 0; round < kFramesPerModule; ++round) {
        for (const Module &module : modules) {
            const QByteArray name = QFile::encodeName(QFileInfo(module.path).fileName());
            // Every module is given the base 0x7f0000000000 in Binary Images, so an offset 0x1134
            // appears as 0x00007f0000001134 and subtracting the base gives the offset back.
            log += QStringLiteral("#%1").arg(frame++).leftJustified(5).toLatin1() + "0x"
                + QByteArray::number(0x7f0000000000ULL + module.offsets.at(round), 16).rightJustified(16, '0') + " ("
                + name + " + 0x" + QByteArray::number(module.offsets.at(round), 16) + ")\n";
        }
    }
    log += "\nBinary Images:\n";
    for (const Module &module : modules)
        log += "7f0000000000-7f0000010000 r-xp 00001000 " + module.buildId.toLatin1() + ' '
            + QFile::encodeName(module.path) + '\n';
    return log;
}

} // namespace

int main()
{
    // Local debug files only: no debuginfod server is asked for the modules.
    unsetenv("DEBUGINFOD_URLS");
    // Removed with everything in it when main returns, on the early returns too.
    QTemporaryDir root;
    QList<Module> modules;
    for (const QString &path : QStringLiteral(MODULE_PATHS).split(QLatin1Char(':'))) {
        Module module { path, ZBDebugFileFinder::buildIdOfFile(path),
            functionOffsets(path + QStringLiteral(".debug")) };
        const QString target
            = root.filePath(QStringLiteral(".build-id/%1/%2.debug").arg(module.buildId.left(2), module.buildId.mid(2)));
        // Any module that cannot be prepared stops the whole benchmark, so both sides always see
        // all eight.
        if (module.buildId.isEmpty() || module.offsets.size() != kFramesPerModule
            || !QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path + QStringLiteral(".debug"), target)) {
            std::fprintf(stderr, "Cannot prepare the module %s\n", qPrintable(path));
            return 1;
        }
        modules.append(module);
    }
    const QString logPath = root.filePath(QStringLiteral("bench.crash"));
    QFile log(logPath);
    if (!log.open(QIODevice::WriteOnly) || log.write(crashLog(modules)) < 0)
        return 1;
    log.close();

    // Both sides must do the whole work: every frame resolved to a source line.
    QProcess check;
    check.start(QStringLiteral(SYMBOLICATE_PATH), { QStringLiteral("--debug-dir"), root.path(), logPath });
    check.waitForFinished();
    qsizetype resolved = 0;
    for (const QByteArray &line : check.readAllStandardOutput().split('\n'))
        resolved += line.startsWith('#') && line.contains(".cpp:") ? 1 : 0;
    // Eight modules need at least 64 lines that start with '#' and name a .cpp line.
    if (resolved < kFramesPerModule * modules.size()) {
        std::fprintf(stderr, "Only %lld of the frames were resolved\n", static_cast<long long>(resolved));
        return 1;
    }

    QList<double> ours;
    QList<double> baseline;
    long oursPeak = 0;
    long baselinePeak = 0;
    // Both sides are measured within each run, so drift over the runs touches both alike.
    for (int run = 0; run < kRuns; ++run) {
        const Measurement symbolized
            = measure({ QStringLiteral(SYMBOLICATE_PATH), QStringLiteral("--debug-dir"), root.path(), logPath });
        if (!symbolized.succeeded)
            return 1;
        ours.append(symbolized.milliseconds);
        oursPeak = std::max(oursPeak, symbolized.peakKilobytes);

        // The baseline's time for a run is the sum of its per-module runs, as a script running
        // them one after another would take.
        double scripted = 0;
        for (const Module &module : modules) {
            // eu-addr2line reads the debug file directly with -e, so it needs no .build-id folder;
            // -f, -i and -C ask for function names, inlined frames and demangling.
            QStringList command { QStringLiteral(EU_ADDR2LINE_PATH), QStringLiteral("-f"), QStringLiteral("-i"),
                QStringLiteral("-C"), QStringLiteral("-e"), module.path + QStringLiteral(".debug") };
            for (const quint64 offset : module.offsets)
                command.append(QStringLiteral("0x%1").arg(offset, 0, 16));
            const Measurement addr2line = measure(command);
            if (!addr2line.succeeded)
                return 1;
            scripted += addr2line.milliseconds;
            // The baseline's peak is the largest single process, not a sum over modules.
            baselinePeak = std::max(baselinePeak, addr2line.peakKilobytes);
        }
        baseline.append(scripted);
    }
    const double oursMedian = median(ours);
    const double baselineMedian = median(baseline);
    std::printf("symbolize 64 frames over 8 modules: crash-report-symbolicate %.1f ms, eu-addr2line per module "
                "%.1f ms (median of %d)\n",
        oursMedian, baselineMedian, kRuns);
    // Below 1 the symbolizer is faster than the per-module eu-addr2line runs.
    std::printf("ratio (ours / eu-addr2line): %.2f\n", oursMedian / baselineMedian);
    std::printf(
        "peak memory: crash-report-symbolicate %ld KiB, largest eu-addr2line run %ld KiB\n", oursPeak, baselinePeak);
    return 0;
}
