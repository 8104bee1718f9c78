// The crash signature's cost per report, against a SHA-256 of the same crash log (what any store spends to name a
// log at all), on a log of the client library's size and shape. Prints the medians of 5 runs and their ratio.

#include "ZBCrashSignature.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Each run times 20,000 reports in a row, and the time per report is the run's elapsed time
// divided by kReports.
constexpr int kReports = 20000;
constexpr int kRuns = 5;
constexpr int kFrames = 40;
constexpr int kModules = 60;

QString crashLog()
{
    QString log = QStringLiteral("Process:         editor [4242]\nPath:            /usr/bin/editor\n"
                                 "Signal:          SIGSEGV (11), Segmentation fault\n"
                                 "Signal Code:     SEGV_MAPERR (1), address not mapped to object\n\n"
                                 "Thread 4242 Crashed:\n");
    for (int frame = 0; frame < kFrames; ++frame) {
        // The second argument is frame * 16 + 4096 in hex, padded to four digits: frame 0 gives
        // 1000 and frame 1 gives 1010, used in both the address and the offset.
        log += QStringLiteral("#%1   0x000055d80b37%2 _ZN14EditorDocument15layoutParagraphEi + %3 (editor + 0x2%2)\n")
                   .arg(frame)
                   .arg(frame * 16 + 4096, 4, 16, QLatin1Char('0'))
                   .arg(frame * 7);
    }
    log += QStringLiteral(
        "\nThread 4242 Registers:\n    rax 0000000000000000     rbx 00007ffd4c2b1e40\n\nBinary Images:\n");
    for (int module = 0; module < kModules; ++module) {
        // The module number is padded to four decimal digits, so module 7 appears as 0007 in the
        // address range and the library name.
        log += QStringLiteral("7f19%1000-7f19%1fff r-xp 00026000 93ac61ec5a8eb1396f9fbd350e3169a558528a40 "
                              "/usr/lib/x86_64-linux-gnu/libmodule%1.so.6\n")
                   .arg(module, 4, 10, QLatin1Char('0'));
    }
    return log;
}

// Every call does the same work on the same log; the five per-report times are sorted and the
// middle one, at index 2, is returned.
double medianNanosecondsPerReport(const std::function<int()> &work)
{
    std::vector<double> runs;
    int sink = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int report = 0; report < kReports; ++report)
            sink += work();
        runs.push_back(double(timer.nsecsElapsed()) / kReports);
    }
    std::sort(runs.begin(), runs.end());
    // Keeps the work from being optimized away.
    if (sink == 42)
        std::puts("");
    return runs[runs.size() / 2];
}

} // namespace

int main()
{
    const QString log = crashLog();
    // The group id's length is returned so that the result feeds the sink.
    const double signature = medianNanosecondsPerReport([&log] { return int(ZBCrashSignature(log).groupId().size()); });
    const double digest = medianNanosecondsPerReport(
        [&log] { return int(QCryptographicHash::hash(log.toUtf8(), QCryptographicHash::Sha256).size()); });
    std::printf("crash log of %lld characters, %d frames; median of %d runs of %d reports\n",
        static_cast<long long>(log.size()), kFrames, kRuns, kReports);
    std::printf("signature and group id:           %8.1f us per report\n", signature / 1000);
    std::printf("baseline, SHA-256 of the log:     %8.1f us per report\n", digest / 1000);
    // A ratio above 1 means the signature costs more per report than hashing the whole log.
    std::printf("ratio (signature / SHA-256):      %8.2f\n", signature / digest);
    return 0;
}
