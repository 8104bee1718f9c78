/*
 * Runs the crash reporter's application delegate against real host processes and checks what it
 * prints to stderr, whether its window shows, which crash log it holds and how it answers a quit
 * request. A Host runs a copy of /bin/sleep under a name of its own and later kills it with
 * SIGSEGV. A Reporter builds the delegate and its report window from command-line style settings
 * and records each delay the delegate schedules before its next scan. init gives every test a
 * fresh temporary root and points the library, log and config environment variables into it, so
 * logs written by writeLog land where the reporter scans.
 */
#include "CrashReporterAppDelegate.h"
#include "CrashReporterController.h"
#include "StderrCapture.h"
#include "TestJournal.h"
#include "ZBTestHTTPServer.h"
#include "ZBUserDefaults.h"
#include "ZBWebFormPostingCall.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

// A host application: a real process under a name of its own, which the test
// ends the way a crash would.
class Host
{
public:
    // A host that dumps core hands its crash to the kernel's core_pattern; others leave no core file behind.
    Host(const QTemporaryDir &root, const QString &name, bool dumpsCore = false)
    {
        // The program is a copy of sleep under the given name, so the watched process carries that
        // name, which the delegate's messages repeat.
        const QString program = root.filePath(QStringLiteral("bin/") + name);
        QDir().mkpath(root.filePath(QStringLiteral("bin")));
        // QFile::copy never overwrites, so later hosts of the same name in one root run the first
        // copy, as the five Editor hosts of reportWindowsOfOneProgramTakeTurns do.
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        // The modifier runs in the child between fork and exec, so only this host gets an
        // unlimited core size; the test process keeps its own limit.
        if (dumpsCore)
            mProcess.setChildProcessModifier([] {
                const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
                setrlimit(RLIMIT_CORE, &unlimited);
            });
        // Three hundred seconds outlasts every test, so the host ends only through crash or the
        // destructor.
        mProcess.start(program, { QStringLiteral("300") });
        // Waiting here makes pid() valid before any Reporter is told to watch it.
        mProcess.waitForStarted();
    }
    ~Host()
    {
        // Reaps the child whether or not crash already ended it, so no sleeping copy outlives its
        // test.
        mProcess.kill();
        mProcess.waitForFinished();
    }
    // processId() is 0 once the process has finished, so tests that need the pid after a crash
    // read it first, as aHostGoneBeforeWatchingCountsAsTerminated does.
    qint64 pid() const { return mProcess.processId(); }
    QString program() const { return mProcess.program(); }
    // Sends SIGSEGV straight to the pid, then waits until the process is gone, so the reporter can
    // only ever see a process that has already ended.
    void crash()
    {
        ::kill(pid_t(mProcess.processId()), SIGSEGV);
        mProcess.waitForFinished();
    }

private:
    // Owns the child process; pid() and program() read it, so both are meaningful only while the
    // Host lives.
    QProcess mProcess;
};

// The application as the entry builds it: a report window and its controller.
// It records the delay before every next scan.
struct Reporter
{
    // The standard schedule's counts at millisecond intervals.
    static constexpr CrashReporterAppDelegate::ScanSchedule quickSchedule { 20, 2ms, 60, 5ms };

    // Follows the entry's launch order: the delay recorder is connected first, the settings are
    // set as if passed after the program name crash-reporter, the controller is attached, and only
    // then do awakeFromNib and applicationDidFinishLaunching run. Tests check the outcome right
    // after construction, so these two calls are where a missing pid or a host that is already
    // gone is handled.
    explicit Reporter(const QStringList &settings,
        const CrashReporterAppDelegate::ScanSchedule &schedule = CrashReporterAppDelegate::ScanSchedule::standard())
        : delegate(*qApp, schedule)
    {
        // Connected before launching, because a host that has already ended can make launch itself
        // schedule the first scan, and that delay must be counted too.
        QObject::connect(&delegate, &CrashReporterAppDelegate::nextScanScheduled, &delegate,
            [this](std::chrono::milliseconds delay) { scheduledDelays.append(delay); });
        ZBUserDefaults::setArguments(QStringList { QStringLiteral("crash-reporter") } + settings);
        delegate.reportController = &window;
        delegate.awakeFromNib();
        delegate.applicationDidFinishLaunching();
    }
    bool shown() { return window.window()->isVisible(); }
    QString crashLog()
    {
        // The crash log view is looked up by its object name; the tests compare its whole text
        // with what the chosen log file holds.
        return window.window()->findChild<QPlainTextEdit *>(QStringLiteral("crashLogTextView"))->toPlainText();
    }

