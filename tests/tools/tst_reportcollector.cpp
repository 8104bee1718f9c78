#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int kProcessTimeoutMs = 20000;

// The form's own boundary, longer than RFC 2046 allows, as the reporter sends it.
const QByteArray kReporterBoundary
    = "----HarrowmintFormSubmissionBoundaryukkkkk99913444+-dsxxxparty+time+excellent!yzf";

QByteArray reporterBody(const QList<std::pair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields)
        body += "--" + kReporterBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value
            + "\r\n";
    return body + "--" + kReporterBoundary + "--\r\n";
}

// The real collector, started on a free port with its own data folder.
class Collector
{
public:
    bool start(const QStringList &extraArguments = {})
    {
        m_process.setProgram(QStringLiteral(ZB_COLLECTOR_PATH));
        m_process.setArguments(
            QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataFolder() }
            + extraArguments);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        static const QRegularExpression listening(QStringLiteral("^Listening on (http://127\\.0\\.0\\.1:(\\d+)/)\n"));
        while (m_process.waitForReadyRead(kProcessTimeoutMs)) {
            m_output += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch()) {
                m_url = match.captured(1);
                return true;
            }
        }
        return false;
    }
    // SIGTERM, as a service manager stops it; its exit status.
    int stop()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(kProcessTimeoutMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    ~Collector()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QString url() const { return m_url; }
    QString dataFolder() const { return m_folder.filePath(QStringLiteral("reports")); }
    QByteArray output() { return m_output + m_process.readAllStandardOutput(); }
    QStringList storedFiles() const { return QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_url;
    QByteArray m_output;
};

struct Answer
{
    int status = 0;
    QString text;
};

// One request by the curl command-line tool, never through a proxy.
Answer curl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
        QStringList { QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--noproxy"),
            QStringLiteral("*"), QStringLiteral("--write-out"), QStringLiteral("\n%{http_code}") }
            + arguments);
    if (!process.waitForFinished(kProcessTimeoutMs))
        return {};
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const qsizetype split = output.lastIndexOf(QLatin1Char('\n'));
    return { output.mid(split + 1).toInt(), output.left(split) };
}

QStringList formStrings(const QStringList &fields)
{
    QStringList arguments;
    for (const QString &field : fields)
        arguments << QStringLiteral("--form-string") << field;
    return arguments;
}

QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &contents)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

} // namespace

// The report collector as a host maker runs it: the real program on a free
// loopback port, fed by the curl tool.
class TestReportCollector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storesEachReportWhole_data();
    void storesEachReportWhole();
    void concurrentReportsGetTheirOwnFiles();
    void refusesWhatIsNotAReport_data();
    void refusesWhatIsNotAReport();
    void startAndStop_data();
    void startAndStop();
};

void TestReportCollector::storesEachReportWhole_data()
{
    QTest::addColumn<QByteArray>("userNotes");
    QTest::addColumn<QByteArray>("crashLog");
    QTest::addColumn<QByteArray>("consoleLog");
    QTest::addColumn<QByteArray>("userEmail");
    QTest::addColumn<bool>("reporterLayout"); // the reporter's own body, else curl's form

    QTest::newRow("plain") << QByteArray("It crashed when I saved.") << QByteArray("Thread 0 Crashed:\n0 libc.so.6")
                           << QByteArray("12:00:01 host started") << QByteArray("user@example.org") << false;
    QTest::newRow("non-ASCII and line ends kept")
        << QByteArray("Grüße aus Köln — 日本語 ✓ 🚀\r\nzweite Zeile\n") << QByteArray("Zeile 1\r\nZeile 2\n\n")
        << QByteArray("\tTab und \"Anführung\"") << QByteArray("jürgen@bücher.example") << false;
    QTest::newRow("5,000-byte crash log")
        << QByteArray("see log") << QByteArray(5000, 'x') << QByteArray() << QByteArray() << false;
    QTest::newRow("reporter's own body, empty fields")
        << QByteArray() << QByteArray("abc") << QByteArray() << QByteArray() << true;
    QTest::newRow("reporter's own body, non-ASCII") << QByteArray("Ça plante — ε") << QByteArray("crash\r\nlog")
                                                    << QByteArray("console") << QByteArray("x@y.z") << true;
}

