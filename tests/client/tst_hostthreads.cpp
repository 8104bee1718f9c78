/*
 * Runs the crashing host in its eight-threads mode, which starts the reporter named last on its
 * command line, and checks the log written under a temporary library. crash() reads the host's
 * output until "message=" appears and takes the reporter's pid from a "pid=" line. For
 * KilledBeforeCrash it kills that reporter, then closes the host's input and times the host's end.
 * A successful run polls the log until the reporter's per-thread sections appear. The failure rows
 * read the log once and require the host's own sections without them. init and cleanup give each
 * test a fresh root and kill a reporter that outlived it.
 */
#include "NoCoreFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

// A real host of eight threads crashes with its real reporter beside it: the reporter adds every thread's stack to
// the host's log from outside. When the reporter cannot, the host's own log stands and the host still dies of its
// signal, within the time the host gives its reporter.
class TestHostThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void addsEveryThreadToTheLog();
    void hostLogStandsWithoutThreads_data();
    void hostLogStandsWithoutThreads();

private:
    // exitSignal is 0 unless the host ended by a crash exit, which includes runs where no reporter
    // pid was read. crashToEndMilliseconds runs from closing the host's input to its end.
    struct Crash
    {
        int exitSignal = 0;
        qint64 crashToEndMilliseconds = 0;
    };
    // Chooses the reporter's path in reporterFor. For KilledBeforeCrash it also decides what
    // crash() does before letting the host go on.
    enum class Reporter { Real, KilledBeforeCrash, OtherUser, Hanging };

    QString placeScript(const QString &name, const QString &body) const;
    QString reporterFor(Reporter reporter) const;
    Crash crash(const QString &reporterPath, Reporter reporter);
    QString waitForLog(const QRegularExpression &until) const;
    QString hostLog() const;
    QString reporterOutput() const;

    // Recreated by init. Holds the scripts, the library, the journal folder and stderr.log.
    std::unique_ptr<QTemporaryDir> mRoot;
    // The pid the host printed for its reporter, or 0 until one is read. cleanup kills it if it is
    // still alive.
    qint64 mReporterPid = 0;
};

namespace {

// Each wait polls every kPollMilliseconds, for up to this long.
constexpr int kWaitMilliseconds = 30000;
constexpr int kPollMilliseconds = 20;
// The host gives its reporter two seconds; the rest is room for a loaded machine to start and end processes.
constexpr qint64 kCrashToEndBoundMilliseconds = 2000 + 4000;
// The number of distinct "Thread N:" sections expected when the reporter succeeds.
constexpr int kThreads = 8;
// Passed as HOST_VERSION and HOST_IDENTIFIER. The log must repeat both on its Version and
// Identifier lines.
constexpr char kVersion[] = "4.2.1 (build 77)";
constexpr char kIdentifier[] = "com.acme.CrashingHost";

QRegularExpression multiline(const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::MultilineOption);
}

// Matches only a heading whose colon follows the number directly. This excludes the host's
// "Crashed:" and "Registers:" headings, so only the reporter's thread sections match.
const QRegularExpression &threadSectionPattern()
{
    static const QRegularExpression pattern = multiline(QStringLiteral(R"(^Thread (\d+):$)"));
    return pattern;
}

// Why this machine does not let a reporter attach to its host, or nothing.
QString ptraceRefusal()
{
    // Without Yama's file, no refusal is reported.
    QFile scope(QStringLiteral("/proc/sys/kernel/yama/ptrace_scope"));
    if (!scope.open(QIODevice::ReadOnly))
        return {};
    // Content that is not a number reads as 0, which refuses nothing.
    const int level = scope.readAll().trimmed().toInt();
    if (level >= 3)
        return QStringLiteral("Yama's ptrace_scope 3 forbids every attach");
    if (level == 2 && geteuid() != 0)
        return QStringLiteral("Yama's ptrace_scope 2 lets only root attach");
    return {};
}