    // Declared before delegate, so the window is built first and destroyed last and outlives the
    // delegate that holds a pointer to it.
    CrashReporterController window;
    CrashReporterAppDelegate delegate;
    // One entry per nextScanScheduled emission, in order; tests use its size to count scans and
    // its contents to check the schedule.
    QList<std::chrono::milliseconds> scheduledDelays;
};

class TestCrashReporterAppDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void logWrittenLaterIsShownAtTheNextScan_data();
    void logWrittenLaterIsShownAtTheNextScan();
    void aProcessThatCannotBeWatchedEndsTheReporter_data();
    void aProcessThatCannotBeWatchedEndsTheReporter();
    void aHostGoneBeforeWatchingCountsAsTerminated();
    void whatTheHostSaidDecidesWhetherItCrashed_data();
    void whatTheHostSaidDecidesWhetherItCrashed();
    void reportWindowsOfOneProgramTakeTurns();
    void quitIsRefusedUntilTheUserAnswers();
    void givesUpAfterTheLastScan();
    void standardScheduleSpansSixtyFiveSeconds();
    void formBoundarySettingChoosesTheBoundary_data();
    void formBoundarySettingChoosesTheBoundary();
    void crashWithoutLogFileIsReportedFromTheCoredump_data();
    void crashWithoutLogFileIsReportedFromTheCoredump();
    void realSystemdCoredumpEntryIsReported();

private:
    void writeLog(const QString &name, const QDateTime &modified = QDateTime());
    std::unique_ptr<QTemporaryDir> mRoot;
};

// Runs before each test: assigning a new QTemporaryDir deletes the previous one with its files,
// and the environment is pointed at the new root before any Reporter reads it.
void TestCrashReporterAppDelegate::init()
{
    mRoot = std::make_unique<QTemporaryDir>();
    qputenv("ZB_USER_LIBRARY_DIR", mRoot->filePath(QStringLiteral("user")).toUtf8());
    qputenv("ZB_LOCAL_LIBRARY_DIR", mRoot->filePath(QStringLiteral("local")).toUtf8());
    qputenv("XDG_CONFIG_HOME", mRoot->filePath(QStringLiteral("config")).toUtf8());
}

// The text names the file, so the shown crash log tells which file was chosen; an invalid modified
// keeps the time the write gave.
void TestCrashReporterAppDelegate::writeLog(const QString &name, const QDateTime &modified)
{
    const QString folder = mRoot->filePath(QStringLiteral("user/Logs/CrashReporter"));
    QVERIFY(QDir().mkpath(folder));
    QFile log(folder + QLatin1Char('/') + name);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("Process: " + name.toUtf8() + "\nThread 0 Crashed\n");
    // Flushed before the time is set, because bytes still buffered would be written at close and
    // move the modification time again.
    QVERIFY(log.flush());
    if (modified.isValid())
        QVERIFY(log.setFileTime(modified, QFileDevice::FileModificationTime));
}

// With quickSchedule's 20 fast scans, a log after 12 delays falls among them and one after 23
// delays falls in the third slow wait.
void TestCrashReporterAppDelegate::logWrittenLaterIsShownAtTheNextScan_data()
{
    QTest::addColumn<int>("scansBeforeTheLog");
    QTest::newRow("during the fast scans") << 12;
    QTest::newRow("during the slow scans") << 23;
}

