#include "CrashReporterAppDelegate.h"
#include "CrashReporterController.h"
#include "StderrCapture.h"
#include "ZBOutboxCommands.h"
#include "ZBOutboxCourier.h"
#include "ZBReportOutbox.h"
#include "ZBSystemNotice.h"
#include "ZBTestHTTPServer.h"
#include "ZBUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;
const QString kCompany = QStringLiteral("Acme");
const QString kKeepWritingArgument = QStringLiteral("--keep-writing-reports");
constexpr qsizetype kKilledWriterBodySize = 8 * 1024 * 1024;

ZBCrashInformation crashInformation()
{
    return ZBCrashInformation {
        { QStringLiteral("userNotes"), QStringLiteral("It crashed while saving — 💥 naïve") },
        { QStringLiteral("crashLog"), QStringLiteral("Process: Editor [4242]\nSignal: SIGSEGV\n0 libc.so.6 0x7f00\n") },
        { QStringLiteral("consoleLog"), QStringLiteral("12:00:01 Editor[4242]: saving \"file\"\r\n") },
        { QStringLiteral("userEmail"), QStringLiteral("jo@example.org") },
    };
}

// A clock the test moves by hand.
struct TestClock
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    ZBReportOutbox::Clock function()
    {
        return [this] { return now; };
    }
};

QByteArray bodyOf(const ZBReportOutbox &outbox, const ZBReportOutbox::Report &report)
{
    QFile file(outbox.reportPath(report.id));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(report.bodyOffset))
        return {};
    return file.readAll();
}

ZBReportOutbox::NewReport newReport(const QUrl &url, bool refused = false, qsizetype bodySize = 16)
{
    ZBReportOutbox::NewReport report;
    report.postURL = url;
    report.company = kCompany;
    report.contentType = QStringLiteral("multipart/form-data; boundary=b");
    report.body = QByteArray(bodySize, 'x');
    report.refused = refused;
    return report;
}

// The notice process as the reporter starts it: here it writes what it was
// handed to the file the test names, instead of showing it.
int recordNotice()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    QSaveFile record(qEnvironmentVariable("ZB_NOTICE_RECORD"));
    return record.open(QIODevice::WriteOnly) && record.write(input.readAll()) >= 0 && record.commit() ? 0 : 1;
}

// A reporter busy keeping large reports, to be killed at any moment.
int keepWritingReports(const QString &folder)
{
    ZBReportOutbox outbox(folder, ZBReportOutbox::systemClock, { 3, qint64(1) << 40 });
    for (int count = 0;; ++count) {
        QString error;
        ZBReportOutbox::NewReport report = newReport(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        report.body = QByteArray(kKilledWriterBodySize, char('a' + count % 26));
        if (!outbox.store(report, &error))
            return 1;
    }
}

} // namespace

// The application as the entry builds it, watching a real process.
struct Reporter
{
    explicit Reporter(const QUrl &postURL)
    {
        mHost.start(QStringLiteral("/bin/sleep"), { QStringLiteral("300") });
        mHost.waitForStarted();
        ZBUserDefaults::setArguments({ QStringLiteral("crash-reporter"), QStringLiteral("-pidToWatch"),
            QString::number(mHost.processId()), QStringLiteral("-company"), kCompany, QStringLiteral("-serverPostURL"),
            postURL.toString(QUrl::FullyEncoded) });
        delegate.reportController = &window;
        delegate.awakeFromNib();
        delegate.applicationDidFinishLaunching();
    }
    ~Reporter()
    {
        mHost.kill();
        mHost.waitForFinished();
    }

    QProcess mHost;
    CrashReporterController window;
    CrashReporterAppDelegate delegate { *qApp };
};

