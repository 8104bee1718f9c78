#include "ZBProcessWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The field of /proc/<pid>/stat after the command name that holds the start time, counted from the state (3).
constexpr int kStartTimeField = 22;
constexpr qint64 kNanosecondsPerSecond = 1'000'000'000;

qint64 nanoseconds(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// How far the wall clock is ahead of the boot clock. Being preempted between
// two reads would shift a process's creation date by the time lost, so the
// boot clock is read between two wall-clock reads and the closest pair wins.
qint64 wallClockMinusBootClock()
{
    constexpr int kAttempts = 3;
    qint64 offset = 0;
    qint64 narrowestGap = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const qint64 wallBefore = nanoseconds(CLOCK_REALTIME);
        const qint64 boot = nanoseconds(CLOCK_BOOTTIME);
        const qint64 wallAfter = nanoseconds(CLOCK_REALTIME);
        if (wallAfter - wallBefore < narrowestGap) {
            narrowestGap = wallAfter - wallBefore;
            offset = wallBefore + narrowestGap / 2 - boot;
        }
    }
    return offset;
}

} // namespace

const QString ZBProcessWatcher::applicationProcessIdentifierKey = QStringLiteral("NSApplicationProcessIdentifier");
const QString ZBProcessWatcher::applicationPathKey = QStringLiteral("NSApplicationPath");

// Owns the pidfd; closing it ends the watch.
struct ZBProcessWatcher::ProcessHandle
{
    explicit ProcessHandle(int descriptor)
        : fd(descriptor)
    { }
    ~ProcessHandle() { ::close(fd); }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;
    const int fd;
};

ZBProcessWatcher::ZBProcessWatcher(QObject *parent)
    : QObject(parent)
{ }

ZBProcessWatcher::~ZBProcessWatcher() = default;

ZBProcessWatcher::WatchResult ZBProcessWatcher::watchProcess(qint64 processIdentifier)
{
    delete mNotifier;
    mNotifier = nullptr;
    mHandle.reset();
    mExecutablePath.clear();
    mProcessIdentifier = processIdentifier;

    // pid_t is an int: a larger value would name a different process once cut.
    if (processIdentifier <= 0 || processIdentifier > INT_MAX)
        return WatchResult::InvalidProcessIdentifier;
    const long fd = ::syscall(SYS_pidfd_open, pid_t(processIdentifier), 0U);
    mLastError = fd < 0 ? errno : 0;
    if (fd < 0)
        return mLastError == ESRCH ? WatchResult::NoSuchProcess : WatchResult::Unsupported;
    mHandle = std::make_unique<ProcessHandle>(int(fd));
    // Read now: the link disappears with the process.
    mExecutablePath = executablePathOfProcess(processIdentifier);
    if (mExecutablePath.isEmpty())
        mExecutablePath = commandNameOfProcess(processIdentifier);
    // A pidfd turns readable when its process has ended.
    mNotifier = new QSocketNotifier(mHandle->fd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &ZBProcessWatcher::processDidExit);
    return WatchResult::Watching;
}

QString ZBProcessWatcher::executablePathOfProcess(qint64 processIdentifier)
{
    QString path = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(processIdentifier));
    const QLatin1String deletedMark(" (deleted)");
    if (path.endsWith(deletedMark))
        path.chop(deletedMark.size());
    return path;
}

QString ZBProcessWatcher::commandNameOfProcess(qint64 processIdentifier)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(processIdentifier));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The kernel gives the start in clock ticks since boot, cut to a whole tick; files are stamped by a coarse clock
// that may lag the real one by up to a tick. One tick earlier still, so that a file written right after the fork
// is never dated before it.
QDateTime ZBProcessWatcher::creationDateOfProcess(qint64 processIdentifier)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(processIdentifier));
    if (!file.open(QIODevice::ReadOnly))
        return QDateTime();
    const QByteArray stat = file.readAll();
    // The command name may hold spaces and parentheses; the fields follow its last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    bool isNumber = false;
    const qint64 ticks = fields.value(kStartTimeField - 3).toLongLong(&isNumber);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!isNumber || ticksPerSecond <= 0)
        return QDateTime();
    const qint64 tick = kNanosecondsPerSecond / ticksPerSecond;
    const qint64 created = ticks * tick + wallClockMinusBootClock() - tick;
    return QDateTime::fromMSecsSinceEpoch(created / 1'000'000, Qt::UTC);
}

void ZBProcessWatcher::processDidExit()
{
    // The descriptor stays readable: stop listening so the end is reported once.
    mNotifier->setEnabled(false);
    mNotifier->deleteLater();
    mNotifier = nullptr;
    mHandle.reset();
    Q_EMIT applicationTerminated(QVariantMap {
        { applicationProcessIdentifierKey, mProcessIdentifier },
        { applicationPathKey, mExecutablePath },
    });
}
