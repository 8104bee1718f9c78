/*
 * Acts as a crash reporter's application controller. It reads its launch settings, watches one
 * process by its identifier and, when that process ends, decides whether the end was a crash. For
 * a crash it takes a place in a per-program report queue, scans for a crash log on a retry
 * schedule and hands the result to the report window. It uploads what the user sends and keeps a
 * failed upload in an outbox. The expected order is the constructor, then awakeFromNib once
 * reportController is set, then applicationDidFinishLaunching. Every quit is refused through an
 * event filter until quitAllowingIt sets _shouldQuit.
 */
#include "CrashReporterAppDelegate.h"

#include "ZBCoredumpJournal.h"
#include "ZBCrashLogLocator.h"
#include "ZBHostChannel.h"
#include "ZBHostIcon.h"
#include "ZBLog.h"
#include "ZBOutboxCourier.h"
#include "ZBProcessStacks.h"
#include "ZBProcessWatcher.h"
#include "ZBReportQueue.h"
#include "ZBSystemInformation.h"
#include "ZBSystemNotice.h"
#include "ZBUserDefaults.h"
#include "ZBWebFormPostingCall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The executable's file name without its extension.
QString applicationNameFromPath(const QString &path)
{
    // section with -1 keeps the text after the last slash: "/opt/app/Foo.bin" gives "Foo.bin", and
    // a path without a slash is kept whole.
    const QString fileName = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the first character, so "Foo.bin" gives "Foo", "a.b.c" gives "a.b"
    // and ".hidden" stays ".hidden".
    return dot > 0 ? fileName.left(dot) : fileName;
}

// "rfc2046" gives every report a random boundary that strict multipart parsers
// accept; without the setting reports go out with the fixed one.
void readFormBoundary()
{
    // A missing or empty setting keeps the default boundary without a log entry.
    const QString style = ZBUserDefaults::stringForKey(QStringLiteral("formBoundary"));
    if (style.isEmpty())
        return;
    // The comparison ignores case, so "RFC2046" also selects the random boundary.
    if (style.compare(QLatin1String("rfc2046"), Qt::CaseInsensitive) == 0)
        ZBWebFormPostingCall::setDefaultBoundaryStyle(ZBWebFormPostingCall::BoundaryStyle::RFC2046);
    else
        ZBLog(QStringLiteral("The setting formBoundary \"%1\" is unknown; reports go out with the fixed boundary")
                  .arg(style));
}

} // namespace

CrashReporterAppDelegate::CrashReporterAppDelegate(
    QGuiApplication &application, const ScanSchedule &scanSchedule, QObject *parent)
    : QObject(parent)
    , mScanSchedule(scanSchedule)
    , mScanRetryCounter(scanSchedule.fastScans + scanSchedule.slowScans)
{
    // Closing the window declines the report, which quits; nothing else may.
    application.setQuitOnLastWindowClosed(false);
    // The filter on the application is how eventFilter gets to see every QEvent::Quit.
    application.installEventFilter(this);
    // With the automatic quit turned off, this is the only place where closing the last window can
    // quit, and it does so only once _shouldQuit is set.
    connect(&application, &QGuiApplication::lastWindowClosed, this, [this] {
        if (applicationShouldTerminateAfterLastWindowClosed())
            terminate();
    });
#ifndef QT_NO_SESSIONMANAGER
    // A direct connection lets applicationWillLogOut cancel the logout while the session manager
    // is still waiting inside the signal.
    connect(&application, &QGuiApplication::commitDataRequest, this, &CrashReporterAppDelegate::applicationWillLogOut,
        Qt::DirectConnection);
#endif
}

CrashReporterAppDelegate::~CrashReporterAppDelegate() = default;

void CrashReporterAppDelegate::awakeFromNib()
{
    // Without a controller nothing is connected. UniqueConnection keeps a second call from
    // delivering each signal twice.
    if (!reportController)
        return;
    connect(reportController, &CrashReporterController::reportSubmitted, this,
        &CrashReporterAppDelegate::userDidSubmitCrashReport, Qt::UniqueConnection);
    connect(reportController, &CrashReporterController::reportCancelled, this,
        &CrashReporterAppDelegate::userDidCancelCrashReport, Qt::UniqueConnection);
}

