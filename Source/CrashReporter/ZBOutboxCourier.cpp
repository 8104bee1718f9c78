/*
 * Delivers kept reports one at a time, queueing every step on the event loop with a zero timer so
 * a pass never blocks it. A pass locks the outbox folder, takes the list of ids, and reads each
 * chosen report's body in 1 MiB slices. It hands the body to ZBStoredReportSubmitter, records the
 * result in the outbox, and moves on. Ending a pass unlocks the folder and emits passFinished. In
 * background mode it also arms a single-shot timer for the earliest waiting report, or for the
 * first back-off when another reporter held the lock. start() begins a pass and is ignored while
 * one runs.
 */
#include "ZBOutboxCourier.h"

#include "ZBLog.h"
#include "ZBStoredReportSubmitter.h"

#include <QDir>
#include <QLockFile>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// One turn of the event loop reads no more than this of a report's body.
constexpr qint64 bodySliceSize = 1024 * 1024;
// How long --send-unsent waits for a background courier to finish its report.
constexpr auto foregroundLockWait = 120s;
// A reporter holding the outbox is alive (stale locks of dead ones are taken
// over at once), so a background pass comes back after the shortest back-off.
constexpr auto busyOutboxDelay = std::chrono::duration_cast<std::chrono::milliseconds>(ZBReportOutbox::firstRetryDelay);

} // namespace

void ZBOutboxCourier::DeleteLater::operator()(QObject *object) const
{
    // The submitter may be in its own completion when the courier lets it go.
    object->deleteLater();
}

ZBOutboxCourier::ZBOutboxCourier(const ZBReportOutbox &outbox, Mode mode, QObject *parent)
    : QObject(parent)
    , mOutbox(outbox)
    , mMode(mode)
{
    // Single-shot, because each background pass arms it again from what it saw; coarse precision
    // suffices for retry times.
    mNextPass.setSingleShot(true);
    mNextPass.setTimerType(Qt::VeryCoarseTimer);
    connect(&mNextPass, &QTimer::timeout, this, &ZBOutboxCourier::start);
}

ZBOutboxCourier::~ZBOutboxCourier() = default;

void ZBOutboxCourier::start()
{
    // A timer firing during a pass started by hand, or a second start(), must not begin a second
    // pass over the same state.
    if (mPassRunning)
        return;
    mPassRunning = true;
    mNextPass.stop();
    mNextPassAt = QDateTime();
    nextStep(&ZBOutboxCourier::beginPass);
}

void ZBOutboxCourier::beginPass()
{
    // Only this pass's reports decide when the next one runs.
    mEarliestDue = QDateTime();
    // Nothing was ever kept: nothing to do, and nothing to create.
    if (!QDir(mOutbox.folder()).exists()) {
        endPass();
        return;
    }
    if (!lockOutbox()) {
        // A background courier retries later by itself, while a foreground one only reports that
        // it could not get in.
        if (mMode == Mode::Background)
            mEarliestDue = mOutbox.now().addMSecs(busyOutboxDelay.count());
        else
            ZBLog(QStringLiteral("The outbox %1 is in use by another crash reporter").arg(mOutbox.folder()));
        endPass();
        return;
    }
    mReportsLeft = mOutbox.reportIds();
    nextStep(&ZBOutboxCourier::takeNextReport);
}

bool ZBOutboxCourier::lockOutbox()
{
    mLock = std::make_unique<QLockFile>(mOutbox.folder() + QStringLiteral("/.lock"));
    // Held for as long as one upload may take; only a dead holder's lock is stale.
    mLock->setStaleLockTime(0);
    // The background tries once without waiting; the foreground waits up to 120 s, i.e. 120000 ms.
    const bool locked = mMode == Mode::Background
        ? mLock->tryLock(0)
        : mLock->tryLock(int(std::chrono::milliseconds(foregroundLockWait).count()));
    if (!locked)
        mLock.reset();
    return locked;
}

void ZBOutboxCourier::takeNextReport()
{
    if (mReportsLeft.isEmpty()) {
        endPass();
        return;
    }
    // An id whose report cannot be read is skipped without a signal.
    mCurrentReport = mOutbox.report(mReportsLeft.takeFirst());
    if (mCurrentReport && isToBeSent(*mCurrentReport)) {
        mBodyFile.setFileName(mOutbox.reportPath(mCurrentReport->id));
        // The body sits at bodyOffset within the report file and is read for exactly bodySize
        // bytes.
        if (mBodyFile.open(QIODevice::ReadOnly) && mBodyFile.seek(mCurrentReport->bodyOffset)) {
            mBody.clear();
            mBody.reserve(mCurrentReport->bodySize);
            nextStep(&ZBOutboxCourier::readNextBodySlice);
            return;
        }
        ZBLog(QStringLiteral("Cannot read the unsent crash report %1: %2")
                  .arg(mBodyFile.fileName(), mBodyFile.errorString()));
        mBodyFile.close();
    } else if (mCurrentReport) {
        // Tracks the earliest due time among waiting reports passed over, for scheduleNextPass.
        if (mCurrentReport->state == ZBReportOutbox::State::Waiting
            && (!mEarliestDue.isValid() || mCurrentReport->nextAttempt < mEarliestDue))
            mEarliestDue = mCurrentReport->nextAttempt;
        Q_EMIT reportLeft(*mCurrentReport);
    }
    mCurrentReport.reset();
    nextStep(&ZBOutboxCourier::takeNextReport);
}

