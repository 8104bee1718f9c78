// One crash-log scan over a folder of 100,000 entries, 10,000 of them carrying
// the application's prefix, against find(1) doing the same listing and date
// test: find DIR -maxdepth 1 -name 'App_*' -newer REF.
#include "ZBBedrock.h"
#include "ZBCrashLogLocator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every tenth entry carries the prefix (100,000 / 10,000 = 10); nine measured runs give a median
// at index 4 after sorting.
constexpr int entryCount = 100'000;
constexpr int prefixedCount = 10'000;
constexpr int runs = 9;
const qint64 referenceSeconds = 1'780'000'000;

// Creates or empties the file, then sets both its access and modification times to the given
// second through the open descriptor; false when either the open or the dating fails.
bool touch(const QByteArray &path, qint64 seconds)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const struct timespec times[2] = { { time_t(seconds), 0 }, { time_t(seconds), 0 } };
    const bool dated = ::futimens(fd, times) == 0;
    ::close(fd);
    return dated;
}

// Takes the list by value so sorting leaves the caller's figures alone; with nine values it
// returns the fifth smallest.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

template<typename Run>
double millisecondsOf(Run run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Logs"));
    const QByteArray folderBytes = QFile::encodeName(folder);
    ::mkdir(folderBytes.constData(), 0755);
    std::printf("Creating %d entries, %d with the prefix App_ ...\n", entryCount, prefixedCount);
    for (int i = 0; i < entryCount; ++i) {
        // True for i = 0, 10, 20 and so on, since entryCount / prefixedCount is 10.
        const bool prefixed = i % (entryCount / prefixedCount) == 0;
        const QByteArray name
            = prefixed ? "App_" + QByteArray::number(i) + ".crash" : "Other_" + QByteArray::number(i) + ".log";
        // Half the prefixed logs are newer than the reference.
        const qint64 seconds = referenceSeconds + (prefixed ? ((i / 10) % 2 ? 1 : -1) * (i / 10 + 1) : -100);
        // With i = 10, i / 10 is 1 and odd, so that log is dated reference + 2; with i = 20 it is
        // reference - 3; every Other_ entry is reference - 100. No prefixed log lands exactly on
        // the reference, since the offset is at least one second either way. The run fails when
        // any file cannot be created or dated.
        if (!touch(folderBytes + '/' + name, seconds))
            return 1;
    }
    const QByteArray reference = QFile::encodeName(root.filePath(QStringLiteral("REF")));
    // REF carries the reference time, so find's -newer and the locator's cutoff after test the
    // same moment.
    touch(reference, referenceSeconds);
    const QDateTime after = QDateTime::fromSecsSinceEpoch(referenceSeconds);
    const QStringList findArguments { folder, QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-name"),
        QStringLiteral("App_*"), QStringLiteral("-newer"), QFile::decodeName(reference) };

    QList<double> locator, listing, find;
    std::optional<QString> found;
    qsizetype findLines = 0;
    // Runs 1 to runs are recorded, so each list ends with exactly runs figures.
    for (int run = 0; run <= runs; ++run) { // run 0 warms the caches
        const double l = millisecondsOf([&] {
            // The result of the last run is kept for the printout.
            found = ZBCrashLogLocator::pathToLeopardStyleCrashLogForAppName(QStringLiteral("App"), folder, after);
        });
        // Times the bare folder listing on its own, so the printout can show how much of the
        // locator's time it takes.
        const double s = millisecondsOf([&] { ZBBedrock::zbSimpleArrayOfFilenamesInFolder(folder); });
        const double f = millisecondsOf([&] {
            QProcess process;
            process.start(QStringLiteral("find"), findArguments);
            process.waitForFinished(-1);
            // Counts output lines, one per path find printed.
            findLines = process.readAllStandardOutput().count('\n');
        });
        if (run > 0) {
            locator << l;
            listing << s;
            find << f;
        }
    }
    // Prints only the last path component of the log found, or "nothing" when the locator returned
    // no path.
    std::printf("locator scan (newest App_ log after REF): median %.1f ms over %d runs -> %s\n", median(locator), runs,
        qPrintable(found.value_or(QStringLiteral("nothing")).section(QLatin1Char('/'), -1)));
    std::printf("  of which listing the folder:            median %.1f ms\n", median(listing));
    std::printf("find -maxdepth 1 -name 'App_*' -newer REF: median %.1f ms (%lld matches)\n", median(find),
        qlonglong(findLines));
    std::printf("ratio locator / find: %.2f (aim: at most 1.5)\n", median(locator) / median(find));
    return 0;
}
