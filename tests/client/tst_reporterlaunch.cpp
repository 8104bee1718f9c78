/*
 * Starts a copy of the crashing host with "none --start-reporter" and a list of settings, reads
 * the key=value lines it prints about starting the reporter, and then reads the record that a
 * recorder, copied in as crash-reporter, writes about how it was started. launch collects the
 * host's lines and exit state, and waitForRecord polls for the record file whose path
 * baseEnvironment passes down through ZB_RECORD_FILE. init gives every test row a fresh temporary
 * root with fixed folders, so the reporter and host copies and the record file never carry over
 * between rows. Each test places its files first, then calls launch, and only then calls
 * waitForRecord.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

// A real host linking the client starts the reporter; a recorder in the reporter's place tells how it was started.
class TestReporterLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every data row, not only once per test function, so each row starts with an
    // empty root and no record file left from the row before.
    void init();
    void passesSettingsAsReporterReadsThem_data();
    void passesSettingsAsReporterReadsThem();
    void findsReporter_data();
    void findsReporter();
    void reportsReporterThatCannotStart_data();
    void reportsReporterThatCannotStart();

private:
    // What the host said and how it ended; outcome stays empty and hostPid stays 0 when the host
    // never starts.
    struct Launch
    {
        // Keys are the text before the first '=' of each host line; the tests read status, pid,
        // path, error and message.
        QHash<QString, QString> outcome;
        qint64 hostPid = 0;
        // True only for a normal exit with exit code 0; a crash or any other code leaves it false.
        bool hostEndedNormally = false;
    };
    // One field per line of the record file, in the order waitForRecord reads them; arguments
    // starts with the path the reporter was started as.
    struct Record
    {
        qint64 pid = 0;
        qint64 parentPid = 0;
        qint64 sessionId = 0;
        QString standardInput;
        QString standardOutput;
        // The recorder's text for its descriptor 3, which the first test expects to begin with
        // "socket:".
        QString descriptor3;
        QStringList arguments;
    };
    Launch launch(const QString &hostPath, const QStringList &settings, const QProcessEnvironment &environment);
    Record waitForRecord() const;
    QString placeReporter(const QString &folder) const;
    QString placeHost() const;
    QProcessEnvironment baseEnvironment() const;
    // The relative part may hold subfolders, as in "explicit/crash-reporter".
    QString path(const QString &relative) const { return mRoot->path() + QLatin1Char('/') + relative; }

    // Replaced in init; destroying the previous QTemporaryDir removes its folder and everything in
    // it.
    std::unique_ptr<QTemporaryDir> mRoot;
};

namespace {

// Upper bound for each wait: host output, host exit and the appearance of the record file.
constexpr int kWaitMilliseconds = 10000;
// With the 10000 ms bound this allows at most 500 checks for the record file.
constexpr int kPollMilliseconds = 20;

// Turns UTF-8 literals into QStrings, so rows holding text such as "ä" compare as text.
QStringList texts(std::initializer_list<const char *> utf8)
{
    QStringList list;
    for (const char *text : utf8)
        list << QString::fromUtf8(text);
    return list;
}

// Order: company, server URL, from address, bundle path, user info, reporter path. The "(null)"
// third value yields no -fromAddr pair, as the data rows show, and an empty reporterPath leaves
// the host to search for the reporter.
QStringList standardSettings(const QString &reporterPath = QString())
{
    return { QStringLiteral("ACME"), QStringLiteral("http://127.0.0.1:9/report"), QStringLiteral("(null)"),
        QStringLiteral("/usr/share/applications/acme.desktop"), QStringLiteral("build 7"), reporterPath };
}

} // namespace

void TestReporterLaunch::init()
{
    // Assigning deletes the previous root, if any, before the new one is checked.
    mRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(mRoot->isValid());
    // host holds the host copy; explicit, environment and search each hold a reporter for one
    // lookup route; empty is a PATH with nothing in it; library backs ZB_USER_LIBRARY_DIR.
    for (const char *folder : { "host", "explicit", "environment", "search", "empty", "library" })
        QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
}

QProcessEnvironment TestReporterLaunch::baseEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited ZB_CRASH_REPORTER would change which reporter is found; only findsReporter sets
    // it again.
    environment.remove(QStringLiteral("ZB_CRASH_REPORTER"));
    // PATH points at an empty folder, so a search of PATH finds nothing unless a test puts the
    // search folder on it.
    environment.insert(QStringLiteral("PATH"), path(QStringLiteral("empty")));
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), path(QStringLiteral("library")));
    // The same path that waitForRecord polls; the host's environment is what it hands on to the
    // reporter.
    environment.insert(QStringLiteral("ZB_RECORD_FILE"), path(QStringLiteral("record")));
    return environment;
}

QString TestReporterLaunch::placeReporter(const QString &folder) const
{
    // Every route uses the file name crash-reporter; findsReporter builds its expected path from
    // it.
    const QString reporter = path(folder + QStringLiteral("/crash-reporter"));
    // QFile::copy returns false when the target already exists, so this yields an empty string
    // rather than overwriting.
    return QFile::copy(QStringLiteral(ARGUMENT_RECORDER), reporter) ? reporter : QString();
}

// A copy of the host in a folder of its own, so that what lies beside it is up to the test.
QString TestReporterLaunch::placeHost() const
{
    const QString host = path(QStringLiteral("host/crashing-host"));
    // An existing copy is kept because QFile::copy refuses to overwrite; an empty result means the
    // copy failed.
    return QFile::exists(host) || QFile::copy(QStringLiteral(CRASHING_HOST), host) ? host : QString();
}

TestReporterLaunch::Launch TestReporterLaunch::launch(
    const QString &hostPath, const QStringList &settings, const QProcessEnvironment &environment)
{
    QProcess host;
    host.setProcessEnvironment(environment);
    // Only standard output is read, so keeping standard error apart stops its text from landing in
    // the key=value lines.
    host.setProcessChannelMode(QProcess::SeparateChannels);
    Launch result;
    host.start(hostPath, QStringList { QStringLiteral("none"), QStringLiteral("--start-reporter") } + settings);
    // A host that cannot start leaves the default Launch: empty outcome, hostPid 0,
    // hostEndedNormally false.
    if (!host.waitForStarted())
        return result;
    result.hostPid = host.processId();
    // The message line ends the report; reading also stops once no data arrives within 10000 ms or
    // the host is gone.
    while (!result.outcome.contains(QStringLiteral("message")) && host.waitForReadyRead(kWaitMilliseconds)) {
        while (host.canReadLine()) {
            // chopped(1) drops the newline. section(…, 1) keeps everything after the first '=', so
            // "message=a=b" stores "a=b" under "message".
            const QString line = QString::fromUtf8(host.readLine()).chopped(1);
            result.outcome.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
    }
    // Closes the host's standard input, so a read from it sees end of file instead of waiting.
    host.closeWriteChannel();
    host.waitForFinished(kWaitMilliseconds);
    result.hostEndedNormally = host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0;
    return result;
}

TestReporterLaunch::Record TestReporterLaunch::waitForRecord() const
{
    QFile file(path(QStringLiteral("record")));
    // The reporter runs apart from the host and may write after the host has exited, hence the
    // poll; qWait keeps events flowing meanwhile.
    for (int waited = 0; !file.exists() && waited < kWaitMilliseconds; waited += kPollMilliseconds)
        QTest::qWait(kPollMilliseconds);
    Record record;
    // When no file appears in time, the zeroed Record is returned and the comparisons that follow
    // fail.
    if (!file.open(QIODevice::ReadOnly))
        return record;
    // Lines are read in order: pid, parent pid, session id, standard input, standard output,
    // descriptor 3.
    record.pid = file.readLine().trimmed().toLongLong();
    record.parentPid = file.readLine().trimmed().toLongLong();
    record.sessionId = file.readLine().trimmed().toLongLong();
    record.standardInput = QString::fromUtf8(file.readLine().trimmed());
    record.standardOutput = QString::fromUtf8(file.readLine().trimmed());
    record.descriptor3 = QString::fromUtf8(file.readLine().trimmed());
    // Each argument ends with a NUL, so the split leaves one empty item after the last one:
    // "a\0b\0" gives a, b and "", and removeLast drops the "". An empty argument inside the list,
    // such as "x\0\0", stays: x and "".
    QList<QByteArray> arguments = file.readAll().split('\0');
    arguments.removeLast();
    for (const QByteArray &argument : std::as_const(arguments))
        record.arguments << QString::fromUtf8(argument);
    return record;
}

void TestReporterLaunch::passesSettingsAsReporterReadsThem_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("expectedArguments");

    // With a from address given, all five settings arrive as five key/value pairs in this fixed
    // order.
    QTest::newRow("all settings") << texts(
        { "ACME", "http://127.0.0.1:9/r", "me@example.org", "/opt/acme/acme.desktop", "build 7" })
                                  << texts({ "-company", "ACME", "-serverPostURL", "http://127.0.0.1:9/r", "-fromAddr",
                                         "me@example.org", "-targetBundlePath", "/opt/acme/acme.desktop", "-userInfo",
                                         "build 7" });
    // No shell between host and reporter: every value arrives as one argument, byte for byte.
    QTest::newRow("values a shell would split")
        << texts({ "A & B \"Co\"", "http://127.0.0.1:9/r?a=1&b=$HOME", "(null)", "/tmp/with space/ä.desktop",
               "line 1\nline 2; rm -rf ~" })
        << texts({ "-company", "A & B \"Co\"", "-serverPostURL", "http://127.0.0.1:9/r?a=1&b=$HOME",
               "-targetBundlePath", "/tmp/with space/ä.desktop", "-userInfo", "line 1\nline 2; rm -rf ~" });
    // A value that looks like a key stays the value of its own key.
    QTest::newRow("values like keys") << texts({ "-company", "", "(null)", "-userInfo", "" })
                                      << texts({ "-company", "-company", "-serverPostURL", "", "-targetBundlePath",
                                             "-userInfo", "-userInfo", "" });
}

void TestReporterLaunch::passesSettingsAsReporterReadsThem()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, expectedArguments);

    const QString reporter = placeReporter(QStringLiteral("explicit"));
    // The reporter path goes in as the sixth setting, so the host starts it by name, and the host
    // runs from its build location.
    const Launch launched = launch(QStringLiteral(CRASHING_HOST), settings << reporter, baseEnvironment());
    QCOMPARE(launched.outcome.value(QStringLiteral("status")), QStringLiteral("0"));
    QVERIFY(launched.hostEndedNormally);

    const Record record = waitForRecord();
    // The pid the host reports is the very process that wrote the record.
    QCOMPARE(record.pid, launched.outcome.value(QStringLiteral("pid")).toLongLong());
    // The host's executable and the channel come first: the reporter needs them whatever the host's settings.
    const QStringList expected = QStringList { reporter, QStringLiteral("-pidToWatch"),
        QString::number(launched.hostPid), QStringLiteral("-executablePath"), QStringLiteral(CRASHING_HOST),
        QStringLiteral("-hostChannel"), QStringLiteral("3") }
        + expectedArguments;
    // The "3" after -hostChannel names the descriptor that the next check expects to be a socket.
    QCOMPARE(record.arguments, expected);
    QVERIFY2(record.descriptor3.startsWith(QLatin1String("socket:")), qPrintable(record.descriptor3));
    // Detached: a session of its own, and not the host's child, so never the host's zombie.
    QCOMPARE(record.sessionId, record.pid);
    // A parent other than the host shows that the reporter does not stay the host's child.
    QVERIFY(record.parentPid != launched.hostPid);
    // The host's output pipe is not held open by the reporter.
    QCOMPARE(record.standardInput, QStringLiteral("/dev/null"));
    QCOMPARE(record.standardOutput, QStringLiteral("/dev/null"));
}

void TestReporterLaunch::findsReporter_data()
{
    // Each row drops the highest-priority place of the row above, so the expected folder is always
    // the first one listed.
    QTest::addColumn<QStringList>("placedIn");
    QTest::addColumn<QString>("expectedFolder");

    const QStringList everywhere = texts({ "explicit", "environment", "host", "search" });
    QTest::newRow("the path the host names first") << everywhere << "explicit";
    QTest::newRow("then ZB_CRASH_REPORTER") << texts({ "environment", "host", "search" }) << "environment";
    QTest::newRow("then beside the host") << texts({ "host", "search" }) << "host";
    QTest::newRow("then PATH") << texts({ "search" }) << "search";
}

void TestReporterLaunch::findsReporter()
{
    QFETCH(QStringList, placedIn);
    QFETCH(QString, expectedFolder);

    QProcessEnvironment environment = baseEnvironment();
    QString explicitPath;
    for (const QString &folder : std::as_const(placedIn)) {
        const QString reporter = placeReporter(folder);
        QVERIFY(!reporter.isEmpty());
        // No branch handles "host": the reporter placed there is found only because placeHost puts
        // the host copy in that same folder.
        if (folder == QLatin1String("explicit"))
            explicitPath = reporter;
        else if (folder == QLatin1String("environment"))
            environment.insert(QStringLiteral("ZB_CRASH_REPORTER"), reporter);
        else if (folder == QLatin1String("search"))
            environment.insert(QStringLiteral("PATH"), path(QStringLiteral("empty:")) + path(folder));
    }
    // The host is copied after the reporters, into the folder that holds the "host" reporter.
    const QString host = placeHost();
    QVERIFY(!host.isEmpty());

    // explicitPath stays empty unless the row lists "explicit", so the host falls back to the
    // other routes.
    const Launch launched = launch(host, standardSettings(explicitPath), environment);
    const QString expected = path(expectedFolder + QStringLiteral("/crash-reporter"));
    QCOMPARE(launched.outcome.value(QStringLiteral("status")), QStringLiteral("0"));
    // The host names the path it chose; the recorder's first argument confirms that this same file
    // ran.
    QCOMPARE(launched.outcome.value(QStringLiteral("path")), expected);
    QCOMPARE(waitForRecord().arguments.value(0), expected);
}

void TestReporterLaunch::reportsReporterThatCannotStart_data()
{
    // A path under the root; empty means no path is named at all.
    QTest::addColumn<QString>("named");
    // Empty means nothing is written, leaving the path missing or, for the "explicit" folder made
    // by init, a folder.
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<int>("expectedError");

    QTest::newRow("named but missing") << "explicit/crash-reporter"
                                       << "" << false << 2 << ENOENT;
    // Written without the execute bit, hence EACCES.
    QTest::newRow("named but not executable") << "explicit/crash-reporter"
                                              << "#!/bin/sh\n"
                                              << false << 2 << EACCES;
    // The explicit folder already exists from init, so naming it gives EISDIR.
    QTest::newRow("named folder") << "explicit"
                                  << "" << false << 2 << EISDIR;
    // No path named, no ZB_CRASH_REPORTER, an empty PATH, and nothing beside the host copy: the
    // search finds nothing.
    QTest::newRow("found nowhere") << ""
                                   << "" << false << 2 << ENOENT;
    // Executable, but its content is neither a binary nor a script, so starting it fails with
    // ENOEXEC; this is the only row expecting status 3.
    QTest::newRow("not a program") << "explicit/crash-reporter"
                                   << "neither ELF nor script" << true << 3 << ENOEXEC;
}

// The host learns why, and goes on.
void TestReporterLaunch::reportsReporterThatCannotStart()
{
    QFETCH(QString, named);
    QFETCH(QString, content);
    QFETCH(bool, executable);
    QFETCH(int, expectedStatus);
    QFETCH(int, expectedError);

    // A null path makes standardSettings pass an empty reporter path, so the host searches
    // instead.
    const QString namedPath = named.isEmpty() ? QString() : path(named);
    if (!content.isEmpty()) {
        QFile file(namedPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
        file.close();
        // Only the owner's execute bit is added, and only for the row that asks for it.
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
    const QString host = placeHost();
    // The host copy is used so that the only thing beside it is the host itself, as the
    // found-nowhere row needs.
    const Launch launched = launch(host, standardSettings(namedPath), baseEnvironment());
    QCOMPARE(launched.outcome.value(QStringLiteral("status")).toInt(), expectedStatus);
    QCOMPARE(launched.outcome.value(QStringLiteral("error")).toInt(), expectedError);
    // When nothing was started, the host reports pid 0.
    QCOMPARE(launched.outcome.value(QStringLiteral("pid")), QStringLiteral("0"));
    // The host echoes the path it tried, which is empty in the found-nowhere row.
    QCOMPARE(launched.outcome.value(QStringLiteral("path")), namedPath);
    QVERIFY(!launched.outcome.value(QStringLiteral("message")).isEmpty());
    // A failed start still lets the host exit normally with code 0.
    QVERIFY(launched.hostEndedNormally);
}

// A QCoreApplication without GUI gives the event loop that QTest::qWait in waitForRecord needs.
QTEST_GUILESS_MAIN(TestReporterLaunch)
#include "tst_reporterlaunch.moc"