bool ZBOutboxCourier::isToBeSent(const ZBReportOutbox::Report &report) const
{
    // The foreground sends every report that is not refused, whatever its due time.
    if (mMode == Mode::Foreground)
        return report.state != ZBReportOutbox::State::Refused;
    return mOutbox.isDue(report);
}

void ZBOutboxCourier::readNextBodySlice()
{
    // Example: a 2.5 MiB body is read as 1, 1 and 0.5 MiB over three turns of the loop.
    const qint64 left = mCurrentReport->bodySize - mBody.size();
    const QByteArray slice = mBodyFile.read(std::min(left, bodySliceSize));
    mBody += slice;
    // An empty read with bytes still missing means the file is shorter than recorded. No attempt
    // is recorded, so the report stays as it was.
    if (slice.isEmpty() && left > 0) {
        ZBLog(QStringLiteral("The unsent crash report %1 ended early; it is left alone").arg(mBodyFile.fileName()));
        mBodyFile.close();
        mBody.clear();
        mCurrentReport.reset();
        nextStep(&ZBOutboxCourier::takeNextReport);
        return;
    }
    // A short but non-empty read simply continues on the next turn.
    if (mBody.size() < mCurrentReport->bodySize) {
        nextStep(&ZBOutboxCourier::readNextBodySlice);
        return;
    }
    mBodyFile.close();
    sendCurrentReport();
}

void ZBOutboxCourier::sendCurrentReport()
{
    mSubmitter.reset(new ZBStoredReportSubmitter(mCurrentReport->postURL, mBody, mCurrentReport->contentType));
    connect(mSubmitter.get(), &ZBStoredReportSubmitter::finished, this, &ZBOutboxCourier::currentReportAttempted);
    mSubmitter->submit();
}

void ZBOutboxCourier::currentReportAttempted(const ZBSubmissionResult &result)
{
    // The submitter is let go from within its own finished signal; the deleter defers the actual
    // deletion.
    mSubmitter.reset();
    mBody.clear();
    // Taking the report out empties mCurrentReport before any signal handler runs.
    const ZBReportOutbox::Report report = *std::exchange(mCurrentReport, std::nullopt);
    const std::optional<ZBReportOutbox::State> state = mOutbox.recordAttempt(report, result);
    logAttempt(report, result, state);
    if (state == ZBReportOutbox::State::Waiting) {
        // The retry time is read back from the outbox, because recordAttempt set a new one that
        // the local copy does not have.
        if (const std::optional<ZBReportOutbox::Report> recorded = mOutbox.report(report.id);
            recorded && (!mEarliestDue.isValid() || recorded->nextAttempt < mEarliestDue))
            mEarliestDue = recorded->nextAttempt;
    }
    Q_EMIT reportAttempted(report, result, state);
    nextStep(&ZBOutboxCourier::takeNextReport);
}

void ZBOutboxCourier::logAttempt(
    const ZBReportOutbox::Report &report, const ZBSubmissionResult &result, std::optional<ZBReportOutbox::State> state)
{
    const QString &id = report.id;
    if (!state) {
        ZBLog(QStringLiteral("Delivered the unsent crash report %1 to %2")
                  .arg(id, report.postURL.toString(QUrl::RemovePassword | QUrl::FullyEncoded)));
        return;
    }
    switch (*state) {
    case ZBReportOutbox::State::Waiting:
        ZBLog(QStringLiteral("Could not deliver the unsent crash report %1 (%2); it will be tried again")
                  .arg(id, result.description));
        break;
    case ZBReportOutbox::State::Refused:
        ZBLog(QStringLiteral("The server refused the unsent crash report %1 (%2); it is kept as refused")
                  .arg(id, result.description));
        break;
    case ZBReportOutbox::State::Expired:
        ZBLog(QStringLiteral("Gave up the unsent crash report %1 (%2); it is kept as expired")
                  .arg(id, result.description));
        break;
    }
}

void ZBOutboxCourier::endPass()
{
    // Unlocking lets a waiting foreground reporter or the next background pass take the outbox.
    mLock.reset();
    mReportsLeft.clear();
    mPassRunning = false;
    // The foreground never reschedules itself; each pass there is started by hand.
    if (mMode == Mode::Background)
        scheduleNextPass();
    // mPassRunning is already false, so a listener may call start() again right away.
    Q_EMIT passFinished();
}

void ZBOutboxCourier::scheduleNextPass()
{
    // With no waiting report there is no timer, and only an explicit start() runs another pass.
    if (!mEarliestDue.isValid())
        return;
    // Every report left waiting was due later than this pass looked at it.
    mNextPassAt = mEarliestDue;
    // A due time already past clamps to 0 ms and runs on the next turn; one 30 s ahead gives 30000
    // ms.
    mNextPass.start(
        std::max<std::chrono::milliseconds>(std::chrono::milliseconds(mOutbox.now().msecsTo(mEarliestDue)), 0ms));
}

void ZBOutboxCourier::nextStep(void (ZBOutboxCourier::*step)())
{
    // The queued call unwinds the stack between steps and lets other events run.
    QTimer::singleShot(0, this, step);
}
