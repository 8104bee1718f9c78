/*
 * Installs the built project into a temporary prefix, builds two hosts against that installation,
 * and runs each until it starts the installed reporter and aborts. One host is the C++ consumer,
 * configured through the CMake package; the other is the C consumer, compiled with the flags
 * pkg-config prints. initTestCase fills mPrefix before either test runs. crashAndSeeWindow records
 * the reporter's pid, and cleanup then stops that reporter and deletes the library folder, so each
 * test counts only its own crash log.
 */
#include "NoCoreFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

// The whole project installed into a prefix of its own, as a distribution or a host maker installs it; a host built
// against that installation through its CMake package and through pkg-config finds the installed reporter without
// being told where it is, crashes, and the reporter shows its window.
class TestClientPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void buildsWithCMakePackage();
    void buildsWithPkgConfig();

private:
    // Runs a program to its end; its output goes to the test's log when it fails.
    bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
        QByteArray *output = nullptr);
    QProcessEnvironment hostEnvironment() const;
    // Runs the host, which starts the reporter and crashes; checks what it said and that the window comes.
    void crashAndSeeWindow(
        const QString &host, const QByteArray &expectedStart, const QProcessEnvironment &environment);

    QTemporaryDir mRoot;
    QString mPrefix;
    // Stays 0 when no host has reported a reporter, so cleanup sends no signal; a host printing
    // "pid=0" leaves it at 0 too.
    qint64 mReporterPid = 0;
};

namespace {

// Bounds every install, configure, build and compile run, and the whole run of a host.
constexpr int kStepTimeoutMilliseconds = 240000;
// The reporter's start-up and the first scan, on a loaded machine.
constexpr int kWindowTimeoutMilliseconds = 60000;
constexpr int kWindowPollMilliseconds = 100;
const QString kTitle = QStringLiteral("ACME Crash Reporter");

// Runs xdotool once; true only if it finishes and prints at least one window id.
bool windowIsShown(const QString &title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QLatin1Char('^') + title + QLatin1Char('$') });
    return search.waitForFinished() && !search.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool TestClientPackage::run(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Standard error is merged into the captured text, so a failing step logs both streams
    // together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(kStepTimeoutMilliseconds);
    const QByteArray text = process.readAll();
    if (output)
        *output = text;
    // A timeout, a crash or a non-zero exit code all count as failure, and each is logged with the
    // program's output.
    const bool succeeded = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!succeeded)
        qWarning("%s %s:\n%s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))), text.constData());
    return succeeded;
}

// The host's own library folder, configuration and home; the reporter on the virtual display, found by nothing
// but the installation.
QProcessEnvironment TestClientPackage::hostEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), mRoot.path() + QStringLiteral("/library"));
    environment.insert(QStringLiteral("ZB_LOCAL_LIBRARY_DIR"), mRoot.path() + QStringLiteral("/local"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), mRoot.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), mRoot.path());
    // Removed so the host's library finds the reporter only through the installation.
    environment.remove(QStringLiteral("ZB_CRASH_REPORTER"));
    // Removed so that a platform forced on the test run cannot replace the reporter's real window,
    // which xdotool must find.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

void TestClientPackage::initTestCase()
{
    QVERIFY(mRoot.isValid());
    mPrefix = mRoot.path() + QStringLiteral("/prefix");
    // Installs from the build tree into mPrefix; both tests build against this prefix and fail
    // without it.
    QVERIFY(run(QStringLiteral(CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(PROJECT_BUILD_DIR), QStringLiteral("--prefix"), mPrefix },
        QProcessEnvironment::systemEnvironment()));
}

void TestClientPackage::cleanup()
{
    if (mReporterPid > 0)
        kill(static_cast<pid_t>(mReporterPid), SIGTERM);
    mReporterPid = 0;
    // Removes this test's crash log, so the next test's count of exactly one still holds.
    QDir(mRoot.path() + QStringLiteral("/library")).removeRecursively();
}

