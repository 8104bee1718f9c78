/*
 * Starts a crashing host in a chosen mode, then reads the crash log it leaves below a temporary
 * library folder and checks the log's name, permissions, encoding and content line by line. init
 * gives each test function a fresh folder, so a count of files there sees only that test's logs.
 * crash() launches the host, records its pid and the local times around the run, and turns a crash
 * exit into the signal number. writesWhereReporterLooks briefly changes this process's own
 * environment so the reporter's library call can compute its folder, then checks that the host
 * wrote its log there.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "NoCoreFile.h"
#include "ZBLibraryFolders.h"

#include <algorithm>
#include <csignal>

// A real host linking the client crashes; its log is read as the reporter would find it, and its end is checked to
// be the signal's own.
class TestCrashLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void logsCrashAndDiesOfSignal_data();
    void logsCrashAndDiesOfSignal();
    void writesWhereReporterLooks_data();
    void writesWhereReporterLooks();
    void crashesInOneSecondKeepTheirLogs();
    void keepsTheNewestLogsOfTheProgram();
    void survivesFaultInsideHandler();
    void namesFunctionsThatAreNotExported();

private:
    // What crash() learned about one run. exitSignal is 0 unless QProcess reported a crash exit.
    // pid stays 0 when the host did not start. started and ended bracket the crash, so they bound
    // the time the log states.
    struct Crash
    {
        int exitSignal = 0;
        qint64 pid = 0;
        QDateTime started;
        QDateTime ended;
    };
    Crash crash(const QString &mode, const QProcessEnvironment &environment,
        const QString &host = QStringLiteral(CRASHING_HOST));
    QProcessEnvironment environmentWithLibrary() const;
    // A fixed subpath of mLibrary, which environmentWithLibrary names as the library. Tests that
    // move the library look under the reporter's folder instead.
    QString reportsFolder() const { return mLibrary->path() + QStringLiteral("/Logs/DiagnosticReports"); }

    // Replaced by init before every test function and removed with its contents when replaced, so
    // each test starts with an empty folder.
    std::unique_ptr<QTemporaryDir> mLibrary;
};

namespace {

// Limit on waiting for the host to end. A host still running then leaves exitSignal at 0, so the
// signal comparison fails.
constexpr int kCrashTimeoutMilliseconds = 30000;
#if defined(__aarch64__)
// The register name under which the log lists the instruction pointer. The log's register section
// is checked for it next to the crashed thread's first frame.
const QString kInstructionPointerName = QStringLiteral("pc");
#else
const QString kInstructionPointerName = QStringLiteral("rip");
#endif

// The host name up to its first dot, as log file names carry it. For example, "a.b.c" gives "a",
// and a name without a dot is kept whole.
QString shortHostName()
{
    return QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
}

// The reporter's own answer, computed in this process under the host's environment.
QString reporterLibraryFolderIn(const QProcessEnvironment &environment)
{
    // A snapshot of this process's environment, kept so the three variables can be put back
    // afterwards.
    const QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();
    // Sets or removes each variable to match from. A variable absent there is then absent here
    // too, instead of being left over from this process.
    const auto apply = [](const QProcessEnvironment &from) {
        for (const char *variable : { "ZB_USER_LIBRARY_DIR", "XDG_STATE_HOME", "HOME" }) {
            const QString name = QString::fromLatin1(variable);
            if (from.contains(name))
                qputenv(variable, from.value(name).toLocal8Bit());
            else
                qunsetenv(variable);
        }
    };
    apply(environment);
    // Computed while this process's variables match the host's, so the library function answers as
    // it would for the host.
    const QString folder = ZBLibraryFolders::userLibraryFolder();
    // Restoring also unsets any of the three that this process did not have at first.
    apply(saved);
    return folder;
}

// Returns the file's text. Sets *valid to false if the file cannot be opened or holds any
// ill-formed UTF-8; valid must not be null.
QString readUtf8(const QString &path, bool *valid)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *valid = false;
        return {};
    }
    // The whole file is decoded in one call, so hasError covers every byte of it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(file.readAll());
    *valid = !decoder.hasError();
    return text;
}

} // namespace

void TestCrashLog::init()
{
    mLibrary = std::make_unique<QTemporaryDir>();
    QVERIFY(mLibrary->isValid());
}

// The full current environment plus the library override, so the host writes under mLibrary and
// reportsFolder finds its log.
QProcessEnvironment TestCrashLog::environmentWithLibrary() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), mLibrary->path());
    return environment;
}

// Runs the host with mode as its only argument. stderr is forwarded, so the host's own messages
// show in the test output. started is taken before start() and ended after the wait. If the host
// never starts, only started is set.
TestCrashLog::Crash TestCrashLog::crash(
    const QString &mode, const QProcessEnvironment &environment, const QString &hostPath)
{
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    leaveNoCoreFile(host);
    Crash result;
    result.started = QDateTime::currentDateTime();
    host.start(hostPath, { mode });
    if (!host.waitForStarted())
        return result;
    result.pid = host.processId();
    host.waitForFinished(kCrashTimeoutMilliseconds);
    result.ended = QDateTime::currentDateTime();
    // QProcess gives the terminating signal as the exit code of a crash exit.
    if (host.exitStatus() == QProcess::CrashExit)
        result.exitSignal = host.exitCode();
    return result;
}

void TestCrashLog::logsCrashAndDiesOfSignal_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("signalLine");
    QTest::addColumn<QString>("codeLine");
    QTest::addColumn<QString>("crashedFunction");

    // Each row gives the host mode, the expected signal, the text that must begin the Signal and
    // Signal Code lines, and a function that must appear in a frame. Both lines are matched as
    // prefixes only, so shorter rows such as "stack overflow" accept any continuation.
    QTest::newRow("null dereference") << "null-dereference" << SIGSEGV << "SIGSEGV (11), Segmentation fault"
                                      << "SEGV_MAPERR (1)"
                                      << "crashByNullDereference";
    // abort() signals its own thread, so the code is SI_TKILL rather than a fault code.
    QTest::newRow("abort") << "abort" << SIGABRT << "SIGABRT (6), Aborted"
                           << "SI_TKILL (-6)"
                           << "crashByAbort";
    QTest::newRow("stack overflow") << "stack-overflow" << SIGSEGV << "SIGSEGV (11)"
                                    << "SEGV_"
                                    << "overflowStack";
    QTest::newRow("division by zero") << "division-by-zero" << SIGFPE << "SIGFPE (8), Floating-point exception"
                                      << "FPE_INTDIV (1)"
                                      << "crashByDivisionByZero";
    QTest::newRow("illegal instruction") << "illegal-instruction" << SIGILL << "SIGILL (4), Illegal instruction"
                                         << "ILL_ILLOPN (2)"
                                         << "crashByIllegalInstruction";
    QTest::newRow("bus error") << "bus-error" << SIGBUS << "SIGBUS (7), Bus error"
                               << "BUS_ADRERR (2)"
                               << "crashByBusError";
    QTest::newRow("trap") << "trap" << SIGTRAP << "SIGTRAP (5)"
                          << "SI_TKILL"
                          << "crashByTrap";
    // One log, although both threads crash at once.
    QTest::newRow("two threads") << "two-threads" << SIGSEGV << "SIGSEGV (11)"
                                 << "SEGV_MAPERR"
                                 << "crashByNullDereference";
    // This row and the next expect the same single null-dereference log as the first row. The host
    // therefore still has to get a descriptor for its log, and has to write it into reportsFolder
    // after its folder was removed.
    QTest::newRow("no free descriptors") << "no-free-descriptors" << SIGSEGV << "SIGSEGV (11)"
                                         << "SEGV_MAPERR"
                                         << "crashByNullDereference";
    QTest::newRow("log folder removed") << "log-folder-removed" << SIGSEGV << "SIGSEGV (11)"
                                        << "SEGV_MAPERR"
                                        << "crashByNullDereference";
}

void TestCrashLog::logsCrashAndDiesOfSignal()
{
    QFETCH(QString, mode);
    QFETCH(int, signalNumber);
    QFETCH(QString, signalLine);
    QFETCH(QString, codeLine);
    QFETCH(QString, crashedFunction);

    const Crash crashed = crash(mode, environmentWithLibrary());
    QCOMPARE(crashed.exitSignal, signalNumber);

    // Exactly one file is expected: even "two threads" gives one log, and nothing else is written
    // into the folder.
    const QStringList logs = QDir(reportsFolder()).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    // The expected name is crashing-host_, then the date and time, the short host name and the
    // pid, ending in .crash. The captured date is compared with the log's Date/Time at the end.
    // The host name is escaped so its characters match literally.
    const QRegularExpression namePattern(QStringLiteral(R"(^crashing-host_(\d{4}-\d\d-\d\d-\d{6})_%1_pid%2\.crash$)")
                                             .arg(QRegularExpression::escape(shortHostName()))
                                             .arg(crashed.pid));
    const QRegularExpressionMatch name = namePattern.match(logs.first());
    QVERIFY2(name.hasMatch(), qPrintable(logs.first()));
    const QString path = reportsFolder() + QLatin1Char('/') + logs.first();
    // Only owner read and write. For the current user's own file, QFileInfo reports the owner bits
    // as both Owner and User flags.
    QCOMPARE(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    bool valid = false;
    const QString log = readUtf8(path, &valid);
    QVERIFY2(valid, "the reporter reads logs as UTF-8");
    // MultilineOption lets ^ and $ match at each line, so each pattern finds one whole line
    // anywhere in the log.
    const auto has = [&log](const QString &pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(log).hasMatch();
    };
    QVERIFY2(has(QStringLiteral(R"(^Process: +crashing-host \[%1\]$)").arg(crashed.pid)), qPrintable(log));
    QVERIFY2(has(QStringLiteral("^Path: +%1$").arg(QRegularExpression::escape(QStringLiteral(CRASHING_HOST)))),
        qPrintable(log));
    QVERIFY2(has(QStringLiteral("^Signal: +") + QRegularExpression::escape(signalLine)), qPrintable(log));
    QVERIFY2(has(QStringLiteral("^Signal Code: +") + QRegularExpression::escape(codeLine)), qPrintable(log));
    // Only the stack overflow row is left out here, since it faults near the stack rather than at
    // address zero.
    if (signalNumber == SIGSEGV && mode != QLatin1String("stack-overflow"))
        QVERIFY2(has(QStringLiteral("^Fault Address: +0x0000000000000000$")), qPrintable(log));
    // A frame line has a number, a 16-digit address, a symbol that contains the function, an
    // offset, and the module with its own offset. The \S* around the function also accepts a
    // decorated symbol.
    QVERIFY2(has(QStringLiteral(R"(^#\d+ +0x[0-9a-f]{16} \S*%1\S* \+ \d+ \(crashing-host \+ 0x[0-9a-f]+\)$)")
                     .arg(crashedFunction)),
        qPrintable(log));
    // A host that gave no version or identifier still gets its log.
    QVERIFY2(
        has(QStringLiteral("^Version: +unknown$")) && has(QStringLiteral("^Identifier: +unknown$")), qPrintable(log));
    // The registers of the faulting instruction: the instruction pointer is the crashed thread's first frame.
    const QRegularExpressionMatch firstFrame = QRegularExpression(
        QStringLiteral(R"(^Thread \d+ Crashed:\n#0 +(0x[0-9a-f]{16}) )"), QRegularExpression::MultilineOption)
                                                   .match(log);
    // The captured address is the crashed thread's frame #0. The next check looks for it beside
    // the instruction pointer's name.
    QVERIFY2(firstFrame.hasMatch(), qPrintable(log));
    // (.+\n)* crosses only non-empty lines, so the match stays among the lines right after the
    // Registers heading. The \b stops the register name or the address from matching inside a
    // longer word.
    QVERIFY2(has(QStringLiteral(R"(^Thread \d+ Registers:\n(.+\n)*.*\b%1 +%2\b)")
                     .arg(kInstructionPointerName, firstFrame.captured(1))),
        qPrintable(log));
    // Each module with the build ID its linker gave it.
    QVERIFY2(has(QStringLiteral(R"(^[0-9a-f]+-[0-9a-f]+ r-xp [0-9a-f]+ [0-9a-f]{40} %1$)")
                     .arg(QRegularExpression::escape(QStringLiteral(CRASHING_HOST)))),
        qPrintable(log));
    // Only libc's file name is fixed, since its folder can differ between systems. Forty hex
    // digits make a 20-byte build ID.
    QVERIFY2(
        has(QStringLiteral(R"(^[0-9a-f]+-[0-9a-f]+ r-xp [0-9a-f]+ [0-9a-f]{40} \S*/libc\.so\.6$)")), qPrintable(log));

    // The date stated in the log and in its name is the crash's, in local time with its offset.
    const QRegularExpressionMatch date
        = QRegularExpression(QStringLiteral(R"(^Date/Time: +(\S+ \S+) (\S+)$)"), QRegularExpression::MultilineOption)
              .match(log);
    // The stated time has the form "date time offset", with an offset such as +0100.
    QVERIFY(date.hasMatch());
    // Inserting ':' after the sign and the hours turns +0100 into +01:00, the form that the
    // format's t field reads.
    const QDateTime stated = QDateTime::fromString(
        date.captured(1) + date.captured(2).insert(3, QLatin1Char(':')), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzzt"));
    QVERIFY2(stated.isValid(), qPrintable(date.captured(0)));
    // Allows one second on each side of the bracket, because secsTo drops fractions. The stated
    // time may then lie up to a second before started, or up to a second after ended.
    QVERIFY(stated.secsTo(crashed.started) <= 1 && crashed.ended.secsTo(stated) <= 1);
    // The name uses local time, so the stated time is converted back from its own offset. For
    // example, 12:34:56.789 must appear as 123456 in the name.
    QCOMPARE(name.captured(1), stated.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

void TestCrashLog::writesWhereReporterLooks_data()
{
    // An empty overridden or stateHome means that variable is left unset.
    QTest::addColumn<QString>("overridden");
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("expectedFolder");

    // "{root}" stands for the test's temporary folder.
    QTest::newRow("override") << "{root}/library"
                              << "/nonexistent/state"
                              << "{root}/library";
    QTest::newRow("XDG state home") << ""
                                    << "{root}/state"
                                    << "{root}/state";
    // A relative XDG_STATE_HOME counts as unset, so the folder falls back to .local/state below
    // HOME.
    QTest::newRow("relative XDG state home is ignored") << ""
                                                        << "relative/state"
                                                        << "{root}/home/.local/state";
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << "{root}/home/.local/state";
}

// The reporter's own rules decide where it looks; the client has to arrive at the same folder without them.
void TestCrashLog::writesWhereReporterLooks()
{
    QFETCH(QString, overridden);
    QFETCH(QString, stateHome);
    QFETCH(QString, expectedFolder);

    // path is taken by value, so replace works on a copy.
    const auto placed = [this](QString path) { return path.replace(QLatin1String("{root}"), mLibrary->path()); };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are removed and HOME is placed inside the temporary folder. The fallback rows
    // then resolve inside it, never in the real home.
    environment.remove(QStringLiteral("ZB_USER_LIBRARY_DIR"));
    environment.remove(QStringLiteral("XDG_STATE_HOME"));
    environment.insert(QStringLiteral("HOME"), mLibrary->path() + QStringLiteral("/home"));
    if (!overridden.isEmpty())
        environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), placed(overridden));
    if (!stateHome.isEmpty())
        environment.insert(QStringLiteral("XDG_STATE_HOME"), placed(stateHome));

    // The expected column checks the reporter's own rule first. The crash that follows checks that
    // the client reaches the same folder.
    const QString reporterFolder = reporterLibraryFolderIn(environment);
    QCOMPARE(reporterFolder, placed(expectedFolder));

    QCOMPARE(crash(QStringLiteral("abort"), environment).exitSignal, SIGABRT);
    // This uses reporterFolder rather than reportsFolder(), since in most rows the library is not
    // mLibrary itself.
    QCOMPARE(QDir(reporterFolder + QStringLiteral("/Logs/DiagnosticReports")).entryList(QDir::Files).size(), 1);
    // Every permission that group or others could have. The Logs folder must hold none of them.
    const QFile::Permissions othersMay = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(reporterFolder + QStringLiteral("/Logs")).permissions() & othersMay, QFile::Permissions());
}