void TestCrashReporterAppDelegate::logWrittenLaterIsShownAtTheNextScan()
{
    QFETCH(int, scansBeforeTheLog);
    Host host(*mRoot, QStringLiteral("Editor"));
    Host bystander(*mRoot, QStringLiteral("Bystander"));
    StderrCapture log;
    // quickSchedule shrinks the waits to 2 ms and 5 ms, so even the slow row finishes in well
    // under a second.
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(host.pid()), QStringLiteral("-company"),
                          QStringLiteral("Acme") },
        Reporter::quickSchedule);
    // The reporter reports watching exactly once, during construction, before any host ends.
    QCOMPARE(log.count(QStringLiteral("Watching process %1").arg(host.pid())), 1);

    // Another application's end changes nothing.
    bystander.crash();
    // The bystander is a different pid; after 300 ms without a terminated line, its end is known
    // to be ignored.
    QTest::qWait(300);
    QVERIFY(!log.text().contains(QLatin1String("terminated")));

    // The log appears while the last scan before it waits for its turn.
    QObject::connect(&reporter.delegate, &CrashReporterAppDelegate::nextScanScheduled, &reporter.delegate, [&] {
        // Qt runs slots in connection order, so the recorder has already appended the delay when
        // this runs; the log appears during that wait and the next scan should find it.
        if (reporter.scheduledDelays.size() == scansBeforeTheLog)
            writeLog(QStringLiteral("Editor_2026-12-16-101500_host.crash"));
    });
    // A log written before the reporter started is never taken.
    writeLog(QStringLiteral("Editor_stale.crash"), QDateTime::currentDateTimeUtc().addSecs(-3600));
    // The stale log lies an hour before launch while the fresh one does not exist yet, so a
    // reporter that took any log would show the stale text.
    host.crash();
    QTRY_COMPARE(log.count(QStringLiteral("Editor terminated unexpectedly - preparing report\n")), 1);
    QCOMPARE(reporter.delegate.nameOfWatchedProcess(), QStringLiteral("Editor"));
    QTRY_VERIFY(reporter.shown());
    // No further delay was scheduled: the scan right after the log was written found it and ended
    // the schedule.
    QCOMPARE(reporter.scheduledDelays.size(), scansBeforeTheLog);
    QCOMPARE(reporter.crashLog(), QStringLiteral("Process: Editor_2026-12-16-101500_host.crash\nThread 0 Crashed\n"));
    QVERIFY(!log.text().contains(QLatin1String("giving up")));
}

void TestCrashReporterAppDelegate::aProcessThatCannotBeWatchedEndsTheReporter_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("expectedLine");
    // Builds the exact line the reporter prints, with the raw setting value quoted; the missing
    // row quotes an empty value.
    const auto invalid = [](const char *value) {
        return QStringLiteral("The setting pidToWatch \"%1\" is not a valid process identifier; nothing to watch")
            .arg(QLatin1String(value));
    };
    QTest::newRow("missing") << QStringList {} << invalid("");
    QTest::newRow("zero") << QStringList { QStringLiteral("-pidToWatch"), QStringLiteral("0") } << invalid("0");
    QTest::newRow("negative") << QStringList { QStringLiteral("-pidToWatch"), QStringLiteral("-42") } << invalid("-42");
    QTest::newRow("not a number") << QStringList { QStringLiteral("-pidToWatch"), QStringLiteral("Editor") }
                                  << invalid("Editor");
    // Cut to 32 bits this would be pid 42.
    QTest::newRow("beyond the pid range")
        << QStringList { QStringLiteral("-pidToWatch"), QStringLiteral("4294967338") } << invalid("4294967338");
}

// No invisible reporter without a purpose: it could never be ended from the
// desktop.
void TestCrashReporterAppDelegate::aProcessThatCannotBeWatchedEndsTheReporter()
{
    // Each row passes settings whose pid is absent or unusable, together with the one line that
    // rejection must print.
    QFETCH(QStringList, settings);
    QFETCH(QString, expectedLine);
    StderrCapture log;
    Reporter reporter(settings);
    QCOMPARE(log.count(expectedLine), 1);
    // No Watching line: the reporter stops before it starts watching anything.
    QVERIFY(!log.text().contains(QLatin1String("Watching")));
    QVERIFY(!reporter.shown());
    // TerminateNow means the reporter lets itself be quit at once instead of waiting for a user's
    // answer.
    QCOMPARE(reporter.delegate.applicationShouldTerminate(), CrashReporterAppDelegate::TerminateReply::TerminateNow);
}