// A pid with no /proc entry, or whose state is Z, counts as ended.
bool processExists(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": a zombie has ended.
    const QByteArray text = status.readAll();
    // The name may itself hold ')' or spaces, so the last ')' is used. The state is two bytes
    // after it, past the space: "42 (a) b) Z" gives Z.
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName >= 0 && text.mid(afterName + 2, 1) != "Z";
}

} // namespace

void TestHostThreads::init()
{
    mRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(mRoot->isValid());
    // A reporter of another user has to reach its own executable and the channel only.
    QFile::setPermissions(mRoot->path(), QFile::permissions(mRoot->path()) | QFile::ExeOther | QFile::ReadOther);
    mReporterPid = 0;
}

void TestHostThreads::cleanup()
{
    // Kills a reporter still running, such as the hanging one, so it does not outlast the test by
    // its whole sleep.
    if (mReporterPid > 0 && processExists(mReporterPid))
        ::kill(pid_t(mReporterPid), SIGKILL);
}

// Writes a shell script around body, readable and executable by its owner and by others. Returns
// an empty path if the file cannot be opened.
QString TestHostThreads::placeScript(const QString &name, const QString &body) const
{
    const QString path = mRoot->path() + QLatin1Char('/') + name;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(QStringLiteral("#!/bin/sh\n%1\n").arg(body).toUtf8());
    script.setPermissions(script.permissions() | QFile::ExeOwner | QFile::ExeOther | QFile::ReadOther);
    return path;
}

// Stand-ins keep the reporter's end of the channel (descriptor 3) across their exec.
QString TestHostThreads::reporterFor(Reporter reporter) const
{
    switch (reporter) {
    case Reporter::Real:
    case Reporter::KilledBeforeCrash:
        return QStringLiteral(CRASH_REPORTER);
    case Reporter::OtherUser:
        // Drops to uid and gid 65534 with no groups, then execs the real reporter with the
        // script's arguments. The reporter then runs as a different user from the host.
        return placeScript(QStringLiteral("other-user-reporter"),
            QStringLiteral("exec setpriv --reuid=65534 --regid=65534 --clear-groups -- '%1' \"$@\"")
                .arg(QStringLiteral(CRASH_REPORTER)));
    case Reporter::Hanging:
        // exec keeps the shell's pid, so the pid the host prints belongs to the sleeping process.
        return placeScript(QStringLiteral("hanging-reporter"), QStringLiteral("exec sleep 600"));
    }
    return {};
}

TestHostThreads::Crash TestHostThreads::crash(const QString &reporterPath, Reporter reporter)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The library below the root, the journal folder at the root, and the offscreen Qt platform so
    // no display is needed.
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), mRoot->path() + QStringLiteral("/library"));
    environment.insert(QStringLiteral("ZB_JOURNAL_DIR"), mRoot->path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOST_VERSION"), QString::fromUtf8(kVersion));
    environment.insert(QStringLiteral("HOST_IDENTIFIER"), QString::fromUtf8(kIdentifier));
    QProcess host;
    host.setProcessEnvironment(environment);
    // The reporter writes its lines where the host writes its own.
    host.setStandardErrorFile(mRoot->path() + QStringLiteral("/stderr.log"));
    leaveNoCoreFile(host);
    // The eight-threads mode, with reporterPath as the last argument.
    host.start(QStringLiteral(CRASHING_HOST),
        { QStringLiteral("eight-threads"), QStringLiteral("--start-reporter"), QStringLiteral("ACME"),
            QStringLiteral("http://127.0.0.1:9/report"), QStringLiteral("(null)"), QString(), QString(),
            reporterPath });
    Crash result;
    if (!host.waitForStarted())
        return result;
    QString outcome;
    // Reads stdout until "message=" appears or no output arrives within the wait. The pid line
    // must be in what was read by then.
    while (!outcome.contains(QStringLiteral("message=")) && host.waitForReadyRead(kWaitMilliseconds))
        outcome += QString::fromUtf8(host.readAllStandardOutput());
    const QRegularExpressionMatch pid = multiline(QStringLiteral(R"(^pid=(\d+)$)")).match(outcome);
    mReporterPid = pid.hasMatch() ? pid.captured(1).toLongLong() : 0;
    // With no pid, nothing is timed and exitSignal stays 0, so the caller's comparison fails.
    if (mReporterPid <= 0)
        return result;
    // Waits until the reporter is gone or a zombie, so the host meets a dead reporter when it
    // crashes.
    if (reporter == Reporter::KilledBeforeCrash) {
        ::kill(pid_t(mReporterPid), SIGKILL);
        QElapsedTimer waited;
        waited.start();
        while (processExists(mReporterPid) && waited.elapsed() < kWaitMilliseconds)
            QTest::qWait(kPollMilliseconds);
    }
    // Started after start-up, so the bound covers only the crash, the wait for the reporter and
    // the host's end.
    QElapsedTimer clock;
    clock.start();
    host.closeWriteChannel();
    host.waitForFinished(kWaitMilliseconds);
    result.crashToEndMilliseconds = clock.elapsed();
    // QProcess gives the terminating signal as the exit code of a crash exit.
    if (host.exitStatus() == QProcess::CrashExit)
        result.exitSignal = host.exitCode();
    return result;
}

