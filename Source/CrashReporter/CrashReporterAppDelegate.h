#pragma once

#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

#include "CrashReporterController.h"
#include "ZBHTTPCrashSubmitter.h"

class QGuiApplication;
class QSessionManager;
class QSocketNotifier;
class ZBCoredumpJournal;
class ZBHostChannel;
class ZBOutboxCourier;
class ZBProcessWatcher;
class ZBReportQueue;

// The crash reporter's application controller: reads the launch settings,
// waits without a window for the host's process to end, scans for its crash
// log on a fixed schedule, presents the report window, sends the report and
// shows the server's reply, and decides when the application may quit: never
// before the user has answered the report.
class CrashReporterAppDelegate : public QObject
{
    Q_OBJECT
public:
    enum class TerminateReply { TerminateCancel, TerminateNow };

    // When the crash log is looked for again after a scan that found none:
    // often while the system is still writing it, later once a second.
    struct ScanSchedule
    {
        qint64 fastScans;
        std::chrono::milliseconds fastInterval;
        qint64 slowScans;
        std::chrono::milliseconds slowInterval;

        // After the first scan: 20 quarter-second scans, then 60 one-second scans.
        static constexpr ScanSchedule standard()
        {
            using namespace std::chrono_literals;
            return { 20, 250ms, 60, 1000ms };
        }
    };

    // Becomes the application's delegate: from now on every quit request of
    // the application asks applicationShouldTerminate().
    explicit CrashReporterAppDelegate(QGuiApplication &application,
        const ScanSchedule &scanSchedule = ScanSchedule::standard(), QObject *parent = nullptr);
    ~CrashReporterAppDelegate() override;

    // The report window; set by whoever builds the application, not owned.
    QPointer<CrashReporterController> reportController;
    void awakeFromNib();

    void applicationDidFinishLaunching();
    QString nameOfWatchedProcess() const { return mNameOfWatchedProcess; }
    void setNameOfWatchedProcess(const QString &name);
    TerminateReply applicationShouldTerminate() const;
    bool applicationShouldTerminateAfterLastWindowClosed() const;

public Q_SLOTS:
    // The report window's signals lead here (awakeFromNib); a window that has
    // this object as its delegate calls them by name.
    void userDidCancelCrashReport();
    void userDidSubmitCrashReport(const ZBCrashInformation &crashInformation);
    // When an upload has ended: from the submitter's signal, or by name when
    // this object is its delegate.
    void zbHTTPCrashSubmitter(ZBHTTPCrashSubmitter *submitter, bool success);

Q_SIGNALS:
    // A scan found no log; the next one comes after the delay.
    void nextScanScheduled(std::chrono::milliseconds delay);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readLaunchSettings();
    void readProcessToWatch();
    void readServerPostURL();
    void readTargetAppIcon();
    void readHostSettings();
    void startWatching();
    void listenToHost();
    void hostSpoke();
    void addHostThreadsToItsLog();
    bool appendToHostLog(const QString &sections);
    void startDeliveringUnsentReports();
    void keepUnsentReport(const ZBHTTPCrashSubmitter &submitter);
    QString unsentReportMessage(const ZBSubmissionResult &result, const QString &outboxFolder) const;
    void _appTerminated(const QVariantMap &userInfo);
    bool hostExitedNormally();
    bool takePlaceInReportQueue();
    void scanForCrashLogAndPresentNotification();
    void presentWhenItsTurn();
    void _displayCrashNotificationForProcess(const QString &processName);
    void applicationWillLogOut(QSessionManager &manager);
    void logRefusedQuit() const;
    void quitAllowingIt();
    void terminate();

    // What a report may say about the machine; nothing calls these yet. They
    // forward to ZBSystemInformation, which caches the version dictionary.
    std::optional<QVariantMap> _systemVersionDictionary() const;
    QString _systemProductVersion() const;
    QString _systemProductBuildVersion() const;
    QString _machineModelName() const;
    quint64 _machinePhysicalMemoryInMegabytes() const;
    static QString _temporaryFilename();

    QDateTime mLaunchDate;
    qint64 _processToWatch = 0;
    // From "executablePath": the host's own word for its executable, which
    // stays known after the host has ended.
    QString mWatchedExecutablePath;
    // From "hostChannel": how the host ended, as its client library says.
    std::unique_ptr<ZBHostChannel> mHostChannel;
    // Hears the host's word while it still runs; a child of this controller.
    QSocketNotifier *mHostListener = nullptr;
    bool mHostThreadsTaken = false;
    QString mNameOfWatchedProcess;
    // The crash as systemd-coredump recorded it, for a host that left no log
    // file; made when the host has ended, and read by every scan after.
    std::unique_ptr<ZBCoredumpJournal> mCoredumps;
    QString _companyName;
    std::optional<QString> _fromEmail;
    std::optional<QString> _userInfo;
    QIcon mTargetAppIcon;
    QUrl mHTTPPostURL;
    bool _shouldQuit = false;
    // From Send to the verdict; a child of this controller.
    QPointer<ZBHTTPCrashSubmitter> mCurrentCrashSubmitter;

    const ScanSchedule mScanSchedule;
    // One delegate lives per process, so these stand for the process-wide scan
    // retry counter and report-presented flag; they are never reset.
    qint64 mScanRetryCounter;
    bool mReportPresented = false;

    bool mTerminationRequested = false;
    ZBProcessWatcher *mWorkspace = nullptr;
    // Delivers what earlier reporters could not; a child of this controller.
    ZBOutboxCourier *mOutboxCourier = nullptr;
    ZBReportQueue *mReportQueue = nullptr;
};
