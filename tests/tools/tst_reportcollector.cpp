#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kProcessTimeoutMs = 20000;
constexpr int kBrowserTimeoutMs = 120000;
constexpr int kServerTimeoutMs = 180000;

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
    // With a token, the crash group pages are served.
    bool start(const QStringList &extraArguments = {}, const QByteArray &adminToken = QByteArray())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("CRASH_REPORT_COLLECTOR_ADMIN_TOKEN"));
        if (!adminToken.isEmpty())
            environment.insert(QStringLiteral("CRASH_REPORT_COLLECTOR_ADMIN_TOKEN"), QString::fromUtf8(adminToken));
        m_process.setProcessEnvironment(environment);
        m_output.clear();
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
        terminate();
        return exitCode();
    }
    void terminate() { ::kill(pid_t(m_process.processId()), SIGTERM); }
    int exitCode()
    {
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
    quint16 port() const { return quint16(QUrl(m_url).port()); }
    QString dataFolder() const { return m_folder.filePath(QStringLiteral("reports")); }
    QByteArray output() { return m_output + m_process.readAllStandardOutput(); }
    // Every stored report as --export writes it, by file name; the export files' folder in folder.
    QMap<QString, QByteArray> exportedReports(const QStringList &storeArguments = {}, QString *folder = nullptr) const
    {
        const QString target = m_folder.filePath(QStringLiteral("export-%1").arg(m_exports++));
        QProcess exporter;
        exporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        exporter.start(QStringLiteral(ZB_COLLECTOR_PATH),
            QStringList { QStringLiteral("--data-dir"), dataFolder(), QStringLiteral("--export"), target }
                + storeArguments);
        QMap<QString, QByteArray> reports;
        if (!exporter.waitForFinished(kProcessTimeoutMs) || exporter.exitCode() != 0)
            return { { QStringLiteral("export failed"), exporter.readAllStandardOutput() } };
        for (const QString &name : QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile file(QDir(target).filePath(name));
            reports.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        if (folder)
            *folder = target;
        return reports;
    }

    // How many reports the store holds, as --export finds them; -1 when the export failed.
    qsizetype storedReportCount() const
    {
        const QMap<QString, QByteArray> reports = exportedReports();
        return reports.contains(QStringLiteral("export failed")) ? -1 : reports.size();
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_url;
    QByteArray m_output;
    mutable int m_exports = 0;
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

const QByteArray kReportBody = reporterBody(
    { { "userNotes", "notes" }, { "crashLog", "Thread 0 Crashed:" }, { "consoleLog", "" }, { "userEmail", "" } });

// A request as the reporter sends it, with extra head lines before the end of its head.
QByteArray uploadRequest(const QByteArray &extraHeadLines = QByteArray())
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + kReporterBoundary
        + "\r\nContent-Length: " + QByteArray::number(kReportBody.size()) + "\r\n" + extraHeadLines + "\r\n"
        + kReportBody;
}

struct RawAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// A connection of its own to the collector, written to and read byte for byte.
class RawClient
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForConnected(kProcessTimeoutMs);
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // The next final answer (not a 100 Continue); status 0 when none came.
    RawAnswer read(bool headOnly = false)
    {
        for (;;) {
            qsizetype end = -1;
            while ((end = m_received.indexOf("\r\n\r\n")) < 0 && receive()) { }
            if (end < 0)
                return {};
            RawAnswer answer;
            answer.head = m_received.first(end + 4);
            m_received.remove(0, end + 4);
            answer.status = answer.head.mid(9, 3).toInt();
            if (answer.status == 100)
                continue;
            static const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"));
            const qsizetype size = headOnly ? 0 : length.match(QString::fromLatin1(answer.head)).captured(1).toInt();
            while (m_received.size() < size && receive()) { }
            answer.body = m_received.first(std::min(size, m_received.size()));
            m_received.remove(0, answer.body.size());
            return answer;
        }
    }
    // Whether the collector asked for the body after the head.
    bool readContinue()
    {
        const QByteArray answer = "HTTP/1.1 100 Continue\r\n\r\n";
        while (m_received.size() < answer.size() && receive()) { }
        if (!m_received.startsWith(answer))
            return false;
        m_received.remove(0, answer.size());
        return true;
    }
    // Whether the collector closes the connection, with nothing more sent.
    bool closesWithoutMore()
    {
        while (receive()) { }
        return m_received.isEmpty() && m_socket.state() == QAbstractSocket::UnconnectedState;
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

private:
    bool receive()
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(kProcessTimeoutMs))
            return false;
        m_received += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_received;
};

const QByteArray kAdminToken = "s3cret-token";

// One crash from two builds (other addresses, other offsets), and another crash.
const QString kCrashInParser = QStringLiteral("Signal:          SIGSEGV (11), Segmentation fault\n\n"
                                              "Thread 7 Crashed:\n"
                                              "#0   0x000055d80b371236 parseHeader + 6 (host + 0x2236)\n"
                                              "#1   0x000055d80b37150c main + 636 (host + 0x250c)\n");
const QString kCrashInParserOtherBuild = QStringLiteral("Signal:          SIGSEGV (11), Segmentation fault\n\n"
                                                        "Thread 9 Crashed:\n"
                                                        "#0   0x00005611aa0012f0 parseHeader + 18 (host + 0x22f0)\n"
                                                        "#1   0x00005611aa001a00 main + 640 (host + 0x2a00)\n");
const QString kParserSignature = QStringLiteral("SIGSEGV | parseHeader | main");
const QString kAbortInSave = QStringLiteral("Signal:          SIGABRT (6), Aborted\n\n"
                                            "Thread 7 Crashed:\n"
                                            "#0   0x00007f1980c44472 abort + 211 (libc.so.6 + 0x26472)\n"
                                            "#1   0x000055d80b371400 saveDocument + 4 (host + 0x3000)\n");
const QString kSaveSignature = QStringLiteral("SIGABRT | abort | saveDocument");

QStringList bearer(const QByteArray &token)
{
    return { QStringLiteral("--header"), QStringLiteral("Authorization: Bearer ") + QString::fromUtf8(token) };
}

// The report's id from the thank-you text, or empty.
QString upload(const QString &url, const QString &notes, const QString &crashLog)
{
    const Answer answer
        = curl(formStrings({ QStringLiteral("userNotes=") + notes, QStringLiteral("crashLog=") + crashLog,
                   QStringLiteral("consoleLog=console"), QStringLiteral("userEmail=user@example.org") })
            << url);
    static const QRegularExpression thanks(QStringLiteral("as report (\\S+)\\.$"));
    return answer.status == 200 ? thanks.match(answer.text).captured(1) : QString();
}

QJsonObject apiObject(const QString &url, const QString &path)
{
    const Answer answer = curl(bearer(kAdminToken) << url + path);
    return answer.status == 200 ? QJsonDocument::fromJson(answer.text.toUtf8()).object() : QJsonObject();
}

// Signature to count, from a collector's group list.
QMap<QString, qint64> groupCounts(const QString &url)
{
    QMap<QString, qint64> counts;
    for (const QJsonValue &group :
        apiObject(url, QStringLiteral("api/groups")).value(QStringLiteral("groups")).toArray())
        counts.insert(group[QStringLiteral("signature")].toString(), group[QStringLiteral("count")].toInteger());
    return counts;
}

QString groupIdOf(const QString &url, const QString &signature)
{
    for (const QJsonValue &group :
        apiObject(url, QStringLiteral("api/groups")).value(QStringLiteral("groups")).toArray()) {
        if (group[QStringLiteral("signature")].toString() == signature)
            return group[QStringLiteral("id")].toString();
    }
    return QString();
}

// Curl processes posting the same crash at once.
std::vector<std::unique_ptr<QProcess>> startUploads(const QString &url, int count, const QString &crashLog)
{
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < count; ++i) {
        auto sender = std::make_unique<QProcess>();
        sender->start(QStringLiteral("curl"),
            QStringList { QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*") }
                + formStrings({ QStringLiteral("userNotes=sender %1").arg(i), QStringLiteral("crashLog=") + crashLog,
                    QStringLiteral("consoleLog="), QStringLiteral("userEmail=") })
                + QStringList { url });
        senders.push_back(std::move(sender));
    }
    return senders;
}

bool allThanked(const std::vector<std::unique_ptr<QProcess>> &senders)
{
    for (const auto &sender : senders) {
        if (!sender->waitForFinished(kProcessTimeoutMs) || !sender->readAllStandardOutput().startsWith("Thank you!"))
            return false;
    }
    return true;
}

// The page as headless Chromium renders it, scripts and all, after a top-level navigation with the token as the
// password in the address.
QString renderedPage(const QString &chromium, const QString &url, const QString &path)
{
    QTemporaryDir profile;
    QString address = url + path;
    address.replace(
        QLatin1String("http://"), QLatin1String("http://admin:") + QString::fromUtf8(kAdminToken) + QLatin1Char('@'));
    QProcess browser;
    browser.start(chromium,
        { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--no-proxy-server"), QStringLiteral("--user-data-dir=") + profile.path(),
            QStringLiteral("--dump-dom"), address });
    if (!browser.waitForFinished(kBrowserTimeoutMs)) {
        browser.kill();
        browser.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// A PostgreSQL server of the test's own in a temporary folder on a free loopback port, stopped on every path.
class PostgreSqlServer
{
public:
    // Empty once it runs, else why it cannot run here.
    QString start()
    {
        QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(
            versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        const QString binaries
            = versions.isEmpty() ? QString() : QStringLiteral("/usr/lib/postgresql/%1/bin").arg(versions.last());
        if (!QFile::exists(binaries + QStringLiteral("/initdb"))
            || !QFile::exists(binaries + QStringLiteral("/pg_ctl")))
            return QStringLiteral("initdb and pg_ctl are not installed (package postgresql)");
        m_pgCtl = binaries + QStringLiteral("/pg_ctl");
        if (::geteuid() == 0) {
            // initdb refuses to run as root.
            const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
            const passwd *user = ::getpwnam("postgres");
            if (!user)
                user = ::getpwnam("nobody");
            if (runuser.isEmpty() || !user)
                return QStringLiteral("running as root, without runuser or an unprivileged user to run PostgreSQL as");
            m_runAs = { runuser, QStringLiteral("-u"), QString::fromLocal8Bit(user->pw_name), QStringLiteral("--") };
            if (::chown(QFile::encodeName(m_folder.path()).constData(), user->pw_uid, user->pw_gid) != 0)
                return QStringLiteral("cannot hand the temporary folder to the user %1").arg(m_runAs.at(2));
        }
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return QStringLiteral("no free loopback port");
        m_port = probe.serverPort();
        probe.close();
        const QString data = m_folder.filePath(QStringLiteral("data"));
        if (!run(binaries + QStringLiteral("/initdb"),
                { QStringLiteral("--pgdata=") + data, QStringLiteral("--username=zb"), QStringLiteral("--auth=trust"),
                    QStringLiteral("--encoding=UTF8"), QStringLiteral("--no-sync"),
                    QStringLiteral("--no-instructions") }))
            return QStringLiteral("initdb failed: ") + m_output;
        m_started = run(m_pgCtl,
            { QStringLiteral("--pgdata=") + data,
                QStringLiteral("--log=") + m_folder.filePath(QStringLiteral("server.log")), QStringLiteral("--wait"),
                QStringLiteral("--timeout=120"),
                QStringLiteral("--options=-p %1 -h 127.0.0.1 -k %2 -c fsync=off").arg(m_port).arg(m_folder.path()),
                QStringLiteral("start") });
        if (!m_started)
            return QStringLiteral("pg_ctl did not start the server: ") + m_output;
        return QString();
    }
    ~PostgreSqlServer()
    {
        if (m_started) {
            run(m_pgCtl,
                { QStringLiteral("--pgdata=") + m_folder.filePath(QStringLiteral("data")),
                    QStringLiteral("--mode=immediate"), QStringLiteral("--wait"), QStringLiteral("stop") });
        }
    }

    QString url() const { return QStringLiteral("postgresql://zb@127.0.0.1:%1/postgres").arg(m_port); }

private:
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = m_runAs + QStringList { program } + arguments;
        process.start(command.first(), command.mid(1));
        const bool finished = process.waitForFinished(kServerTimeoutMs);
        m_output = QString::fromLocal8Bit(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_folder;
    QStringList m_runAs;
    QString m_pgCtl;
    QString m_output;
    quint16 m_port = 0;
    bool m_started = false;
};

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
    void refusesMalformedHeads_data();
    void refusesMalformedHeads();
    void keepsConnectionsAlive();
    void slowClientsDoNotShutOutUploads();
    void headHasOneDeadline();
    void dropsConnectionLongestWaitingBeyondLimit();
    void stopsAfterAnsweringUploadUnderWay();
    void groupsCountReportsAcrossRestarts();
    void pagesNeedTheToken_data();
    void pagesNeedTheToken();
    void pagesNeedATokenToBeServed();
    void browserShowsGroupsAndHostileTextAsText();
    void collectorsShareOnePostgreSqlStore();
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
    QString exportFolder;
    const QMap<QString, QByteArray> exported = collector.exportedReports({}, &exportFolder);
    QCOMPARE(exported.keys(), QStringList { identifier + QStringLiteral(".json") });
    QCOMPARE(QFile::permissions(QDir(exportFolder).filePath(identifier + QStringLiteral(".json")))
            & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions());
    QCOMPARE(QFile::permissions(QDir(collector.dataFolder()).filePath(QStringLiteral("collector.sqlite")))
            & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions());

    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(exported.first(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QDateTime received
        = QDateTime::fromString(report.value(QStringLiteral("received")).toString(), Qt::ISODateWithMs);
    QVERIFY2(received >= before && received <= after, qPrintable(received.toString(Qt::ISODateWithMs)));
    // Byte for byte the file that the collector wrote on receipt before it kept a database.
    const QJsonObject expected { { QStringLiteral("id"), identifier },
        { QStringLiteral("received"), received.toUTC().toString(Qt::ISODateWithMs) },
        { QStringLiteral("userNotes"), QString::fromUtf8(userNotes) },
        { QStringLiteral("crashLog"), QString::fromUtf8(crashLog) },
        { QStringLiteral("consoleLog"), QString::fromUtf8(consoleLog) },
        { QStringLiteral("userEmail"), QString::fromUtf8(userEmail) } };
    QCOMPARE(exported.first(), QJsonDocument(expected).toJson(QJsonDocument::Indented));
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
    const QMap<QString, QByteArray> exported = collector.exportedReports();
    QCOMPARE(exported.size(), kSenders);
    for (const QByteArray &contents : exported)
        notes.insert(QJsonDocument::fromJson(contents).object().value(QStringLiteral("userNotes")).toString());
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
    QTest::newRow("GET without admin token") << QStringList() << qint64(0) << QString() << 404
                                             << QStringLiteral("Not found: crash reports are posted to /.");
    QTest::newRow("other method") << QStringList { QStringLiteral("--request"), QStringLiteral("DELETE") } << qint64(0)
                                  << QString() << 405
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
    QCOMPARE(collector.exportedReports(), (QMap<QString, QByteArray>()));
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
    // A folder of the test's own unless the row names one (the last one given counts).
    QTemporaryDir data;
    QProcess process;
    process.start(
        QStringLiteral(ZB_COLLECTOR_PATH), QStringList { QStringLiteral("--data-dir"), data.path() } + arguments);
    QVERIFY(process.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(process.exitCode(), exitCode);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(error), qPrintable(errors));
    QVERIFY(!process.readAllStandardOutput().contains("Listening"));
}

void TestReportCollector::refusesMalformedHeads_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray length = QByteArray::number(kReportBody.size());
    const QByteArray start = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary="
        + kReporterBoundary + "\r\n";
    const auto withHead = [&](const QByteArray &lines) { return start + lines + "\r\n" + kReportBody; };

    QTest::newRow("well-formed, for comparison") << withHead("Content-Length: " + length + "\r\n") << 200;
    QTest::newRow("two different Content-Length")
        << withHead("Content-Length: " + length + "\r\nContent-Length: 5\r\n") << 400;
    QTest::newRow("two equal Content-Length")
        << withHead("Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n") << 400;
    QTest::newRow("Content-Length beside Transfer-Encoding")
        << withHead("Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n") << 400;
    QTest::newRow("Content-Length not digits") << withHead("Content-Length: " + length + "x\r\n") << 400;
    QTest::newRow("Content-Length with sign") << withHead("Content-Length: +" + length + "\r\n") << 400;
    QTest::newRow("Content-Length negative") << withHead("Content-Length: -1\r\n") << 400;
    QTest::newRow("Content-Length beyond any number")
        << withHead("Content-Length: 99999999999999999999999999999999\r\n") << 413;
    QTest::newRow("over --max-body-size") << withHead("Content-Length: 8193\r\n") << 413;
    QTest::newRow("folded header line") << withHead("Content-Length: " + length + "\r\nX-Note: one\r\n two\r\n") << 400;
    QTest::newRow("space before the colon") << withHead("Content-Length : " + length + "\r\n") << 400;
    QTest::newRow("line ending in a bare LF") << withHead("X-Note: one\nContent-Length: " + length + "\r\n") << 400;
    QTest::newRow("control character in a value")
        << withHead("X-Note: one\x01two\r\nContent-Length: " + length + "\r\n") << 400;
    QTest::newRow("oversized head") << withHead("X-Pad: " + QByteArray(20000, 'a') + "\r\nContent-Length: " + length
        + "\r\n") << 431;
    QByteArray manyLines;
    for (int i = 0; i < 150; ++i)
        manyLines += "X-Line-" + QByteArray::number(i) + ": x\r\n";
    QTest::newRow("too many header lines") << withHead(manyLines + "Content-Length: " + length + "\r\n") << 431;
    QTest::newRow("two spaces in the request line")
        << "POST  / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n" + kReportBody << 400;
    QTest::newRow("unknown version") << "POST / HTTP/1.2\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n"
            + kReportBody << 400;
    QTest::newRow("no Host") << "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + kReporterBoundary
            + "\r\nContent-Length: " + length + "\r\n\r\n"
            + kReportBody << 400;
    QTest::newRow("other method with a body")
        << "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n" + kReportBody << 405;
}

// Straight from a socket: heads that curl would never send. Whatever the
// refusal, nothing is stored, and a refused request ends its connection, since
// its body cannot be told from a next request.
void TestReportCollector::refusesMalformedHeads()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    Collector collector;
    QVERIFY(collector.start({ QStringLiteral("--max-body-size"), QStringLiteral("8192") }));
    RawClient client;
    QVERIFY(client.connectTo(collector.port()));
    client.send(request);
    const RawAnswer answer = client.read();
    QCOMPARE(answer.status, status);
    if (status == 200) {
        QCOMPARE(collector.storedReportCount(), 1);
        return;
    }
    QVERIFY2(answer.head.contains("\r\nConnection: close\r\n"), answer.head.constData());
    QVERIFY(client.closesWithoutMore());
    if (status == 405)
        QVERIFY2(answer.head.contains("\r\nAllow: GET, HEAD, POST\r\n"), answer.head.constData());
    if (status == 413 && !request.contains("99999"))
        QCOMPARE(answer.body, "Crash report too large: the limit is 8192 bytes.");
    QCOMPARE(collector.storedReportCount(), 0);
}

void TestReportCollector::keepsConnectionsAlive()
{
    Collector collector;
    QVERIFY(collector.start());
    RawClient client;
    QVERIFY(client.connectTo(collector.port()));

    client.send(uploadRequest("Expect: 100-continue\r\n"));
    const RawAnswer first = client.read();
    QCOMPARE(first.status, 200);
    QVERIFY(first.body.startsWith("Thank you!"));
    QVERIFY(!first.head.contains("Connection: close"));

    // HEAD: the headers of the answer a GET would get, and no body that the next answer could be taken for.
    client.send("HEAD /reports HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const RawAnswer head = client.read(true);
    QCOMPARE(head.status, 404);
    QVERIFY2(head.head.contains("\r\nContent-Length: 41\r\n"), head.head.constData());

    client.send(uploadRequest("Connection: close\r\n"));
    const RawAnswer last = client.read();
    QCOMPARE(last.status, 200);
    QVERIFY(last.body.startsWith("Thank you!"));
    QVERIFY(last.head.contains("\r\nConnection: close\r\n"));
    QVERIFY(client.closesWithoutMore());
    QCOMPARE(collector.storedReportCount(), 2);
}

// 200 clients that send a request head a byte every 3 s hold a connection
// each; a real upload sent meanwhile is answered at once.
void TestReportCollector::slowClientsDoNotShutOutUploads()
{
    constexpr int kSlowClients = 200;
    const QByteArray slowHead = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
    Collector collector;
    QVERIFY(collector.start());
    std::vector<std::unique_ptr<RawClient>> slowClients;
    for (int i = 0; i < kSlowClients; ++i) {
        slowClients.push_back(std::make_unique<RawClient>());
        QVERIFY(slowClients.back()->connectTo(collector.port()));
        slowClients.back()->send(slowHead.first(1));
    }
    qsizetype sent = 1;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (const auto &client : slowClients)
            client->send(slowHead.mid(sent, 1));
        ++sent;
    });
    trickle.start(3000);

    QProcess sender;
    QElapsedTimer clock;
    clock.start();
    sender.start(QStringLiteral("curl"),
        QStringList { QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*") }
            + formStrings({ QStringLiteral("userNotes=n"), QStringLiteral("crashLog=c"), QStringLiteral("consoleLog="),
                QStringLiteral("userEmail=") })
            + QStringList { collector.url() });
    QTRY_VERIFY_WITH_TIMEOUT(sender.state() == QProcess::NotRunning, kProcessTimeoutMs);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(sender.readAllStandardOutput().startsWith("Thank you!"));
    QVERIFY2(elapsed < 2000, qPrintable(QStringLiteral("answered after %1 ms").arg(elapsed)));
    QCOMPARE(collector.storedReportCount(), 1);
    for (const auto &client : slowClients)
        QVERIFY(client->isOpen());
}

// Each byte comes well within any time-out between two reads, but the head as
// a whole takes longer than its deadline: the connection is ended with 408.
void TestReportCollector::headHasOneDeadline()
{
    const QByteArray head = uploadRequest().first(120);
    Collector collector;
    QVERIFY(collector.start({ QStringLiteral("--head-timeout"), QStringLiteral("1") }));
    RawClient client;
    QVERIFY(client.connectTo(collector.port()));
    QElapsedTimer clock;
    clock.start();
    qsizetype sent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (client.isOpen() && sent < head.size())
            client.send(head.mid(sent++, 1));
    });
    trickle.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen() || client.socket().bytesAvailable() > 0, kProcessTimeoutMs);
    trickle.stop();
    QVERIFY2(sent < head.size(), "the whole head was sent before the deadline");
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(client.read().status, 408);
    QCOMPARE(collector.storedReportCount(), 0);
}

void TestReportCollector::dropsConnectionLongestWaitingBeyondLimit()
{
    constexpr int kLimit = 5;
    Collector collector;
    QVERIFY(collector.start({ QStringLiteral("--max-connections"), QString::number(kLimit) }));
    std::vector<std::unique_ptr<RawClient>> idleClients;
    for (int i = 0; i < kLimit; ++i) {
        idleClients.push_back(std::make_unique<RawClient>());
        // Accepted one after the other: the first waits longest.
        QVERIFY(idleClients.back()->connectTo(collector.port()));
    }
    const Answer answer = curl(formStrings({ QStringLiteral("userNotes="), QStringLiteral("crashLog=c"),
                                   QStringLiteral("consoleLog="), QStringLiteral("userEmail=") })
        << collector.url());
    QCOMPARE(answer.status, 200);
    QVERIFY(idleClients.front()->closesWithoutMore());
    for (std::size_t i = 1; i < idleClients.size(); ++i)
        QVERIFY(idleClients.at(i)->isOpen());
}

// A stop while a body comes in: the upload is answered and stored, then the program ends cleanly.
void TestReportCollector::stopsAfterAnsweringUploadUnderWay()
{
    const QByteArray request = uploadRequest("Expect: 100-continue\r\n");
    const qsizetype bodyStart = request.indexOf("\r\n\r\n") + 4;
    Collector collector;
    QVERIFY(collector.start());
    RawClient client;
    QVERIFY(client.connectTo(collector.port()));
    client.send(request.first(bodyStart));
    // The collector has read the head and waits for the body.
    QVERIFY(client.readContinue());
    client.send(request.mid(bodyStart, 100));
    RawClient idle;
    QVERIFY(idle.connectTo(collector.port()));
    collector.terminate();
    // The idle connection goes at once; the listening socket too.
    QVERIFY(idle.closesWithoutMore());
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), collector.port());
    QVERIFY(!late.waitForConnected(kProcessTimeoutMs));
    client.send(request.sliced(bodyStart + 100));
    const RawAnswer answer = client.read();
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.head.contains("\r\nConnection: close\r\n"));
    QCOMPARE(collector.exitCode(), 0);
    QCOMPARE(collector.storedReportCount(), 1);
}