// A host may crash before its reporter has finished starting. Its log counts
// from the moment the reporter's process was created, and the executable named
// in the settings gives the name /proc no longer knows.
void TestCrashReporterAppDelegate::aHostGoneBeforeWatchingCountsAsTerminated()
{
    // The host is crashed before the reporter exists, so watching finds no process with that pid.
    Host host(*mRoot, QStringLiteral("Editor"));
    const qint64 pid = host.pid();
    host.crash();
    // This log carries the host's pid; the next one carries pid + 1 and is a second newer, so
    // choosing by time alone would show the wrong file.
    writeLog(QStringLiteral("Editor_2026-12-16-101500_host_pid%1.crash").arg(pid));
    // Another instance's log, newer.
    writeLog(QStringLiteral("Editor_2026-12-16-101501_host_pid%1.crash").arg(pid + 1));
    StderrCapture log;
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(pid), QStringLiteral("-executablePath"),
        mRoot->filePath(QStringLiteral("bin/Editor")) });
    // Plain QCOMPARE and QVERIFY without retries: the whole report, window included, is prepared
    // during construction.
    QCOMPARE(log.count(QStringLiteral("Process %1 ended before it could be watched\n").arg(pid)), 1);
    QCOMPARE(log.count(QStringLiteral("Editor terminated unexpectedly - preparing report\n")), 1);
    QVERIFY(reporter.shown());
    QCOMPARE(reporter.crashLog(),
        QStringLiteral("Process: Editor_2026-12-16-101500_host_pid%1.crash\nThread 0 Crashed\n").arg(pid));
}

void TestCrashReporterAppDelegate::whatTheHostSaidDecidesWhetherItCrashed_data()
{
    // Each row is what the host writes on its channel before it dies and whether the reporter must
    // then call the end normal; of these rows only E does.
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("exitedNormally");
    QTest::newRow("exited") << QByteArray("E") << true;
    // A destructor that crashes after the exit began.
    QTest::newRow("crashed while exiting") << QByteArray("EC") << false;
    QTest::newRow("crashed") << QByteArray("C") << false;
    // SIGKILL: the client had no chance to say anything.
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestCrashReporterAppDelegate::whatTheHostSaidDecidesWhetherItCrashed()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, exitedNormally);
    // The test keeps ends[0] to speak as the host; ends[1] is handed to the reporter by number.
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of the Host's sleep process, which is started next and
    // would otherwise hold them open.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Host host(*mRoot, QStringLiteral("Editor"));
    StderrCapture log;
    // The reporter owns its end from here on.
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(host.pid()), QStringLiteral("-hostChannel"),
        QString::number(ends[1]) });
    // The whole message is written and the test's end closed before the crash, so the reporter
    // reads it all and then end of stream.
    QCOMPARE(::write(ends[0], said.constData(), size_t(said.size())), ssize_t(said.size()));
    ::close(ends[0]);
    // Every row ends with the same SIGSEGV, so only the bytes sent decide the outcome.
    host.crash();
    QTRY_VERIFY(log.text().contains(QLatin1String("Editor exited normally - no report\n"))
        || log.text().contains(QLatin1String("Editor terminated unexpectedly - preparing report\n")));
    QCOMPARE(log.text().contains(QLatin1String("exited normally")), exitedNormally);
    // The reporter may quit at once exactly when the host exited normally; after a crash it keeps
    // the quit refused.
    QCOMPARE(reporter.delegate.applicationShouldTerminate() == CrashReporterAppDelegate::TerminateReply::TerminateNow,
        exitedNormally);
    // No crash log is written in any row, so after this wait no window may be open either.
    QTest::qWait(300);
    QVERIFY(!reporter.shown());
}