// Two crashes of the same program in the same second on one host both keep their logs: the pid in the name
// tells them apart.
void TestCrashLog::crashesInOneSecondKeepTheirLogs()
{
    // Run back to back. File names resolve only to seconds, so both crashes can share the date
    // part, and only the pid suffix then separates them.
    const Crash first = crash(QStringLiteral("null-dereference"), environmentWithLibrary());
    const Crash second = crash(QStringLiteral("null-dereference"), environmentWithLibrary());
    QCOMPARE(first.exitSignal, SIGSEGV);
    QCOMPARE(second.exitSignal, SIGSEGV);
    const QStringList logs = QDir(reportsFolder()).entryList(QDir::Files);
    QCOMPARE(logs.size(), 2);
    // Each pid must end some name. With two files and two different pids, this means one log each.
    for (const Crash &crashed : { first, second }) {
        const QString suffix = QStringLiteral("_pid%1.crash").arg(crashed.pid);
        QVERIFY2(std::any_of(logs.cbegin(), logs.cend(), [&](const QString &name) { return name.endsWith(suffix); }),
            qPrintable(logs.join(QLatin1Char(' '))));
    }
}

// A crash loop must not fill the disk: with its new log the program has its 20 newest logs. What only looks alike
// (another program whose name begins the same, a file that is no log of ours) stays.
void TestCrashLog::keepsTheNewestLogsOfTheProgram()
{
    // Created ahead of the host so earlier logs can be placed into it.
    QVERIFY(QDir().mkpath(reportsFolder()));
    // A day back, so every placed file is older than the new log.
    const QDateTime past = QDateTime::currentDateTime().addDays(-1);
    // A QVERIFY inside the lambda returns only from the lambda. A failed placement is recorded as
    // a failure, but the loop goes on.
    const auto place = [this](const QString &name, const QDateTime &modified) {
        QFile file(reportsFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier crash\n");
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    QStringList earlier;
    // Named in the opposite order of their age: the modification time decides, not the name.
    for (int i = 0; i < 25; ++i) {
        earlier << QStringLiteral("crashing-host_2026-01-01-0000%1_%2_pid%3.crash")
                       .arg(60 - i)
                       .arg(shortHostName())
                       .arg(1000 + i);
        place(earlier.last(), past.addSecs(i));
    }
    // A log of another program with the same prefix, a non-log file and a log of another host.
    // Each is dated older than every earlier log, so pruning that counted them would remove them
    // first.
    const QStringList alike = { QStringLiteral("crashing-host_helper_2026-01-01-000000_host_pid7.crash"),
        QStringLiteral("crashing-host_notes.txt"), QStringLiteral("crashing-host-unexported_2026-01-01-000000.crash") };
    for (const QString &name : alike)
        place(name, past.addDays(-1));

    QCOMPARE(crash(QStringLiteral("abort"), environmentWithLibrary()).exitSignal, SIGABRT);
    QStringList logs = QDir(reportsFolder()).entryList(QDir::Files);
    for (const QString &name : alike)
        QVERIFY2(logs.removeOne(name), qPrintable(name));
    QCOMPARE(logs.size(), 20);
    // i = 6 to 24 make 19 files, plus the new log makes 20.
    for (const QString &kept : earlier.mid(6))
        QVERIFY2(logs.contains(kept), qPrintable(kept));
}

// A fault while the log is written ends the process with the signal instead of entering the handler again; what
// was written before it stays.
void TestCrashLog::survivesFaultInsideHandler()
{
#if defined(__x86_64__)
    // The log may be cut short. It must still read as UTF-8 and hold the signal line that was
    // written before the fault.
    QCOMPARE(crash(QStringLiteral("unusable-stack"), environmentWithLibrary()).exitSignal, SIGSEGV);
    const QStringList logs = QDir(reportsFolder()).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    bool valid = false;
    const QString log = readUtf8(reportsFolder() + QLatin1Char('/') + logs.first(), &valid);
    QVERIFY(valid);
    QVERIFY2(log.contains(QLatin1String("SIGSEGV (11)")), qPrintable(log));
#else
    QSKIP("needs an x86-64 instruction sequence that empties the stack pointer");
#endif
}

// Most hosts export nothing: their functions are named from the symbol table in the executable's file.
void TestCrashLog::namesFunctionsThatAreNotExported()
{
    // The same abort mode, run with a different host. Its log is named after that host's own
    // program name.
    QCOMPARE(
        crash(QStringLiteral("abort"), environmentWithLibrary(), QStringLiteral(UNEXPORTED_CRASHING_HOST)).exitSignal,
        SIGABRT);
    const QStringList logs = QDir(reportsFolder()).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    QVERIFY(logs.first().startsWith(QLatin1String("crashing-host-unexported_")));
    bool valid = false;
    const QString log = readUtf8(reportsFolder() + QLatin1Char('/') + logs.first(), &valid);
    QVERIFY(valid);
    // The caller of abort(), and main below it, each named with its own offset.
    for (const char *function : { "crashByAbort", "main" }) {
        // The same frame form as in logsCrashAndDiesOfSignal, but with this host's module name.
        const QRegularExpression frame(
            QStringLiteral(R"(^#\d+ +0x[0-9a-f]{16} \S*%1\S* \+ \d+ \(crashing-host-unexported \+ 0x[0-9a-f]+\)$)")
                .arg(QLatin1String(function)),
            QRegularExpression::MultilineOption);
        QVERIFY2(frame.match(log).hasMatch(), qPrintable(log));
    }
}

// Runs the tests without creating a GUI application. The moc include supplies the Q_OBJECT code
// for classes defined in this .cpp.
QTEST_GUILESS_MAIN(TestCrashLog)
#include "tst_crashlog.moc"