QString TestHostThreads::hostLog() const
{
    const QDir folder(mRoot->path() + QStringLiteral("/library/Logs/DiagnosticReports"));
    const QStringList logs = folder.entryList(QDir::Files);
    // Empty unless the reports folder holds exactly one file.
    if (logs.size() != 1)
        return {};
    QFile log(folder.filePath(logs.first()));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString TestHostThreads::reporterOutput() const
{
    QFile output(mRoot->path() + QStringLiteral("/stderr.log"));
    return output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()) : QString();
}

QString TestHostThreads::waitForLog(const QRegularExpression &until) const
{
    QElapsedTimer clock;
    clock.start();
    QString log = hostLog();
    // Re-reads the whole log every kPollMilliseconds until the pattern matches or the wait ends.
    // Either way it returns the last read, so later checks show what was seen.
    while (!until.match(log).hasMatch() && clock.elapsed() < kWaitMilliseconds) {
        QTest::qWait(kPollMilliseconds);
        log = hostLog();
    }
    return log;
}

void TestHostThreads::addsEveryThreadToTheLog()
{
    // The reporter attaches with ptrace. Where Yama forbids that, the test is skipped with the
    // reason.
    if (const QString refusal = ptraceRefusal(); !refusal.isEmpty())
        QSKIP(qPrintable(refusal));
    const Crash crashed = crash(reporterFor(Reporter::Real), Reporter::Real);
    QCOMPARE(crashed.exitSignal, SIGSEGV);
    const QString log = waitForLog(threadSectionPattern());
    // Adds the host's and the reporter's stderr to failure messages.
    const QString context = log + reporterOutput();

    QVERIFY2(log.contains(QStringLiteral("\nVersion:         %1\n").arg(QString::fromUtf8(kVersion))), qPrintable(log));
    QVERIFY2(
        log.contains(QStringLiteral("\nIdentifier:      %1\n").arg(QString::fromUtf8(kIdentifier))), qPrintable(log));

    // The host's own account of the crashed thread comes first, as it was.
    const QRegularExpressionMatch crashedThread
        = multiline(QStringLiteral(R"(^Thread (\d+) Crashed:\n#0 +0x[0-9a-f]{16} \S*crashByNullDereference\S* )"))
              .match(log);
    QVERIFY2(crashedThread.hasMatch(), qPrintable(context));
    QSet<QString> threads;
    QRegularExpressionMatchIterator sections = threadSectionPattern().globalMatch(log);
    // peekNext reads the first thread section without consuming it. That section must begin after
    // the crashed thread's heading, so the reporter's sections follow the host's.
    const QRegularExpressionMatch first = sections.peekNext();
    QVERIFY2(first.hasMatch() && first.capturedStart() > crashedThread.capturedStart(), qPrintable(context));
    while (sections.hasNext())
        threads.insert(sections.next().captured(1));
    // Counts distinct thread numbers, so a thread listed twice counts once.
    QCOMPARE(threads.size(), kThreads);
    QVERIFY2(threads.contains(crashedThread.captured(1)), qPrintable(log));

    // From the thread's heading up to the next blank line, which ends a section.
    const auto section = [&log](const QString &thread) {
        const qsizetype start = log.indexOf(QStringLiteral("\nThread %1:\n").arg(thread));
        return log.mid(start, log.indexOf(QStringLiteral("\n\n"), start) - start);
    };
    // From outside the crashed thread's stack leads through the handler and its signal frame to the fault.
    QVERIFY2(section(crashedThread.captured(1)).contains(QStringLiteral(" crashByNullDereference")), qPrintable(log));
    // A frame from a thread the reporter read from outside. Unlike the host's own frames, it
    // carries no "+ N" offset after the name.
    const QRegularExpression blocked(
        QStringLiteral(R"(\n#\d+ +0x[0-9a-f]{16} blockedInNamedFunction\S* \(crashing-host \+ 0x[0-9a-f]+\))"));
    QVERIFY2(blocked.match(log).hasMatch(), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(" crashAmongEightThreads")), qPrintable(log));
}