// A crash loop: one window at a time for a program, three reporters wait
// their turn, any further one ends at once.
void TestCrashReporterAppDelegate::reportWindowsOfOneProgramTakeTurns()
{
    // Five reporters for hosts of the same program name: one shows its window, three wait, the
    // fifth quits.
    constexpr int reporters = 5;
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<std::unique_ptr<Reporter>> watching;
    StderrCapture log;
    for (int i = 0; i < reporters; ++i) {
        hosts.push_back(std::make_unique<Host>(*mRoot, QStringLiteral("Editor")));
        watching.push_back(std::make_unique<Reporter>(
            QStringList { QStringLiteral("-pidToWatch"), QString::number(hosts.back()->pid()) }));
    }
    // A pause so the shared log's modification time lands after every reporter's launch.
    QTest::qWait(50);
    writeLog(QStringLiteral("Editor_1.crash"));
    // Each crash waits for one more line about it before the next host crashes, so the reporters
    // reach the window in host order.
    for (int i = 0; i < reporters; ++i) {
        hosts.at(size_t(i))->crash();
        QTRY_COMPARE(
            log.count(QStringLiteral("Editor terminated unexpectedly")) + log.count(QStringLiteral("waiting")), i + 1);
    }
    QTRY_VERIFY(watching.front()->shown());
    // Counts add up to five: one window, three waiting and one quitting reporter.
    QCOMPARE(log.count(QStringLiteral("Another report of Editor is open; this one waits its turn\n")), 3);
    QCOMPARE(log.count(QStringLiteral("3 more reports of Editor are waiting already; quitting, the crash log stays on "
                                      "disk\n")),
        1);
    // Only the last reporter, which found three already waiting, quits at once.
    QCOMPARE(
        watching.back()->delegate.applicationShouldTerminate(), CrashReporterAppDelegate::TerminateReply::TerminateNow);
    // 600 ms gives a queued reporter ample time to show by mistake.
    QTest::qWait(600);
    for (int i = 1; i < reporters; ++i)
        QVERIFY(!watching.at(size_t(i))->shown());

    // The user answers the open window: the next one comes.
    watching.front().reset();
    // Destroying the first reporter closes its window, and the second one takes its turn.
    QTRY_VERIFY(watching.at(1)->shown());
    QTest::qWait(600);
    // Still one window at a time: the third and fourth keep waiting behind the second.
    QVERIFY(!watching.at(2)->shown());
    QVERIFY(!watching.at(3)->shown());
}

void TestCrashReporterAppDelegate::quitIsRefusedUntilTheUserAnswers()
{
    Host host(*mRoot, QStringLiteral("Editor"));
    StderrCapture log;
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(host.pid()) });
    // sendEvent delivers the Quit event at once and returns after handling it, so isAccepted tells
    // whether the application agreed to quit.
    const auto requestQuit = [] {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        return quit.isAccepted();
    };
    // Refused even before any crash, while the reporter only watches.
    QVERIFY(!requestQuit());

    // File times come from the kernel's coarse clock, a tick behind the launch date.
    QTest::qWait(50);
    writeLog(QStringLiteral("Editor_1.crash"));
    host.crash();
    QTRY_VERIFY(reporter.shown());
    QVERIFY(!requestQuit());
    QVERIFY(reporter.shown());
    // Two refusals so far: before the crash and with the window open.
    QCOMPARE(log.count(QStringLiteral("Not quitting before the crash report has been sent or declined")), 2);

    // In the running application: the Quit command is refused, declining quits.
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // The rest runs in the real event loop, because keyboard shortcuts and the final quit need it.
    QWidget *window = reporter.window.window();
    auto *decline = window->findChild<QPushButton *>(QStringLiteral("oCancelButton"));
    QVERIFY(QTest::qWaitForWindowActive(window));
    // singleShot(0) runs once exec has started, so Ctrl+Q reaches the window through the event
    // loop like a user's key press.
    QTimer::singleShot(0, window, [&] {
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        // After 200 ms the window must still be open, proving Ctrl+Q was refused, before
        // declining.
        QTimer::singleShot(200, window, [&] {
            QVERIFY(reporter.shown());
            QTest::mouseClick(decline, Qt::LeftButton);
        });
    });
    // A safety exit with code 1, so a reporter that never quits fails the test instead of hanging
    // it.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    // Zero means the decline ended the loop through a normal quit, not the safety timer.
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.size(), 1);
    // The third refusal is the one Ctrl+Q caused.
    QCOMPARE(log.count(QStringLiteral("Not quitting before the crash report has been sent or declined")), 3);
}