void TestReportCollector::groupsCountReportsAcrossRestarts()
{
    Collector collector;
    QVERIFY(collector.start({}, kAdminToken));
    QVERIFY(!upload(collector.url(), QStringLiteral("first"), kCrashInParser).isEmpty());
    QVERIFY(!upload(collector.url(), QStringLiteral("other build"), kCrashInParserOtherBuild).isEmpty());
    const QString saveReport = upload(collector.url(), QStringLiteral("saving"), kAbortInSave);
    QVERIFY(!saveReport.isEmpty());
    QCOMPARE(collector.stop(), 0);

    QVERIFY(collector.start({}, kAdminToken));
    const QString newest = upload(collector.url(), QStringLiteral("after the restart"), kCrashInParser);
    QVERIFY(!newest.isEmpty());
    const QMap<QString, qint64> expected { { kParserSignature, 3 }, { kSaveSignature, 1 } };
    QCOMPARE(groupCounts(collector.url()), expected);

    const QJsonObject groups = apiObject(collector.url(), QStringLiteral("api/groups"));
    QCOMPARE(groups[QStringLiteral("groups")][0][QStringLiteral("signature")].toString(), kParserSignature);
    const QJsonObject group
        = apiObject(collector.url(), QStringLiteral("api/groups/") + groupIdOf(collector.url(), kParserSignature));
    const QJsonArray reports = group[QStringLiteral("reports")].toArray();
    QCOMPARE(reports.size(), 3);
    QCOMPARE(reports.first()[QStringLiteral("id")].toString(), newest);
    QVERIFY(group[QStringLiteral("firstSeen")].toString() < group[QStringLiteral("lastSeen")].toString());

    const QJsonObject report = apiObject(collector.url(), QStringLiteral("api/reports/") + saveReport);
    QCOMPARE(report[QStringLiteral("userNotes")].toString(), QStringLiteral("saving"));
    QCOMPARE(report[QStringLiteral("crashLog")].toString(), kAbortInSave);
    QCOMPARE(report[QStringLiteral("groupId")].toString(), groupIdOf(collector.url(), kSaveSignature));
    QCOMPARE(curl({ collector.url() + QStringLiteral("reports/20990101-000000-00000000") }).status, 401);
    QCOMPARE(
        curl(bearer(kAdminToken) << collector.url() + QStringLiteral("api/reports/20990101-000000-00000000")).status,
        404);
    QCOMPARE(collector.exportedReports().size(), 4);
}