// The outbox of reports the server did not take: kept whole with the user
// told, delivered later by a reporter's courier with its back-off, bounded,
// and never half written.
class tst_ZBReportOutbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        mRoot = std::make_unique<QTemporaryDir>();
        qputenv("ZB_USER_LIBRARY_DIR", mRoot->filePath(QStringLiteral("user")).toUtf8());
        qputenv("ZB_LOCAL_LIBRARY_DIR", mRoot->filePath(QStringLiteral("local")).toUtf8());
        qputenv("XDG_CONFIG_HOME", mRoot->filePath(QStringLiteral("config")).toUtf8());
        qputenv("ZB_NOTICE_RECORD", mRoot->filePath(QStringLiteral("notice.json")).toUtf8());
    }
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void sendThatFailsIsKeptAndTheUserIsTold_data();
    void sendThatFailsIsKeptAndTheUserIsTold();
    void backOffUntilExpiry();
    void boundRemovesRefusedAndExpiredFirst();
    void boundOfFiftyReports();
    void killedWhileWritingLeavesNoFileOrAWholeOne();
    void foregroundSendsEveryReportNotRefused();
    void outboxInUseIsLeftToTheOtherReporter();

private:
    std::optional<QJsonObject> waitForNotice() const
    {
        const QString path = mRoot->filePath(QStringLiteral("notice.json"));
        if (!QTest::qWaitFor([&] { return QFile::exists(path); }, kDeadlineMs))
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static void runPass(ZBOutboxCourier &courier)
    {
        QSignalSpy finished(&courier, &ZBOutboxCourier::passFinished);
        courier.start();
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kDeadlineMs));
    }

    std::unique_ptr<QTemporaryDir> mRoot;
};

void tst_ZBReportOutbox::sendThatFailsIsKeptAndTheUserIsTold_data()
{
    QTest::addColumn<int>("status"); // 0: nobody listens on the port
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");

    const QString later
        = QStringLiteral("The crash report could not be sent now. It has been kept and will be sent later.");
    QTest::newRow("connection refused") << 0 << QString() << QStringLiteral("waiting") << later;
    QTest::newRow("503") << 503 << QStringLiteral("Busy, come back later") << QStringLiteral("waiting") << later;
    QTest::newRow("413") << 413 << QStringLiteral("The crash log is too large.") << QStringLiteral("refused")
                         << QStringLiteral("The server refused the crash report. It has been kept in %1 and will not "
                                           "be sent again.\n\nThe crash log is too large.");
}