// The whole schedule, for two hosts at the same time: one never gets a log,
// the other's appears just before the last scan.
void TestCrashReporterAppDelegate::givesUpAfterTheLastScan()
{
    Host silent(*mRoot, QStringLiteral("Silent"));
    Host late(*mRoot, QStringLiteral("Late"));
    StderrCapture log;
    Reporter silentReporter({ QStringLiteral("-pidToWatch"), QString::number(silent.pid()) }, Reporter::quickSchedule);
    Reporter lateReporter({ QStringLiteral("-pidToWatch"), QString::number(late.pid()) }, Reporter::quickSchedule);
    const CrashReporterAppDelegate::ScanSchedule &schedule = Reporter::quickSchedule;
    // With quickSchedule this is 20 + 60 = 80 scheduled delays, the whole schedule.
    const qint64 retries = schedule.fastScans + schedule.slowScans;
    // Fires as the 80th delay is recorded, so the late log appears during the wait before the very
    // last scan.
    QObject::connect(&lateReporter.delegate, &CrashReporterAppDelegate::nextScanScheduled, &lateReporter.delegate, [&] {
        if (lateReporter.scheduledDelays.size() == retries)
            writeLog(QStringLiteral("Late_2026.crash"));
    });
    silent.crash();
    late.crash();

    // The two schedules together wait 20 × 2 ms + 60 × 5 ms = 340 ms each, far below this limit.
    QTRY_VERIFY_WITH_TIMEOUT(lateReporter.shown() && silentReporter.shown(), 30000);
    // Twenty 2 ms delays followed by sixty 5 ms delays, compared in order for both reporters.
    const QList<std::chrono::milliseconds> expectedDelays
        = QList<std::chrono::milliseconds>(schedule.fastScans, schedule.fastInterval)
        + QList<std::chrono::milliseconds>(schedule.slowScans, schedule.slowInterval);
    QCOMPARE(silentReporter.scheduledDelays, expectedDelays);
    QCOMPARE(lateReporter.scheduledDelays, expectedDelays);
    QCOMPARE(lateReporter.crashLog(), QStringLiteral("Process: Late_2026.crash\nThread 0 Crashed\n"));
    // The silent host's window still opens, showing a fixed placeholder instead of a log.
    QCOMPARE(silentReporter.crashLog(), QStringLiteral("Could not locate crash report.\n"));
    // Only the silent reporter gives up; the late one found its log at the last scan.
    QCOMPARE(log.count(QStringLiteral("Couldn't find a crash or hang log, giving up :(\n")), 1);
    QCOMPARE(log.count(QStringLiteral("Could not find crashlog for Silent\n")), 1);
    // The schedule ends there: nothing scans again.
    QTest::qWait(50);
    // Still 80 after another 50 ms: no scan was scheduled after the last one.
    QCOMPARE(silentReporter.scheduledDelays.size(), retries);
    QCOMPARE(log.count(QStringLiteral("giving up")), 1);
}

// What the application's reporter does: 20 quarter-second scans,
// then 60 one-second scans, 65 seconds in all.
void TestCrashReporterAppDelegate::standardScheduleSpansSixtyFiveSeconds()
{
    // 20 × 250 ms = 5 s plus 60 × 1000 ms = 60 s makes the 65 s of the test's name.
    constexpr CrashReporterAppDelegate::ScanSchedule standard = CrashReporterAppDelegate::ScanSchedule::standard();
    QCOMPARE(standard.fastScans, 20);
    QCOMPARE(standard.fastInterval, 250ms);
    QCOMPARE(standard.slowScans, 60);
    QCOMPARE(standard.slowInterval, 1000ms);

    Host host(*mRoot, QStringLiteral("Editor"));
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(host.pid()) });
    host.crash();
    // Two delays are enough to see the application's real schedule start at 250 ms without waiting
    // out all 65 s.
    QTRY_COMPARE(reporter.scheduledDelays.size(), 2);
    QCOMPARE(reporter.scheduledDelays.first(), 250ms);
}

void TestCrashReporterAppDelegate::formBoundarySettingChoosesTheBoundary_data()
{
    // A null value leaves the setting off the command line; conformant says whether reports should
    // use the RFC 2046 boundary style.
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("conformant");
    QTest::addColumn<QString>("expectedLine");
    QTest::newRow("not given") << QString() << false << QString();
    QTest::newRow("rfc2046") << QStringLiteral("rfc2046") << true << QString();
    QTest::newRow("any case") << QStringLiteral("RFC2046") << true << QString();
    QTest::newRow("unknown")
        << QStringLiteral("random") << false
        << QStringLiteral("The setting formBoundary \"random\" is unknown; reports go out with the fixed boundary");
}