void TestClientPackage::crashAndSeeWindow(
    const QString &host, const QByteArray &expectedStart, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    leaveNoCoreFile(process);
    process.start(host);
    QVERIFY(process.waitForFinished(kStepTimeoutMilliseconds));
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    // Checked before parsing, so a host that printed too little fails with its output instead of
    // an empty pid.
    QVERIFY2(lines.size() >= 2 && lines[1].startsWith("pid="), lines.join('\n').constData());
    // Stored before the compares below, so cleanup stops the reporter even if one of them fails;
    // "pid=4321" becomes 4321.
    mReporterPid = lines[1].mid(4).toLongLong();
    QCOMPARE(lines[0], expectedStart);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    // The host ends by calling abort, so its exit code must be SIGABRT.
    QCOMPARE(process.exitCode(), SIGABRT);
    QCOMPARE(QDir(mRoot.path() + QStringLiteral("/library/Logs/DiagnosticReports"))
                 .entryList({ QStringLiteral("*.crash") }, QDir::Files)
                 .size(),
        1);

    // Checks once, then again every 100 ms, for up to 60 s.
    const QDeadlineTimer deadline(kWindowTimeoutMilliseconds);
    bool shown = windowIsShown(kTitle);
    while (!shown && !deadline.hasExpired()) {
        QThread::msleep(kWindowPollMilliseconds);
        shown = windowIsShown(kTitle);
    }
    QVERIFY2(shown, "the installed reporter shows its window");
}

void TestClientPackage::buildsWithCMakePackage()
{
    const QString build = mRoot.path() + QStringLiteral("/cmake-consumer");
    QVERIFY(run(QStringLiteral(CMAKE_COMMAND),
        { QStringLiteral("-S"), QStringLiteral(CONSUMER_SOURCE_DIR), QStringLiteral("-B"), build,
            QStringLiteral("-DCMAKE_PREFIX_PATH=") + mPrefix, QStringLiteral("-DCMAKE_CXX_COMPILER=" CXX_COMPILER) },
        QProcessEnvironment::systemEnvironment()));
    QVERIFY(run(
        QStringLiteral(CMAKE_COMMAND), { QStringLiteral("--build"), build }, QProcessEnvironment::systemEnvironment()));
    // The C++ consumer prints Result::message(); the C consumer below prints the status text, then
    // ": ", then the path, so each test expects its own line.
    crashAndSeeWindow(build + QStringLiteral("/consumer"),
        "The crash reporter is running (" + mPrefix.toUtf8() + "/libexec/crash-reporter)", hostEnvironment());
}

void TestClientPackage::buildsWithPkgConfig()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // lib, or the multiarch folder when the prefix is /usr.
    QString libraryFolder;
    // When both candidates exist, the multiarch folder is checked second and wins.
    for (const QString &candidate : { QStringLiteral("/lib"), QStringLiteral("/lib/x86_64-linux-gnu") }) {
        if (QFile::exists(mPrefix + candidate + QStringLiteral("/pkgconfig/crash-reporter-client.pc")))
            libraryFolder = mPrefix + candidate;
    }
    QVERIFY(!libraryFolder.isEmpty());
    environment.insert(QStringLiteral("PKG_CONFIG_PATH"), libraryFolder + QStringLiteral("/pkgconfig"));
    QByteArray flags;
    QVERIFY(run(QStringLiteral("pkg-config"),
        { QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("crash-reporter-client") }, environment,
        &flags));
    const QString program = mRoot.path() + QStringLiteral("/c-consumer");
    QStringList arguments { QStringLiteral("-std=c99"), QStringLiteral("-Wall"), QStringLiteral("-Werror"),
        QStringLiteral(CONSUMER_SOURCE_DIR "/consumer.c"), QStringLiteral("-o"), program };
    // simplified() collapses runs of whitespace and drops the trailing newline, so the split gives
    // no empty arguments between flags.
    arguments += QString::fromUtf8(flags).simplified().split(QLatin1Char(' '));
    QVERIFY(run(QStringLiteral(C_COMPILER), arguments, environment));

    QProcessEnvironment host = hostEnvironment();
    // Lets the dynamic loader find the installed client library in the prefix when the host runs.
    host.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder);
    crashAndSeeWindow(program, "The crash reporter is running: " + mPrefix.toUtf8() + "/libexec/crash-reporter", host);
}

QTEST_GUILESS_MAIN(TestClientPackage)
#include "tst_clientpackage.moc"