void tst_ZBReportOutbox::sendThatFailsIsKeptAndTheUserIsTold()
{
    QFETCH(int, status);
    QFETCH(QString, reply);
    QFETCH(QString, state);
    QFETCH(QString, message);

    const quint16 port = ZBTestHTTPServer::refusingURL().port();
    ZBTestHTTPServer server;
    if (status != 0) {
        QVERIFY(server.listen(port));
        server.enqueue(ZBTestReply::answer(status, reply.toUtf8()));
    }
    QUrl url(QStringLiteral("http://reporter:secret@127.0.0.1/report?app=editor"));
    url.setPort(port);

    const QDateTime sent = QDateTime::currentDateTimeUtc();
    StderrCapture log;
    {
        Reporter reporter(url);
        reporter.delegate.userDidSubmitCrashReport(crashInformation());
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Could not send crash report to Acme")) == 1, kDeadlineMs);
    }

    // The user is told, by the notice process, under the reply's title.
    const ZBReportOutbox outbox;
    const std::optional<QJsonObject> notice = waitForNotice();
    QVERIFY(notice);
    QCOMPARE(notice->value(QStringLiteral("header")).toString(), QStringLiteral("Important Message From Acme"));
    QCOMPARE(
        notice->value(QStringLiteral("message")).toString(), message.replace(QStringLiteral("%1"), outbox.folder()));

    // The whole report is kept, owner-only, without the password.
    const QStringList ids = outbox.reportIds();
    QCOMPARE(ids.size(), 1);
    const std::optional<ZBReportOutbox::Report> report = outbox.report(ids.first());
    QVERIFY(report);
    QCOMPARE(ZBReportOutbox::stateName(report->state), state);
    QCOMPARE(report->company, kCompany);
    QCOMPARE(report->postURL.toString(), QStringLiteral("http://reporter@127.0.0.1:%1/report?app=editor").arg(port));
    QVERIFY(report->keptAt >= sent.addMSecs(-1000) && report->keptAt <= QDateTime::currentDateTimeUtc());
    QCOMPARE(report->attempts, 1);
    QVERIFY(report->contentType.startsWith(QLatin1String("multipart/form-data; boundary=")));
    QFile file(outbox.reportPath(report->id));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("secret"));
    QCOMPARE(file.permissions()
            & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::Permissions());
    QCOMPARE(QFileInfo(outbox.folder()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
        QFileDevice::Permissions());
    const QByteArray body = bodyOf(outbox, *report);
    const QByteArray boundary = report->contentType.section(QLatin1Char('='), 1).toUtf8();
    const ZBCrashInformation fields = crashInformation();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        const QByteArray section = "--" + boundary + "\r\nContent-Disposition: form-data; name=\""
            + field.key().toUtf8() + "\"\r\n\r\n" + field.value().toUtf8() + "\r\n";
        QVERIFY2(body.contains(section), qPrintable(field.key()));
    }
    if (status != 0)
        QCOMPARE(server.requests().first().body, body);

    // A later reporter's courier: not before the back-off, then exactly once,
    // the same body; a refused report is never sent again.
    TestClock clock;
    clock.now = report->keptAt.addSecs(59);
    if (status == 0)
        QVERIFY(server.listen(port));
    server.enqueue(ZBTestReply::answer(200, QByteArrayLiteral("Thanks")));
    const qsizetype before = server.requests().size();
    ZBOutboxCourier courier(ZBReportOutbox(outbox.folder(), clock.function()), ZBOutboxCourier::Mode::Background);
    runPass(courier);
    QCOMPARE(server.requests().size(), before);
    clock.now = report->keptAt.addDays(1);
    runPass(courier);
    runPass(courier);
    if (state == QLatin1String("refused")) {
        QCOMPARE(server.requests().size(), before);
        QCOMPARE(outbox.reportIds(), ids);
        return;
    }
    QCOMPARE(server.requests().size(), before + 1);
    QCOMPARE(server.requests().last().body, body);
    QCOMPARE(server.requests().last().header("Content-Type"), report->contentType.toUtf8());
    QCOMPARE(log.count(QStringLiteral("Delivered the unsent crash report %1 to").arg(report->id)), 1);
    QVERIFY(outbox.reportIds().isEmpty());
    QVERIFY(!QFile::exists(outbox.reportPath(report->id)));
}

// Each attempt waits twice as long as the one before; the tenth attempt, or
// the first after seven days, is the last and the report is kept as expired.
void tst_ZBReportOutbox::backOffUntilExpiry()
{
    const int retries = ZBReportOutbox::maximumAttempts - 1;
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(503));
    TestClock clock;
    ZBReportOutbox outbox(ZBReportOutbox::defaultFolder(), clock.function());
    QString error;
    const std::optional<QString> id = outbox.store(newReport(server.url(QStringLiteral("/report"))), &error);
    QVERIFY2(id, qPrintable(error));

    ZBOutboxCourier courier(outbox, ZBOutboxCourier::Mode::Background);
    QDateTime due = clock.now.addSecs(60);
    for (int retry = 1; retry <= retries; ++retry) {
        clock.now = due.addMSecs(-1);
        runPass(courier);
        QCOMPARE(server.requests().size(), retry - 1);
        // The courier comes back by itself when the report is due.
        QCOMPARE(courier.nextPassAt(), due);
        clock.now = due;
        runPass(courier);
        QCOMPARE(server.requests().size(), retry);
        const std::optional<ZBReportOutbox::Report> report = outbox.report(*id);
        QVERIFY(report);
        QCOMPARE(report->attempts, retry + 1);
        if (retry == retries)
            break;
        QCOMPARE(report->state, ZBReportOutbox::State::Waiting);
        QCOMPARE(report->lastResult, QStringLiteral("status 503"));
        const qint64 delay = 60LL << retry;
        QCOMPARE(due.secsTo(report->nextAttempt), delay);
        due = report->nextAttempt;
    }
    const std::optional<ZBReportOutbox::Report> expired = outbox.report(*id);
    QVERIFY(expired);
    QCOMPARE(expired->state, ZBReportOutbox::State::Expired);
    QVERIFY(!courier.nextPassAt().isValid());
    clock.now = clock.now.addDays(30);
    runPass(courier);
    QCOMPARE(server.requests().size(), retries);
    QVERIFY(ZBOutboxCommands::listUnsent(outbox).first().startsWith(*id + QStringLiteral(" expired ")));

    // Seven days after it was kept, the first attempt is the last.
    const std::optional<QString> old = outbox.store(newReport(server.url(QStringLiteral("/report"))), &error);
    clock.now = clock.now.addDays(7);
    runPass(courier);
    QCOMPARE(server.requests().size(), retries + 1);
    QCOMPARE(outbox.report(*old)->state, ZBReportOutbox::State::Expired);
    QCOMPARE(outbox.report(*old)->attempts, 2);

    // At most once a day, however many attempts.
    QCOMPARE(ZBReportOutbox::retryDelayAfterAttempts(11), 61440s);
    QCOMPARE(ZBReportOutbox::retryDelayAfterAttempts(12), 86400s);
    QCOMPARE(ZBReportOutbox::retryDelayAfterAttempts(1000), 86400s);
}