void TestCrashReporterAppDelegate::formBoundarySettingChoosesTheBoundary()
{
    QFETCH(QString, value);
    QFETCH(bool, conformant);
    QFETCH(QString, expectedLine);
    // The default boundary style is process-wide state, so it is reset to Fixed however the test
    // ends, or later tests would inherit it.
    const auto restore = qScopeGuard(
        [] { ZBWebFormPostingCall::setDefaultBoundaryStyle(ZBWebFormPostingCall::BoundaryStyle::Fixed); });
    // Pid 0 ends the reporter at once, yet the boundary setting must still be applied.
    QStringList settings { QStringLiteral("-pidToWatch"), QStringLiteral("0") };
    if (!value.isNull())
        settings << QStringLiteral("-formBoundary") << value;
    StderrCapture log;
    Reporter reporter(settings);
    QCOMPARE(ZBWebFormPostingCall::defaultBoundaryStyle(),
        conformant ? ZBWebFormPostingCall::BoundaryStyle::RFC2046 : ZBWebFormPostingCall::BoundaryStyle::Fixed);
    // Only constructed, to read the boundary string a call built after launch picks up.
    const ZBWebFormPostingCall call(QUrl(QStringLiteral("http://127.0.0.1:9/report")));
    QCOMPARE(call.boundaryString() != ZBWebFormPostingCall::fixedBoundary, conformant);
    // At most one line about the setting, and only for the unknown value.
    QCOMPARE(log.text().count(QLatin1String("The setting formBoundary")), expectedLine.isEmpty() ? 0 : 1);
    if (!expectedLine.isEmpty())
        QCOMPARE(log.count(expectedLine), 1);
}

void TestCrashReporterAppDelegate::crashWithoutLogFileIsReportedFromTheCoredump_data()
{
    QTest::addColumn<bool>("withLogFile");
    QTest::newRow("no log file") << false;
    QTest::newRow("the process's own log file wins") << true;
}

// A host that never linked the client library, or whose handler could not write: systemd-coredump's entry,
// written a moment after the host ended, is shown and sent, and nothing secret of it ever is.
void TestCrashReporterAppDelegate::crashWithoutLogFileIsReportedFromTheCoredump()
{
    QFETCH(bool, withLogFile);
    // The reporter reads this directory instead of the machine's journal, and the guard below
    // removes the variable so later tests go back to their own.
    const QString journal = mRoot->filePath(QStringLiteral("journal"));
    QVERIFY(QDir().mkpath(journal));
    qputenv("ZB_JOURNAL_DIR", journal.toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("ZB_JOURNAL_DIR"); });
    // The first journal file holds a single ordinary message from the host one second ago, before
    // any coredump entry exists.
    TestJournal::writeJournal(journal + QStringLiteral("/system.journal"),
        { TestJournal::logged(TestJournal::secondsAgo(1), "editor", "6", "opening the file") });
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    // One queued answer with status 200 for the single report this test sends.
    server.enqueue(ZBTestReply::answer(200));
    Host host(*mRoot, QStringLiteral("editor"));
    const qint64 pid = host.pid();
    StderrCapture log;
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(pid), QStringLiteral("-company"),
        QStringLiteral("Acme"), QStringLiteral("-serverPostURL"), server.url().toString() });
    // The coredump entry names the host's pid and program and holds one frame with a mangled name,
    // written into a second journal file.
    const auto writeCoredump = [&] {
        TestJournal::writeJournal(journal + QStringLiteral("/system@0001.journal"),
            { TestJournal::coredump(TestJournal::secondsAgo(0), pid, host.program().toUtf8(),
                "Stack trace of thread " + QByteArray::number(pid)
                    + ":\n#0  0x000055d0c0de1234 _ZN6Editor4saveEv (editor + 0x1234)\n") });
    };
    // File times come from the kernel's coarse clock, a tick behind the launch date.
    QTest::qWait(50);
    // With a log file, both the log and the coredump entry exist before the crash, and the log
    // file must be the one shown.
    if (withLogFile) {
        writeLog(QStringLiteral("editor_2026-12-16-101500_host_pid%1.crash").arg(pid));
        writeCoredump();
    }
    host.crash();
    // Without a log file, the entry is written only after the reporter has announced the crash, so
    // it must find an entry that appears while it scans.
    QTRY_COMPARE(log.count(QStringLiteral("editor terminated unexpectedly - preparing report\n")), 1);
    if (!withLogFile)
        writeCoredump();
    QTRY_VERIFY_WITH_TIMEOUT(reporter.shown(), 10000);
    const QString shown = reporter.crashLog();
    if (withLogFile) {
        QVERIFY2(shown.startsWith(QStringLiteral("Process: editor_")), qPrintable(shown));
        return;
    }
    // The shown frame carries the reporter's layout and the demangled name in place of the mangled
    // one.
    QVERIFY2(
        shown.contains(
            QStringLiteral("Thread %1 Crashed:\n#0   0x000055d0c0de1234 Editor::save() (editor + 0x1234)\n").arg(pid)),
        qPrintable(shown));
    // The report opens with the process name, its pid and the program's path taken from the entry.
    QVERIFY(shown.startsWith(
        QStringLiteral("Process:         editor [%1]\nPath:            %2\n").arg(pid).arg(host.program())));

    QTest::mouseClick(
        reporter.window.window()->findChild<QPushButton *>(QStringLiteral("submitButton")), Qt::LeftButton);
    // Sending goes through the event loop to the test server, hence the retrying compare.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    const QByteArray body = server.requests().first().body;
    QVERIFY(body.contains("Editor::save() (editor + 0x1234)"));
    // Every value TestJournal lists as secret must appear neither in the uploaded body nor in the
    // window.
    for (const QByteArray &secret : TestJournal::kCoredumpSecrets) {
        QVERIFY2(!body.contains(secret), secret.constData());
        QVERIFY2(!shown.contains(QLatin1String(secret)), secret.constData());
    }
}