void TestReportCollector::pagesNeedTheToken_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    QTest::newRow("no Authorization header") << QStringList() << 401;
    QTest::newRow("wrong bearer token") << bearer("s3cret-tokem") << 401;
    QTest::newRow("token's start as bearer token") << bearer("s3cret") << 401;
    QTest::newRow("wrong password") << QStringList { QStringLiteral("--user"), QStringLiteral("admin:guess") } << 401;
    QTest::newRow("token as user name") << QStringList { QStringLiteral("--user"), QStringLiteral("s3cret-token:") }
                                        << 401;
    QTest::newRow("other scheme") << QStringList { QStringLiteral("--header"),
        QStringLiteral("Authorization: Digest s3cret-token") }
                                  << 401;
    QTest::newRow("bearer token") << bearer(kAdminToken) << 200;
    QTest::newRow("token as password, any user")
        << QStringList { QStringLiteral("--user"), QStringLiteral("anyone:s3cret-token") } << 200;
}

void TestReportCollector::pagesNeedTheToken()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);

    Collector collector;
    QVERIFY(collector.start({}, kAdminToken));
    const QString report = upload(collector.url(), QStringLiteral("private notes"), kCrashInParser);
    QVERIFY(!report.isEmpty());
    for (const QString &path : { QString(), QStringLiteral("api/groups"), QStringLiteral("reports/") + report }) {
        const Answer answer = curl(QStringList { QStringLiteral("--include") } + arguments << collector.url() + path);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            QVERIFY2(answer.text.contains(QLatin1String("WWW-Authenticate: Basic realm=\"crash reports\"")),
                qPrintable(answer.text));
            QVERIFY(!answer.text.contains(QLatin1String("parseHeader")));
            QVERIFY(!answer.text.contains(QLatin1String("private notes")));
        } else {
            QVERIFY(answer.text.contains(QLatin1String("parseHeader")));
        }
    }
}