// Over the bound, refused and expired reports go first, then the oldest
// waiting ones; the report just kept stays.
void tst_ZBReportOutbox::boundRemovesRefusedAndExpiredFirst()
{
    TestClock clock;
    const QUrl url(QStringLiteral("http://127.0.0.1:9/report"));
    ZBReportOutbox byCount(ZBReportOutbox::defaultFolder(), clock.function(), { 3, qint64(1) << 30 });
    QStringList ids;
    for (const bool refused : { false, true, false, false, false }) {
        clock.now = clock.now.addMSecs(10);
        QString error;
        const std::optional<QString> id = byCount.store(newReport(url, refused), &error);
        QVERIFY2(id, qPrintable(error));
        ids += *id;
    }
    // The refused second went before the waiting first, then the first.
    QCOMPARE(byCount.reportIds(), ids.mid(2));

    // A byte bound counts whole files; each of these is over 1000 bytes.
    for (const QString &id : ids.mid(2))
        QVERIFY(byCount.remove(id));
    ZBReportOutbox byBytes(ZBReportOutbox::defaultFolder(), clock.function(), { 50, 2500 });
    ids.clear();
    for (int count = 0; count < 3; ++count) {
        clock.now = clock.now.addMSecs(10);
        QString error;
        ids += byBytes.store(newReport(url, false, 1000), &error).value_or(QString());
    }
    QCOMPARE(byBytes.reportIds(), ids.mid(1));
    // A report larger than the bound alone is still kept: it is the user's.
    QString error;
    clock.now = clock.now.addMSecs(10);
    const std::optional<QString> large = byBytes.store(newReport(url, false, 5000), &error);
    QCOMPARE(byBytes.reportIds(), QStringList { *large });
}

void tst_ZBReportOutbox::boundOfFiftyReports()
{
    TestClock clock;
    ZBReportOutbox outbox(ZBReportOutbox::defaultFolder(), clock.function());
    QStringList ids;
    for (int count = 0; count < 51; ++count) {
        clock.now = clock.now.addMSecs(10);
        QString error;
        ids += outbox.store(newReport(QUrl(QStringLiteral("http://127.0.0.1:9/"))), &error).value_or(QString());
    }
    QCOMPARE(outbox.reportIds(), ids.mid(1));
}

