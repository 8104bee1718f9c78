#include "ZBReportQueue.h"

#include "ZBLibraryFolders.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A lock's release makes no event a reporter could wait on without a thread of its own; a waiting reporter asks
// again four times a second, which brings its window a moment after the user has answered the one before.
constexpr auto kRetryInterval = 250ms;
// What tryPlace() gives instead of a locked descriptor.
constexpr int kPlaceTaken = -1;
constexpr int kPlaceUnusable = -2;

} // namespace

ZBReportQueue::ZBReportQueue(QObject *parent)
    : QObject(parent)
{ }

ZBReportQueue::~ZBReportQueue()
{
    release(mWindowLock);
    release(mWaitingLock);
}

ZBReportQueue::Place ZBReportQueue::join(const QString &programName)
{
    mPlace = take(programName);
    return mPlace;
}

ZBReportQueue::Place ZBReportQueue::take(const QString &programName)
{
    const QString folder = ZBLibraryFolders::userLibraryFolder() + QStringLiteral("/ReportQueue");
    if (!QDir().mkpath(folder))
        return Place::Unqueued;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    mLockPathPrefix = folder + QLatin1Char('/') + programName + QLatin1Char('.');
    mWindowLock = tryPlace(0);
    if (mWindowLock >= 0)
        return Place::Window;
    if (mWindowLock == kPlaceUnusable)
        return Place::Unqueued;
    for (int place = 1; place <= kWaitingPlaces; ++place) {
        mWaitingLock = tryPlace(place);
        if (mWaitingLock >= 0)
            return Place::Waiting;
        if (mWaitingLock == kPlaceUnusable)
            return Place::Unqueued;
    }
    return Place::Full;
}

void ZBReportQueue::waitForWindow()
{
    if (mRetry)
        return;
    mRetry = new QTimer(this);
    mRetry->setInterval(kRetryInterval);
    connect(mRetry, &QTimer::timeout, this, &ZBReportQueue::tryWindow);
    mRetry->start();
}

// The locked descriptor; kPlaceTaken when another reporter holds the place, kPlaceUnusable when its file cannot
// be used.
int ZBReportQueue::tryPlace(int place) const
{
    const QByteArray path = QFile::encodeName(mLockPathPrefix + QString::number(place) + QStringLiteral(".lock"));
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return kPlaceUnusable;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return descriptor;
    ::close(descriptor);
    return kPlaceTaken;
}

void ZBReportQueue::tryWindow()
{
    mWindowLock = tryPlace(0);
    if (mWindowLock == kPlaceTaken)
        return;
    mRetry->stop();
    release(mWaitingLock);
    mPlace = mWindowLock >= 0 ? Place::Window : Place::Unqueued;
    Q_EMIT windowTurn();
}

void ZBReportQueue::release(int &descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}