void TestReportCollector::pagesNeedATokenToBeServed()
{
    {
        Collector collector;
        QVERIFY(collector.start());
        QVERIFY(!upload(collector.url(), QStringLiteral("notes"), kCrashInParser).isEmpty());
        for (const QString &path : { QString(), QStringLiteral("api/groups") })
            QCOMPARE(curl(bearer(kAdminToken) << collector.url() + path).status, 404);
        const Answer health = curl({ collector.url() + QStringLiteral("healthz") });
        QCOMPARE(health.status, 200);
        QCOMPARE(health.text, QStringLiteral("ok"));
    }

    QTemporaryDir files;
    const QString tokenFile = writeFile(files, QStringLiteral("token"), kAdminToken + '\n');
    QVERIFY(QFile::setPermissions(tokenFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QProcess refused;
    refused.start(QStringLiteral(ZB_COLLECTOR_PATH),
        { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
            files.filePath(QStringLiteral("data")), QStringLiteral("--admin-token-file"), tokenFile });
    QVERIFY(refused.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(refused.readAllStandardError().contains("Refusing the admin token file " + tokenFile.toUtf8()));

    QVERIFY(QFile::setPermissions(tokenFile, QFile::ReadOwner | QFile::WriteOwner));
    Collector collector;
    QVERIFY(collector.start({ QStringLiteral("--admin-token-file"), tokenFile }));
    QCOMPARE(curl(bearer(kAdminToken) << collector.url()).status, 200);
}

void TestReportCollector::browserShowsGroupsAndHostileTextAsText()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    Collector collector;
    QVERIFY(collector.start({}, kAdminToken));
    QVERIFY(!upload(collector.url(), QStringLiteral("first"), kCrashInParser).isEmpty());
    QVERIFY(!upload(collector.url(), QStringLiteral("second"), kCrashInParserOtherBuild).isEmpty());
    const QString hostile
        = QStringLiteral("<script>document.title = 'ran'; document.body.id = 'ran'</script><b>bold</b> %1");
    const QString report = upload(collector.url(), hostile, kAbortInSave);
    QVERIFY(!report.isEmpty());

    const QString groups = renderedPage(chromium, collector.url(), QString());
    QVERIFY2(groups.contains(QLatin1String("<title>Crash groups</title>")), qPrintable(groups));
    static const QRegularExpression rows(
        QStringLiteral(R"(<td class="count">(\d+)</td><td><code><a href="/groups/[0-9a-f]+">([^<]+)</a>)"));
    QMap<QString, qint64> shown;
    for (const QRegularExpressionMatch &row : rows.globalMatch(groups))
        shown.insert(row.captured(2), row.captured(1).toLongLong());
    const QMap<QString, qint64> expected { { kParserSignature, 2 }, { kSaveSignature, 1 } };
    QCOMPARE(shown, expected);

    for (const QString &path : { QStringLiteral("groups/") + groupIdOf(collector.url(), kSaveSignature),
             QStringLiteral("reports/") + report }) {
        const QString page = renderedPage(chromium, collector.url(), path);
        QVERIFY2(page.contains(hostile.toHtmlEscaped()), qPrintable(page));
        QVERIFY2(!page.contains(QLatin1String("<script")), qPrintable(page));
        QVERIFY2(
            page.contains(QLatin1String("<body>")) && !page.contains(QLatin1String("<title>ran")), qPrintable(page));
    }
}

void TestReportCollector::collectorsShareOnePostgreSqlStore()
{
    PostgreSqlServer server;
    const QString problem = server.start();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const QStringList database { QStringLiteral("--database"), server.url() };
    Collector first;
    Collector second;
    QVERIFY2(first.start(database, kAdminToken), first.output().constData());
    QVERIFY2(second.start(database, kAdminToken), second.output().constData());
    QVERIFY(first.output().contains("Storing reports in PostgreSQL database " + server.url().toUtf8()));

    const QString fromFirst = upload(first.url(), QStringLiteral("to the first"), kAbortInSave);
    QVERIFY(!fromFirst.isEmpty());
    QCOMPARE(
        apiObject(second.url(), QStringLiteral("api/reports/") + fromFirst)[QStringLiteral("userNotes")].toString(),
        QStringLiteral("to the first"));

    constexpr int kUploadsToEach = 12;
    const auto toFirst = startUploads(first.url(), kUploadsToEach, kCrashInParser);
    const auto toSecond = startUploads(second.url(), kUploadsToEach, kCrashInParserOtherBuild);
    QVERIFY(allThanked(toFirst));
    QVERIFY(allThanked(toSecond));

    const QMap<QString, qint64> expected { { kParserSignature, 2 * kUploadsToEach }, { kSaveSignature, 1 } };
    QCOMPARE(groupCounts(first.url()), expected);
    QCOMPARE(groupCounts(second.url()), expected);
    QCOMPARE(first.exportedReports(database).size(), 2 * kUploadsToEach + 1);
    QCOMPARE(curl({ second.url() + QStringLiteral("healthz") }).status, 200);

    // A password in the address would show in every local user's process list.
    QProcess refused;
    refused.start(QStringLiteral(ZB_COLLECTOR_PATH),
        { QStringLiteral("--database"), QStringLiteral("postgresql://zb:hunter2@127.0.0.1:5432/postgres") });
    QVERIFY(refused.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(refused.exitCode(), 1);
    const QByteArray errors = refused.readAllStandardError();
    QVERIFY2(errors.contains("Refusing the password in the database address"), errors.constData());
    QVERIFY(!errors.contains("hunter2"));
}

QTEST_GUILESS_MAIN(TestReportCollector)
#include "tst_reportcollector.moc"