// Logs count from the moment this process was created, not from the end of
// the toolkit's start: a host may crash before that, and its log is written
// then.
void CrashReporterAppDelegate::applicationDidFinishLaunching()
{
    // An invalid creation date, for example when it cannot be read, falls back to the current UTC
    // time, which can leave out a log written before this point.
    mLaunchDate = ZBProcessWatcher::creationDateOfProcess(::getpid());
    if (!mLaunchDate.isValid())
        mLaunchDate = QDateTime::currentDateTimeUtc();
    // The settings must be read before watching begins: startWatching needs _processToWatch and
    // mHostChannel, and it may reach _appTerminated at once.
    readLaunchSettings();
    readHostSettings();
    startWatching();
    startDeliveringUnsentReports();
}

void CrashReporterAppDelegate::setNameOfWatchedProcess(const QString &name)
{
    mNameOfWatchedProcess = name;
}

CrashReporterAppDelegate::TerminateReply CrashReporterAppDelegate::applicationShouldTerminate() const
{
    // This stays TerminateCancel until quitAllowingIt has run.
    return _shouldQuit ? TerminateReply::TerminateNow : TerminateReply::TerminateCancel;
}

bool CrashReporterAppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    return _shouldQuit;
}

void CrashReporterAppDelegate::userDidCancelCrashReport()
{
    // Declining quits at once; closing the window also ends up here through the controller's
    // cancel path.
    quitAllowingIt();
}

void CrashReporterAppDelegate::userDidSubmitCrashReport(const ZBCrashInformation &crashInformation)
{
    // An empty map sends nothing and does not quit, so the window stays open.
    if (crashInformation.isEmpty())
        return;
    QVariantMap fields;
    // Copies each key and value into the QVariantMap the submitter takes.
    for (auto field = crashInformation.cbegin(); field != crashInformation.cend(); ++field)
        fields.insert(field.key(), field.value());
    // An earlier submitter is only scheduled for deletion, and the guarded pointer then follows
    // the new one.
    if (mCurrentCrashSubmitter)
        mCurrentCrashSubmitter->deleteLater();
    mCurrentCrashSubmitter = new ZBHTTPCrashSubmitter(mHTTPPostURL, fields, this);
    connect(mCurrentCrashSubmitter, &ZBHTTPCrashSubmitter::submissionFinished, this,
        [this](ZBHTTPCrashSubmitter *submitter, ZBSubmissionOutcome outcome) {
            // Only Delivered counts as success; every other outcome takes the path that keeps the
            // report.
            zbHTTPCrashSubmitter(submitter, outcome == ZBSubmissionOutcome::Delivered);
        });
    mCurrentCrashSubmitter->submitCrash();
}

void CrashReporterAppDelegate::zbHTTPCrashSubmitter(ZBHTTPCrashSubmitter *submitter, bool success)
{
    QString description;
    // QDebug writes the submitter's debug form into the string for the log line.
    QDebug(&description).nospace() << submitter;
    ZBLog(
        QStringLiteral("Got %1 did %2").arg(description, success ? QStringLiteral("succeed") : QStringLiteral("fail")));
    const std::optional<QString> reply = submitter->serverResponseText();
    if (success) {
        ZBLog(QStringLiteral("Successfully sent crash report to %1").arg(_companyName));
        // The notice is a process of its own: it stays after this one has quit.
        if (reply && !reply->isEmpty())
            ZBSystemNotice::display(ZBSystemNotice::headerForCompany(_companyName), *reply);
    } else {
        ZBLog(QStringLiteral("Could not send crash report to %1").arg(_companyName));
        // The report is stored in the outbox before the quit below, so the user's text outlives
        // the process.
        keepUnsentReport(*submitter);
    }
    // This runs inside the submitter's completion: it may go only afterwards.
    if (submitter == mCurrentCrashSubmitter)
        mCurrentCrashSubmitter.clear();
    // Deletion is deferred because this call runs inside the submitter's own signal.
    submitter->deleteLater();
    // Both outcomes end the application.
    quitAllowingIt();
}