void TestReportCollector::storesEachReportWhole()
{
    QFETCH(QByteArray, userNotes);
    QFETCH(QByteArray, crashLog);
    QFETCH(QByteArray, consoleLog);
    QFETCH(QByteArray, userEmail);
    QFETCH(bool, reporterLayout);

    Collector collector;
    QVERIFY2(collector.start(), collector.output().constData());
    QTemporaryDir files;
    QStringList arguments;
    if (reporterLayout) {
        const QString body = writeFile(files, QStringLiteral("body"),
            reporterBody({ { "crashLog", crashLog }, { "userNotes", userNotes }, { "consoleLog", consoleLog },
                { "userEmail", userEmail } }));
        arguments << QStringLiteral("--header")
                  << QStringLiteral("Content-Type: multipart/form-data; boundary=")
                + QString::fromLatin1(kReporterBoundary)
                  << QStringLiteral("--data-binary") << QLatin1Char('@') + body;
    } else {
        // Text fields read from files ("<"), so that every byte arrives as written.
        const QList<std::pair<QString, QByteArray>> fields { { QStringLiteral("userNotes"), userNotes },
            { QStringLiteral("crashLog"), crashLog }, { QStringLiteral("consoleLog"), consoleLog },
            { QStringLiteral("userEmail"), userEmail } };
        for (const auto &[name, value] : fields)
            arguments << QStringLiteral("--form") << name + QStringLiteral("=<") + writeFile(files, name, value);
    }
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Answer answer = curl(arguments << collector.url());
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QCOMPARE(answer.status, 200);
    static const QRegularExpression thanks(
        QStringLiteral("^Thank you! Your crash report was received as report (\\d{8}-\\d{6}-[0-9a-f]{8})\\.$"));
    const QRegularExpressionMatch match = thanks.match(answer.text);
    QVERIFY2(match.hasMatch(), qPrintable(answer.text));
    const QString identifier = match.captured(1);
    QCOMPARE(collector.storedFiles(), QStringList { identifier + QStringLiteral(".json") });

    QFile stored(QDir(collector.dataFolder()).filePath(identifier + QStringLiteral(".json")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(stored.readAll(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(report.value(QStringLiteral("id")).toString(), identifier);
    QCOMPARE(report.value(QStringLiteral("userNotes")).toString(), QString::fromUtf8(userNotes));
    QCOMPARE(report.value(QStringLiteral("crashLog")).toString(), QString::fromUtf8(crashLog));
    QCOMPARE(report.value(QStringLiteral("consoleLog")).toString(), QString::fromUtf8(consoleLog));
    QCOMPARE(report.value(QStringLiteral("userEmail")).toString(), QString::fromUtf8(userEmail));
    const QDateTime received
        = QDateTime::fromString(report.value(QStringLiteral("received")).toString(), Qt::ISODateWithMs);
    QVERIFY2(received >= before && received <= after, qPrintable(received.toString(Qt::ISODateWithMs)));
    QCOMPARE(report.size(), 6);
}

void TestReportCollector::concurrentReportsGetTheirOwnFiles()
{
    constexpr int kSenders = 6;
    Collector collector;
    QVERIFY(collector.start());
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < kSenders; ++i) {
        auto sender = std::make_unique<QProcess>();
        sender->start(QStringLiteral("curl"),
            QStringList { QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*") }
                + formStrings({ QStringLiteral("userNotes=sender %1").arg(i), QStringLiteral("crashLog=log"),
                    QStringLiteral("consoleLog="), QStringLiteral("userEmail=") })
                + QStringList { collector.url() });
        senders.push_back(std::move(sender));
    }
    QSet<QString> notes;
    for (const auto &sender : senders) {
        QVERIFY(sender->waitForFinished(kProcessTimeoutMs));
        QVERIFY(sender->readAllStandardOutput().startsWith("Thank you!"));
    }
    const QStringList files = collector.storedFiles();
    QCOMPARE(files.size(), kSenders);
    for (const QString &name : files) {
        QFile file(QDir(collector.dataFolder()).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        notes.insert(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("userNotes")).toString());
    }
    QCOMPARE(notes.size(), kSenders);
}

void TestReportCollector::refusesWhatIsNotAReport_data()
{
    QTest::addColumn<QStringList>("arguments"); // before the URL; "FILE" names a file of "size" bytes
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    const QStringList complete = formStrings({ QStringLiteral("userNotes=n"), QStringLiteral("crashLog=c"),
        QStringLiteral("consoleLog=l"), QStringLiteral("userEmail=e") });
    const QString multipartType = QStringLiteral("Content-Type: multipart/form-data; boundary=xyz");
    const qint64 overLimit = 64 * 1024 * 1024 + 1;

    QTest::newRow("missing field") << formStrings(
        { QStringLiteral("userNotes=n"), QStringLiteral("crashLog=c"), QStringLiteral("userEmail=e") })
                                   << qint64(0) << QString() << 400
                                   << QStringLiteral("Not a crash report: the field \"consoleLog\" is missing.");
    QTest::newRow("field given twice") << complete + formStrings({ QStringLiteral("crashLog=again") }) << qint64(0)
                                       << QString() << 400
                                       << QStringLiteral(
                                              "Not a crash report: the field \"crashLog\" is given 2 times.");
    QTest::newRow("field not UTF-8") << QStringList { QStringLiteral("--form"), QStringLiteral("crashLog=<FILE") }
            + formStrings(
                { QStringLiteral("userNotes=n"), QStringLiteral("consoleLog=l"), QStringLiteral("userEmail=e") })
                                     << qint64(-1) << QString() << 400
                                     << QStringLiteral("Not a crash report: the field \"crashLog\" is not UTF-8 text.");
    QTest::newRow("URL-encoded form") << QStringList {
        QStringLiteral("--data"), QStringLiteral("userNotes=n&crashLog=c&consoleLog=l&userEmail=e")
    } << qint64(0) << QString() << 400 << QStringLiteral("Not a crash report: expected a multipart/form-data body.");
    QTest::newRow("malformed multipart body")
        << QStringList { QStringLiteral("--header"), multipartType, QStringLiteral("--data-binary"),
               QStringLiteral("--xyz\r\nContent-Disposition: form-data; name=\"crashLog\"\r\n\r\nno end") }
        << qint64(0) << QString() << 400
        << QStringLiteral("Not a crash report: the body is not well-formed multipart/form-data.");
    QTest::newRow("oversized body, announced with 100-continue")
        << QStringList { QStringLiteral("--form"), QStringLiteral("crashLog=@FILE") } << overLimit << QString() << 413
        << QStringLiteral("Crash report too large: the limit is 64 MiB.");
    QTest::newRow("oversized body, sent at once")
        << QStringList { QStringLiteral("--header"), QStringLiteral("Expect:"), QStringLiteral("--form"),
               QStringLiteral("crashLog=@FILE") }
        << overLimit << QString() << 413 << QStringLiteral("Crash report too large: the limit is 64 MiB.");
    QTest::newRow("chunked body")
        << QStringList { QStringLiteral("--header"), QStringLiteral("Transfer-Encoding: chunked") } + complete
        << qint64(0) << QString() << 411
        << QStringLiteral("Length required: send the crash report with a Content-Length header.");
    QTest::newRow("other path") << complete << qint64(0) << QStringLiteral("reports") << 404
                                << QStringLiteral("Not found: crash reports are posted to /.");
    QTest::newRow("GET") << QStringList() << qint64(0) << QString() << 405
                         << QStringLiteral("Method not allowed: crash reports are posted with POST.");
}

void TestReportCollector::refusesWhatIsNotAReport()
{
    QFETCH(QStringList, arguments);
    QFETCH(qint64, size);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, text);

    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("field"));
    if (size < 0) {
        QVERIFY(!writeFile(files, QStringLiteral("field"), "Latin-1 \xe9t\xe9").isEmpty());
    } else if (size > 0) {
        // Sparse: no disk space for a body that is refused anyway.
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
    }
    arguments.replaceInStrings(QStringLiteral("FILE"), file);

    Collector collector;
    QVERIFY(collector.start());
    const Answer answer = curl(arguments << collector.url() + path);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.text, text);
    QCOMPARE(collector.storedFiles(), QStringList());
    // Still serving after the refusal.
    const Answer next = curl(formStrings({ QStringLiteral("userNotes="), QStringLiteral("crashLog=c"),
                                 QStringLiteral("consoleLog="), QStringLiteral("userEmail=") })
        << collector.url());
    QCOMPARE(next.status, 200);
}

void TestReportCollector::startAndStop_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // empty: listens

    QTest::newRow("defaults to loopback") << QStringList() << 0 << QString();
    QTest::newRow("port that is not a number") << QStringList { QStringLiteral("--port"), QStringLiteral("http") } << 2
                                               << QStringLiteral("Not a port number: http");
    QTest::newRow("address that is not local") << QStringList { QStringLiteral("--bind"), QStringLiteral("192.0.2.1") }
                                               << 1 << QStringLiteral("Cannot listen on 192.0.2.1 port 0");
    QTest::newRow("data folder that cannot be made")
        << QStringList { QStringLiteral("--data-dir"), QStringLiteral("/proc/version/reports") } << 1
        << QStringLiteral("Cannot create the report folder /proc/version/reports");
}

void TestReportCollector::startAndStop()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    Collector collector;
    if (error.isEmpty()) {
        QVERIFY(collector.start(arguments));
        QVERIFY(QDir(collector.dataFolder()).exists());
        QVERIFY(collector.output().contains("Storing reports in " + collector.dataFolder().toUtf8()));
        QCOMPARE(collector.stop(), exitCode);
        return;
    }
    QProcess process;
    process.start(QStringLiteral(ZB_COLLECTOR_PATH), arguments);
    QVERIFY(process.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(process.exitCode(), exitCode);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(error), qPrintable(errors));
    QVERIFY(!process.readAllStandardOutput().contains("Listening"));
}

QTEST_GUILESS_MAIN(TestReportCollector)
#include "tst_reportcollector.moc"