void TestHostThreads::hostLogStandsWithoutThreads_data()
{
    QTest::addColumn<Reporter>("reporter");
    QTest::addColumn<QString>("reporterLine");
    QTest::newRow("reporter killed before the crash") << Reporter::KilledBeforeCrash << QString();
    QTest::newRow("attach refused to a reporter of another user")
        << Reporter::OtherUser << QStringLiteral("Could not read the threads of process");
    QTest::newRow("reporter that never answers") << Reporter::Hanging << QString();
}

void TestHostThreads::hostLogStandsWithoutThreads()
{
    QFETCH(Reporter, reporter);
    QFETCH(QString, reporterLine);
    // setpriv needs root to change the user.
    if (reporter == Reporter::OtherUser && geteuid() != 0)
        QSKIP("starting the reporter as another user needs root");

    const Crash crashed = crash(reporterFor(reporter), reporter);
    QCOMPARE(crashed.exitSignal, SIGSEGV);
    // A dead, refused or hanging reporter must not hold the host past the bound.
    QVERIFY2(crashed.crashToEndMilliseconds < kCrashToEndBoundMilliseconds,
        qPrintable(QString::number(crashed.crashToEndMilliseconds)));
    // Retried, because the reporter may write its line after the host has already ended.
    if (!reporterLine.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(
            reporterOutput().contains(reporterLine), qPrintable(reporterOutput()), kWaitMilliseconds);
    // Read once without polling, since these runs must produce no thread sections.
    const QString log = hostLog();
    QVERIFY2(log.contains(QStringLiteral("\nVersion:         %1\n").arg(QString::fromUtf8(kVersion))), qPrintable(log));
    QVERIFY2(multiline(QStringLiteral(R"(^Thread \d+ Crashed:\n#0 +0x[0-9a-f]{16} \S*crashByNullDereference\S* )"))
                 .match(log)
                 .hasMatch(),
        qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("\nBinary Images:\n")), qPrintable(log));
    // The host's own sections are present, but not one reporter-style "Thread N:" section.
    QVERIFY2(!threadSectionPattern().match(log).hasMatch(), qPrintable(log));
}

// Runs the tests without creating a GUI application. The moc include supplies the Q_OBJECT code
// for this .cpp's class.
QTEST_GUILESS_MAIN(TestHostThreads)
#include "tst_hostthreads.moc"