bool CrashReporterAppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Every quit request of the application arrives as this event: the Quit
    // command, QCoreApplication::quit() and the platform's own termination.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit
        && applicationShouldTerminate() == TerminateReply::TerminateCancel) {
        // Consuming the event stops QCoreApplication from leaving its event loop.
        logRefusedQuit();
        event->ignore();
        return true;
    }
    // Any other event, and every Quit once _shouldQuit is set, passes through unchanged.
    return QObject::eventFilter(watched, event);
}

void CrashReporterAppDelegate::readLaunchSettings()
{
    readProcessToWatch();
    _companyName = ZBUserDefaults::stringForKey(QStringLiteral("company"));
    // A missing key gives a null string. An empty value is kept without a log entry, and a null
    // string is replaced by an empty one.
    if (_companyName.isNull()) {
        ZBLog(QStringLiteral("The setting company is missing; titles show no company name"));
        _companyName = QLatin1String("");
    }
    readServerPostURL();
    const QString fromAddress = ZBUserDefaults::stringForKey(QStringLiteral("fromAddr"));
    // An empty fromAddr falls back to the user's own address, which may be absent.
    _fromEmail = fromAddress.isEmpty() ? CrashReporterController::usersEmailAddress() : fromAddress;
    readTargetAppIcon();
    readFormBoundary();
    const QVariant userInfo = ZBUserDefaults::objectForKey(QStringLiteral("userInfo"));
    // userInfo is kept only when the key exists, converted to a string.
    if (userInfo.isValid())
        _userInfo = userInfo.toString();
}

void CrashReporterAppDelegate::readProcessToWatch()
{
    // The value is not checked here; watchProcess reports an unusable identifier in startWatching.
    _processToWatch = ZBUserDefaults::integerForKey(QStringLiteral("pidToWatch"));
}

void CrashReporterAppDelegate::readServerPostURL()
{
    const QString text = ZBUserDefaults::stringForKey(QStringLiteral("serverPostURL"));
    // The URL is parsed strictly. Text without a scheme, such as "host/post", is rejected, and
    // mHTTPPostURL then stays empty.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty())
        ZBLog(QStringLiteral("The setting serverPostURL is missing; a report cannot be sent"));
    else if (!url.isValid() || url.scheme().isEmpty())
        ZBLog(QStringLiteral("The setting serverPostURL \"%1\" is not a URL; a report cannot be sent").arg(text));
    else
        mHTTPPostURL = url;
}

void CrashReporterAppDelegate::readTargetAppIcon()
{
    const QString path = ZBUserDefaults::stringForKey(QStringLiteral("targetBundlePath"));
    if (path.isEmpty())
        return;
    mTargetAppIcon = ZBHostIcon::iconForFile(path);
    if (mTargetAppIcon.isNull())
        ZBLog(QStringLiteral("The setting targetBundlePath \"%1\" names no file; the report shows no icon").arg(path));
}

// What the host's client library adds to the settings; a host that starts
// the reporter itself may leave both out.
void CrashReporterAppDelegate::readHostSettings()
{
    mWatchedExecutablePath = ZBUserDefaults::stringForKey(QStringLiteral("executablePath"));
    const QString channel = ZBUserDefaults::stringForKey(QStringLiteral("hostChannel"));
    if (channel.isEmpty())
        return;
    bool isNumber = false;
    // Text that is not a number is passed on as -1, and the isOpen check below reports it.
    const int descriptor = channel.toInt(&isNumber);
    // The channel object exists even when closed, so hostExitedNormally can still ask it how the
    // host ended.
    mHostChannel = std::make_unique<ZBHostChannel>(isNumber ? descriptor : -1);
    if (!mHostChannel->isOpen())
        ZBLog(QStringLiteral("The setting hostChannel \"%1\" names no socket; every end of the host counts as a crash")
                  .arg(channel));
}