namespace {

// Why systemd-coredump cannot record a crash here, or nothing when it can. The test changes nothing on the
// machine: a desktop with systemd-coredump installed has all of it already.
QString whySystemdCoredumpCannotRun()
{
    // Both the name of pid 1 and /run/systemd/system must say systemd; a failing open counts as
    // not systemd.
    QFile initName(QStringLiteral("/proc/1/comm"));
    if (!initName.open(QIODevice::ReadOnly) || initName.readAll().trimmed() != "systemd"
        || !QFileInfo::exists(QStringLiteral("/run/systemd/system")))
        return QStringLiteral("systemd is not the init process (a container?): systemd-coredump's socket and "
                              "journald are not running");
    // The kernel passes cores to a program named in core_pattern; without systemd-coredump there,
    // no journal entry would ever come.
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    if (!pattern.open(QIODevice::ReadOnly) || !pattern.readAll().contains("systemd-coredump"))
        return QStringLiteral("kernel.core_pattern does not hand cores to systemd-coredump (is the systemd-coredump "
                              "package installed?)");
    // An empty reason means the real test can run.
    return QString();
}

} // namespace

// One real crash: the kernel hands the core to systemd-coredump, which writes its entry into this machine's
// journal, and the reporter shows that entry's stack trace.
void TestCrashReporterAppDelegate::realSystemdCoredumpEntryIsReported()
{
    const QString reason = whySystemdCoredumpCannotRun();
    // On such machines the test is skipped, not failed.
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    // Unset so the reporter reads this machine's journal, where systemd-coredump writes.
    qunsetenv("ZB_JOURNAL_DIR");
    // dumpsCore raises the core limit in this host alone, so the kernel hands its crash on.
    Host host(*mRoot, QStringLiteral("zb-coredump-host"), true);
    const qint64 pid = host.pid();
    Reporter reporter({ QStringLiteral("-pidToWatch"), QString::number(pid) });
    host.crash();
    // systemd-coredump reads and unwinds the whole core before it writes its entry.
    QTRY_VERIFY_WITH_TIMEOUT(reporter.shown(), 70000);
    const QString shown = reporter.crashLog();
    QVERIFY2(shown.contains(QStringLiteral("Recorded By:     systemd-coredump\n")), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("Process:         zb-coredump-host [%1]\n").arg(pid)), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Signal:          SIGSEGV (11)")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Thread %1 Crashed:\n#0 ").arg(pid)), qPrintable(shown));
}

// Creates the application object that qApp and the Reporter's delegate use and runs each private
// slot as a test.
QTEST_MAIN(TestCrashReporterAppDelegate)
#include "tst_crashreporterappdelegate.moc"