// A reporter killed while it writes leaves whole reports only: the one it was
// writing is either not there at all or complete.
void tst_ZBReportOutbox::killedWhileWritingLeavesNoFileOrAWholeOne()
{
    const QString folder = ZBReportOutbox::defaultFolder();
    const auto reportsKept = [&] { return ZBReportOutbox(folder).reportIds().size(); };
    // Fixed moments, then moments after a first report was whole, so that a
    // slow machine kills writers in the middle of a later one too.
    struct Moment
    {
        bool afterFirstReport;
        int killAfterMs;
    };
    for (const Moment moment : { Moment { false, 5 }, Moment { false, 40 }, Moment { false, 120 },
             Moment { false, 300 }, Moment { true, 0 }, Moment { true, 7 }, Moment { true, 30 } }) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), { kKeepWritingArgument, folder });
        QVERIFY(writer.waitForStarted());
        if (moment.afterFirstReport)
            QVERIFY(QTest::qWaitFor([&] { return reportsKept() > 0; }, kDeadlineMs));
        QTest::qWait(moment.killAfterMs);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        const ZBReportOutbox outbox(folder);
        for (const QString &id : outbox.reportIds()) {
            const std::optional<ZBReportOutbox::Report> report = outbox.report(id);
            QVERIFY2(report, qPrintable(id));
            QCOMPARE(report->bodySize, kKilledWriterBodySize);
            const QByteArray body = bodyOf(outbox, *report);
            QCOMPARE(body.size(), kKilledWriterBodySize);
            QCOMPARE(body.count(body.at(0)), kKilledWriterBodySize);
        }
    }
    QVERIFY(reportsKept() > 0);
}

// --send-unsent: every report that was not refused, due or not, expired too;
// one line each.
void tst_ZBReportOutbox::foregroundSendsEveryReportNotRefused()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.setResponder([](const ZBTestReceivedRequest &request, int) {
        return ZBTestReply::answer(request.body.startsWith("x") ? 200 : 503);
    });
    TestClock clock;
    ZBReportOutbox outbox(ZBReportOutbox::defaultFolder(), clock.function());
    const QUrl url = server.url(QStringLiteral("/report"));
    QString error;
    const QString delivered = outbox.store(newReport(url), &error).value_or(QString());
    clock.now = clock.now.addMSecs(10);
    const QString refused = outbox.store(newReport(url, true), &error).value_or(QString());
    clock.now = clock.now.addMSecs(10);
    ZBReportOutbox::NewReport failing = newReport(url);
    failing.body = QByteArrayLiteral("busy");
    const QString waiting = outbox.store(failing, &error).value_or(QString());

    QStringList lines;
    const int status = ZBOutboxCommands::sendUnsent(outbox, [&](const QString &line) { lines += line; });
    QCOMPARE(status, 1);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(delivered + QStringLiteral(" delivered url=") + url.toString()),
        qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(refused + QStringLiteral(" refused ")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith(waiting + QStringLiteral(" waiting ")), qPrintable(lines.at(2)));
    QVERIFY(lines.at(2).contains(QLatin1String("status 503")));
    QCOMPARE(outbox.reportIds(), (QStringList { refused, waiting }));
    QCOMPARE(outbox.report(waiting)->attempts, 2);
}

// Two reporters never send the same report at once: while another one holds
// the outbox, a background pass sends nothing and comes back after a minute.
void tst_ZBReportOutbox::outboxInUseIsLeftToTheOtherReporter()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200));
    TestClock clock;
    ZBReportOutbox outbox(ZBReportOutbox::defaultFolder(), clock.function());
    QString error;
    const std::optional<QString> id = outbox.store(newReport(server.url(QStringLiteral("/report"))), &error);
    QVERIFY2(id, qPrintable(error));
    clock.now = clock.now.addSecs(120);

    ZBOutboxCourier courier(outbox, ZBOutboxCourier::Mode::Background);
    {
        QLockFile otherReporter(outbox.folder() + QStringLiteral("/.lock"));
        QVERIFY(otherReporter.tryLock(0));
        runPass(courier);
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(courier.nextPassAt(), clock.now.addSecs(60));
    }
    runPass(courier);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(outbox.reportIds().isEmpty());
}

int main(int argc, char *argv[])
{
    if (ZBSystemNotice::isNoticeMode(argc, argv))
        return recordNotice();
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == kKeepWritingArgument) {
        QCoreApplication application(argc, argv);
        return keepWritingReports(QString::fromLocal8Bit(argv[2]));
    }
    QApplication application(argc, argv);
    tst_ZBReportOutbox test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zbreportoutbox.moc"