// A host that is gone already, however early it went, counts as terminated
// now. A reporter that can never learn of the host's end has no purpose and
// does not stay.
void CrashReporterAppDelegate::startWatching()
{
    mWorkspace = new ZBProcessWatcher(this);
    // The signal is connected before watching starts, so every termination the watcher reports
    // reaches _appTerminated.
    connect(mWorkspace, &ZBProcessWatcher::applicationTerminated, this, &CrashReporterAppDelegate::_appTerminated);
    switch (mWorkspace->watchProcess(_processToWatch)) {
    case ZBProcessWatcher::WatchResult::Watching:
        ZBLog(QStringLiteral("Watching process %1 (%2)").arg(_processToWatch).arg(mWorkspace->watchedExecutablePath()));
        // The host is told only after watching has begun.
        if (mHostChannel)
            mHostChannel->tellWatching();
        listenToHost();
        break;
    case ZBProcessWatcher::WatchResult::NoSuchProcess:
        ZBLog(QStringLiteral("Process %1 ended before it could be watched").arg(_processToWatch));
        // Builds a map holding only the identifier. The name then comes from executablePath or,
        // failing that, the identifier as a number.
        _appTerminated({ { ZBProcessWatcher::applicationProcessIdentifierKey, _processToWatch } });
        break;
    case ZBProcessWatcher::WatchResult::InvalidProcessIdentifier:
        ZBLog(QStringLiteral("The setting pidToWatch \"%1\" is not a valid process identifier; nothing to watch")
                  .arg(ZBUserDefaults::stringForKey(QStringLiteral("pidToWatch"))));
        // An identifier that cannot be watched leaves nothing to report, so the reporter quits.
        quitAllowingIt();
        break;
    case ZBProcessWatcher::WatchResult::Unsupported:
        ZBLog(QStringLiteral("Process %1 cannot be watched (pidfd_open: %2); nothing to watch")
                  .arg(_processToWatch)
                  .arg(QString::fromLocal8Bit(std::strerror(mWorkspace->lastError()))));
        quitAllowingIt();
        break;
    }
}

// A crashed host stands until its reporter has read every thread's stack or
// given up: the other threads can be read only while the process exists.
void CrashReporterAppDelegate::listenToHost()
{
    // Without an open channel nothing listens, and every end of the host is treated as a crash.
    if (!mHostChannel || !mHostChannel->isOpen())
        return;
    // The notifier fires whenever the socket has something to read, including when the host hangs
    // up.
    mHostListener = new QSocketNotifier(mHostChannel->descriptor(), QSocketNotifier::Read, this);
    connect(mHostListener, &QSocketNotifier::activated, this, &CrashReporterAppDelegate::hostSpoke);
}

void CrashReporterAppDelegate::hostSpoke()
{
    const bool crashed = mHostChannel->hostEnd() == ZBHostChannel::HostEnd::Crashed;
    // Once the host has hung up the socket stays readable, so the notifier is turned off to stop
    // it firing over and over.
    if (mHostChannel->hostHungUp())
        mHostListener->setEnabled(false);
    // The flag makes sure threads are taken once, however many messages arrive after the crash.
    if (!crashed || mHostThreadsTaken)
        return;
    mHostThreadsTaken = true;
    addHostThreadsToItsLog();
}

// The host's own log stands whatever happens here: the threads are an
// addition to it, and the host dies of its signal either way.
void CrashReporterAppDelegate::addHostThreadsToItsLog()
{
    QString error;
    // Stacks can only be read while the crashed host still exists, which is why it waits on the
    // channel.
    const std::optional<QList<ZBProcessStacks::Thread>> threads = ZBProcessStacks::take(_processToWatch, error);
    // The host is released before the result is checked, so it dies of its signal whether or not
    // the read worked.
    mHostChannel->tellThreadsTaken();
    if (!threads) {
        ZBLog(
            QStringLiteral("Could not read the threads of process %1 (%2); its crash log shows the crashed thread only")
                .arg(_processToWatch)
                .arg(error));
        return;
    }
    if (appendToHostLog(ZBProcessStacks::sections(*threads)))
        ZBLog(QStringLiteral("Added every thread's stack (%1) to the crash log of process %2")
                  .arg(threads->size())
                  .arg(_processToWatch));
}

bool CrashReporterAppDelegate::appendToHostLog(const QString &sections)
{
    // The host's own executablePath setting wins over the path the watcher saw.
    const QString executable
        = mWatchedExecutablePath.isEmpty() ? mWorkspace->watchedExecutablePath() : mWatchedExecutablePath;
    const std::optional<QString> path
        = ZBCrashLogLocator::pathToCrashLogOfProcess(applicationNameFromPath(executable), _processToWatch, mLaunchDate);
    if (!path) {
        ZBLog(QStringLiteral("Found no crash log of process %1 to add its threads to").arg(_processToWatch));
        return false;
    }
    // Only the log itself: a link put in its place leads nowhere.
    const int descriptor = ::open(QFile::encodeName(*path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    QFile log;
    // The leading newline separates the threads from the log's last line.
    const QByteArray text = QByteArrayLiteral("\n") + sections.toUtf8();
    // After a successful open, QFile owns the descriptor and closes it when it is destroyed.
    if (descriptor < 0 || !log.open(descriptor, QIODevice::Append, QFileDevice::AutoCloseHandle)
        || log.write(text) != text.size()) {
        // Closes the descriptor by hand only when QFile never took it over.
        if (descriptor >= 0 && !log.isOpen())
            ::close(descriptor);
        ZBLog(QStringLiteral("Could not add the threads of process %1 to %2").arg(_processToWatch).arg(*path));
        return false;
    }
    return true;
}

void CrashReporterAppDelegate::startDeliveringUnsentReports()
{
    // Starts delivering reports kept by earlier runs, in background mode, while this run waits for
    // its host.
    mOutboxCourier = new ZBOutboxCourier(ZBReportOutbox(), ZBOutboxCourier::Mode::Background, this);
    mOutboxCourier->start();
}

// Send ends with the report delivered or the user told what became of it; the
// description the user typed is never lost with the process.
void CrashReporterAppDelegate::keepUnsentReport(const ZBHTTPCrashSubmitter &submitter)
{
    const ZBSubmissionResult &result = submitter.result();
    ZBReportOutbox::NewReport report;
    report.postURL = submitter.postURL();
    report.company = _companyName;
    report.contentType = submitter.postedContentType();
    report.body = submitter.postedBody();
    // Only RefusedForGood marks the report as refused; any other failure stores it as waiting.
    report.refused = result.outcome == ZBSubmissionOutcome::RefusedForGood;
    report.result = result.description;
    report.serverResponseText = result.serverResponseText;
    ZBReportOutbox outbox;
    QString error;
    // store returns the new report's id, or nothing with the error text filled in.
    const std::optional<QString> id = outbox.store(report, &error);
    const QString header = ZBSystemNotice::headerForCompany(_companyName);
    if (!id) {
        ZBLog(QStringLiteral("Could not keep the unsent crash report in %1: %2").arg(outbox.folder(), error));
        // Even when storing fails the user is told, so the loss is not silent.
        ZBSystemNotice::display(header,
            tr("The crash report could not be sent, and it could not be kept to be sent later (%1).").arg(error));
        return;
    }
    ZBLog(QStringLiteral("Kept the unsent crash report as %1 in %2 (%3)")
              .arg(*id, outbox.folder(),
                  ZBReportOutbox::stateName(
                      report.refused ? ZBReportOutbox::State::Refused : ZBReportOutbox::State::Waiting)));
    ZBSystemNotice::display(header, unsentReportMessage(result, outbox.folder()));
}

QString CrashReporterAppDelegate::unsentReportMessage(
    const ZBSubmissionResult &result, const QString &outboxFolder) const
{
    // RetryLater is the only outcome promising a later send.
    if (result.outcome == ZBSubmissionOutcome::RetryLater)
        return tr("The crash report could not be sent now. It has been kept and will be sent later.");
    // A negative status code gets the unusable-address message. Any other failure is treated as a
    // refusal, with the server's non-empty reply appended after a blank line.
    if (result.statusCode < 0)
        return tr("The crash report cannot be sent: the server address is not usable. It has been kept in %1.")
            .arg(outboxFolder);
    QString message = tr("The server refused the crash report. It has been kept in %1 and will not be sent again.")
                          .arg(outboxFolder);
    if (result.serverResponseText && !result.serverResponseText->isEmpty())
        message += QStringLiteral("\n\n") + *result.serverResponseText;
    return message;
}

void CrashReporterAppDelegate::_appTerminated(const QVariantMap &userInfo)
{
    // A map without the identifier key is ignored.
    const QVariant identifier = userInfo.value(ZBProcessWatcher::applicationProcessIdentifierKey);
    if (!identifier.isValid())
        return;
    // The end of any process other than the watched one is ignored.
    if (qint64(qint32(identifier.toLongLong())) != _processToWatch)
        return;
    const QString path = mWatchedExecutablePath.isEmpty()
        ? userInfo.value(ZBProcessWatcher::applicationPathKey).toString()
        : mWatchedExecutablePath;
    // Without a readable path the identifier is the only name there is.
    setNameOfWatchedProcess(path.isEmpty() ? QString::number(_processToWatch) : applicationNameFromPath(path));
    // Both checks quit on their own before returning, so nothing below runs for a normal exit or a
    // full queue.
    if (hostExitedNormally() || !takePlaceInReportQueue())
        return;
    ZBLog(QStringLiteral("%1 terminated unexpectedly - preparing report").arg(mNameOfWatchedProcess));
    // The journal is made only after the end, and every later scan and the report window read it.
    mCoredumps = std::make_unique<ZBCoredumpJournal>(_processToWatch, mNameOfWatchedProcess, mLaunchDate);
    scanForCrashLogAndPresentNotification();
}

bool CrashReporterAppDelegate::hostExitedNormally()
{
    // Without a channel, or with any end other than Exited, the end counts as a crash.
    if (!mHostChannel || mHostChannel->hostEnd() != ZBHostChannel::HostEnd::Exited)
        return false;
    ZBLog(QStringLiteral("%1 exited normally - no report").arg(mNameOfWatchedProcess));
    quitAllowingIt();
    return true;
}

// One report window per program at a time; a crash loop must not bury the
// desktop under windows or leave a crowd of reporters behind.
bool CrashReporterAppDelegate::takePlaceInReportQueue()
{
    // The queue exists only from here on; presentWhenItsTurn treats a null queue as free to show.
    mReportQueue = new ZBReportQueue(this);
    // Window, Unqueued and Waiting all go on to scan; only Full quits.
    switch (mReportQueue->join(mNameOfWatchedProcess)) {
    case ZBReportQueue::Place::Window:
        return true;
    case ZBReportQueue::Place::Unqueued:
        ZBLog(QStringLiteral("The report queue cannot be used; the report window comes without waiting its turn"));
        return true;
    case ZBReportQueue::Place::Waiting:
        ZBLog(QStringLiteral("Another report of %1 is open; this one waits its turn").arg(mNameOfWatchedProcess));
        return true;
    case ZBReportQueue::Place::Full:
        break;
    }
    ZBLog(QStringLiteral("%1 more reports of %2 are waiting already; quitting, the crash log stays on disk")
              .arg(ZBReportQueue::kWaitingPlaces)
              .arg(mNameOfWatchedProcess));
    quitAllowingIt();
    return false;
}

void CrashReporterAppDelegate::scanForCrashLogAndPresentNotification()
{
    // Stops any call that comes after the report has been handed on.
    if (mReportPresented)
        return;
    const std::optional<QString> crashLog = ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(
        mNameOfWatchedProcess, mLaunchDate, _processToWatch, mCoredumps.get());
    // An empty log counts as not found.
    const bool found = crashLog && !crashLog->isEmpty();
    if (!found && mScanRetryCounter != 0) {
        --mScanRetryCounter;
        // The retries count down: the fast ones are spent first.
        const std::chrono::milliseconds delay
            = mScanRetryCounter >= mScanSchedule.slowScans ? mScanSchedule.fastInterval : mScanSchedule.slowInterval;
        QTimer::singleShot(
            delay, Qt::PreciseTimer, this, &CrashReporterAppDelegate::scanForCrashLogAndPresentNotification);
        Q_EMIT nextScanScheduled(delay);
        return;
    }
    if (!found)
        ZBLog(QStringLiteral("Couldn't find a crash or hang log, giving up :("));
    // The window is shown even without a log; the controller then shows its own not-found text.
    presentWhenItsTurn();
    // The flag is also set when the window is still waiting for its turn in the queue.
    mReportPresented = true;
}

void CrashReporterAppDelegate::presentWhenItsTurn()
{
    // Shows at once when there is no queue or this reporter already holds the window; otherwise it
    // waits for windowTurn.
    if (!mReportQueue || mReportQueue->holdsWindow()) {
        _displayCrashNotificationForProcess(mNameOfWatchedProcess);
        return;
    }
    connect(mReportQueue, &ZBReportQueue::windowTurn, this,
        [this] { _displayCrashNotificationForProcess(mNameOfWatchedProcess); });
    mReportQueue->waitForWindow();
}

void CrashReporterAppDelegate::_displayCrashNotificationForProcess(const QString &processName)
{
    setNameOfWatchedProcess(processName);
    // The controller searches for the log itself, using the same name, identifier, date and
    // journal as the scan.
    if (reportController)
        reportController->prepareReportForApplication(
            processName, _processToWatch, _companyName, mTargetAppIcon, mLaunchDate, mCoredumps.get());
}

void CrashReporterAppDelegate::applicationWillLogOut(QSessionManager &manager)
{
    // Once quitting is allowed, the logout goes ahead untouched.
    if (applicationShouldTerminate() == TerminateReply::TerminateNow)
        return;
    logRefusedQuit();
    // The session protocol wants interaction granted before a cancel.
    if (manager.allowsInteraction()) {
        // Interaction is granted first, then the logout is cancelled and the manager released.
        manager.cancel();
        manager.release();
    } else {
        manager.cancel();
    }
}

void CrashReporterAppDelegate::logRefusedQuit() const
{
    ZBLog(QStringLiteral("Not quitting before the crash report has been sent or declined"));
}

// Lifts the quit policy's refusal, then quits.
void CrashReporterAppDelegate::quitAllowingIt()
{
    // The flag must be set before the quit, or eventFilter would consume the Quit event it posts.
    _shouldQuit = true;
    terminate();
}

void CrashReporterAppDelegate::terminate()
{
    // Quitting closes the window, whose close handling declines once more.
    if (mTerminationRequested)
        return;
    // The flag is set before quitting, so a second call, for example from the close of the window,
    // returns at once.
    mTerminationRequested = true;
    QCoreApplication::quit();
}

std::optional<QVariantMap> CrashReporterAppDelegate::_systemVersionDictionary() const
{
    // The version dictionary comes from the shared ZBSystemInformation instance, which caches it.
    return ZBSystemInformation::shared().systemVersionDictionary();
}

QString CrashReporterAppDelegate::_systemProductVersion() const
{
    return ZBSystemInformation::shared().systemProductVersion();
}

QString CrashReporterAppDelegate::_systemProductBuildVersion() const
{
    return ZBSystemInformation::shared().systemProductBuildVersion();
}

QString CrashReporterAppDelegate::_machineModelName() const
{
    return ZBSystemInformation::shared().machineModelName();
}

quint64 CrashReporterAppDelegate::_machinePhysicalMemoryInMegabytes() const
{
    // Memory size and the temporary file name come from static calls that need no shared instance.
    return ZBSystemInformation::machinePhysicalMemoryInMegabytes();
}

QString CrashReporterAppDelegate::_temporaryFilename()
{
    return ZBSystemInformation::temporaryFilename();
}
