/*
 * Tests ZBHTTPCrashSubmitter. A submitter turns the string values of its QVariantMap into one
 * multipart/form-data POST and reports a single verdict to a delegate's zbHTTPCrashSubmitter slot.
 * Two servers are used. MultipartSink runs a real multipart parser in a child process and checks
 * field contents and status handling. ZBTestHTTPServer captures the raw request to check the exact
 * bytes, headers and request count. Every verdict arrives asynchronously, so each test spins the
 * event loop through waitForVerdict. cleanup then flushes deferred deletions left by the previous
 * test.
 */
#include "MultipartSink.h"
#include "ZBHTTPCrashSubmitter.h"
#include "ZBHTTPRequest.h"
#include "ZBTestHTTPServer.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTest>

namespace {

// Ten seconds for a verdict to arrive before a test gives up.
constexpr int kVerdictDeadlineMs = 10000;

// The submitter must use exactly this boundary; rawBody compares both the Content-Type header and
// the body against it.
QByteArray boundary()
{
    return QByteArrayLiteral("----HarrowmintFormSubmissionBoundaryukkkkk99913444+-dsxxxparty+time+excellent!yzf");
}

// Umlauts, an emoji, CRLF and quotes test that each field travels byte-for-byte as UTF-8.
QVariantMap crashInformation()
{
    return QVariantMap {
        { QStringLiteral("userNotes"), QStringLiteral("Es stürzte beim Öffnen ab \U0001F4A5 — naïve café") },
        { QStringLiteral("crashLog"), QStringLiteral("Process: Host [4242]\nSignal: SIGSEGV\n0 libc.so.6 0x7f00\n") },
        { QStringLiteral("consoleLog"), QStringLiteral("12:00:01 Host[4242]: opening \"file\"\r\n") },
        { QStringLiteral("userEmail"), QStringLiteral("jörg@example.org") },
    };
}

} // namespace

// A delegate as the application controller is one: it records every verdict
// and what the submitter held at that moment.
class VerdictRecorder : public QObject
{
    Q_OBJECT
public:
    // Counting calls, not just flagging them, lets tests prove the verdict comes exactly once.
    int calls = 0;
    bool success = false;
    // Copied inside the callback, so it is still readable after the submitter is deleted.
    std::optional<QString> responseText;
    // When set, the slot deletes the submitter inside its own callback, as delegateLifetimes
    // requires.
    bool dropSubmitter = false;

public Q_SLOTS:
    // The submitter reaches its delegate through this slot; SilentDelegate lacks it and so
    // receives nothing.
    void zbHTTPCrashSubmitter(ZBHTTPCrashSubmitter *submitter, bool succeeded)
    {
        ++calls;
        success = succeeded;
        // Read before any delete below, which would invalidate submitter.
        responseText = submitter->serverResponseText();
        if (dropSubmitter)
            delete submitter;
    }
};

// A delegate that does not offer the operation.
class SilentDelegate : public QObject
{
    Q_OBJECT
};

// One upload per submitter, read back by a real multipart parser, and the
// verdict for each kind of answer.
class tst_ZBHTTPCrashSubmitter : public QObject
{
    Q_OBJECT

private:
    static bool waitForVerdict(const VerdictRecorder &delegate)
    {
        // Spins the event loop until the first verdict arrives or the deadline passes.
        return QTest::qWaitFor([&] { return delegate.calls > 0; }, kVerdictDeadlineMs);
    }

private Q_SLOTS:
    void cleanup()
    {
        // Requests that were let go inside a callback go on the next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The four text fields arrive intact, one part each; values of other
    // kinds are left out.
    void fieldsReachTheServer()
    {
        MultipartSink sink;
        QVERIFY(sink.isListening());
        QVariantMap information = crashInformation();
        // An int and a date are not strings, so they must not become parts, as the names check
        // below shows.
        information.insert(QStringLiteral("attempts"), 3);
        information.insert(QStringLiteral("sentAt"), QDateTime::currentDateTimeUtc());

        VerdictRecorder delegate;
        ZBHTTPCrashSubmitter submitter(sink.url(200, QStringLiteral("Danke für Ihren Bericht")), information);
        submitter.submitCrashNotifyingDelegate(&delegate);
        // Submitting never gives the verdict synchronously.
        QCOMPARE(delegate.calls, 0);
        QVERIFY(waitForVerdict(delegate));

        const std::optional<QJsonObject> report = sink.nextReport();
        QVERIFY(report);
        QCOMPARE(report->value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QVERIFY(report->value(QStringLiteral("multipart")).toBool());
        // QVariantMap keeps its keys sorted, so the parts arrive in alphabetical order.
        QCOMPARE(MultipartSink::names(*report),
            QStringList({ QStringLiteral("consoleLog"), QStringLiteral("crashLog"), QStringLiteral("userEmail"),
                QStringLiteral("userNotes") }));
        const QMap<QString, QByteArray> received = MultipartSink::contents(*report);
        const QVariantMap sent = crashInformation();
        for (auto field = sent.cbegin(); field != sent.cend(); ++field)
            QCOMPARE(QString::fromUtf8(received.value(field.key())), field.value().toString());

        QCOMPARE(delegate.calls, 1);
        QVERIFY(delegate.success);
        QCOMPARE(delegate.responseText, QStringLiteral("Danke für Ihren Bericht"));
        // The response text stays on the submitter after the verdict has been given.
        QCOMPARE(submitter.serverResponseText(), QStringLiteral("Danke für Ihren Bericht"));
    }

    void verdict_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("reply");
        QTest::addColumn<bool>("success");
        QTest::addColumn<std::optional<QString>>("responseText");

        const std::optional<QString> thanks = QStringLiteral("Thank you, report 17 filed.");
        const std::optional<QString> empty = QString();
        // Only status 200 counts as success; 201 and 204 fail even though they are 2xx.
        QTest::newRow("200 with text") << 200 << thanks << true << thanks;
        // With no body, the response text is still present, as an empty string.
        QTest::newRow("200 without body") << 200 << std::optional<QString>() << true << empty;
        QTest::newRow("201") << 201 << thanks << false << thanks;
        QTest::newRow("204") << 204 << std::optional<QString>() << false << empty;
        QTest::newRow("500 with text") << 500 << std::optional<QString>(QStringLiteral("database down")) << false
                                       << std::optional<QString>(QStringLiteral("database down"));
    }

    void verdict()
    {
        QFETCH(int, status);
        QFETCH(std::optional<QString>, reply);
        QFETCH(bool, success);
        QFETCH(std::optional<QString>, responseText);

        MultipartSink sink;
        QVERIFY(sink.isListening());
        VerdictRecorder delegate;
        ZBHTTPCrashSubmitter submitter(sink.url(status, reply), crashInformation());
        submitter.submitCrashNotifyingDelegate(&delegate);
        QVERIFY(waitForVerdict(delegate));
        // Confirms the request reached the sink, whatever the status was.
        QVERIFY(sink.nextReport());
        QCOMPARE(delegate.calls, 1);
        QCOMPARE(delegate.success, success);
        QCOMPARE(delegate.responseText, responseText);
    }

    // No server answers: the verdict is a failure all the same, told once.
    void unreachableServer_data()
    {
        QTest::addColumn<QUrl>("url");
        // A URL with no host fails before any connection is made.
        QTest::newRow("no host") << QUrl(QStringLiteral("http:///report"));
        // The system hands out a free port and the server closes it at once, so nothing should be
        // listening there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 deadPort = probe.serverPort();
        probe.close();
        QTest::newRow("dead port") << QUrl(QStringLiteral("http://127.0.0.1:%1/report").arg(deadPort));
    }

    void unreachableServer()
    {
        QFETCH(QUrl, url);
        VerdictRecorder delegate;
        ZBHTTPCrashSubmitter submitter(url, crashInformation());
        submitter.submitCrashNotifyingDelegate(&delegate);
        QVERIFY(waitForVerdict(delegate));
        // The extra wait gives any duplicate verdict time to arrive before the single call is
        // counted.
        QTest::qWait(50);
        QCOMPARE(delegate.calls, 1);
        QVERIFY(!delegate.success);
        // Even without a server, the response text is present and empty, not absent.
        QCOMPARE(delegate.responseText, QString());
    }

    // The body on the wire: one section per text field in the dictionary's
    // order, then the closing delimiter once; nothing but that for no fields.
    void rawBody_data()
    {
        QTest::addColumn<QVariantMap>("information");
        QTest::addColumn<QByteArray>("body");
        // With no fields, the body is just the closing delimiter, with no leading section.
        QTest::newRow("empty") << QVariantMap() << "--" + boundary() + "--\r\n";
        // pid is an int and is dropped; empty userNotes still gets a section with empty content;
        // crashLog comes first by key order.
        QTest::newRow("two fields") << QVariantMap { { QStringLiteral("userNotes"), QString() },
            { QStringLiteral("crashLog"), QStringLiteral("abc") }, { QStringLiteral("pid"), 4242 } }
                                    << "--" + boundary()
                + "\r\nContent-Disposition: form-data; name=\"crashLog\"\r\n\r\nabc\r\n" + "--" + boundary()
                + "\r\nContent-Disposition: form-data; name=\"userNotes\"\r\n\r\n\r\n" + "--" + boundary() + "--\r\n";
    }

    void rawBody()
    {
        QFETCH(QVariantMap, information);
        QFETCH(QByteArray, body);

        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(200, "ok"));
        VerdictRecorder delegate;
        ZBHTTPCrashSubmitter submitter(server.url(QStringLiteral("/report")), information);
        submitter.submitCrashNotifyingDelegate(&delegate);
        QVERIFY(waitForVerdict(delegate));
        QCOMPARE(server.requests().size(), 1);
        const ZBTestReceivedRequest &request = server.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Content-Type"), "multipart/form-data; boundary=" + boundary());
        // Content-Length must match the exact byte length of the expected body.
        QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
        QCOMPARE(request.body, body);
    }

    // One upload per submitter: a second submit sends nothing and only
    // changes who is told.
    void secondSubmitOnlyReplacesDelegate()
    {
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(200, "ok"));
        VerdictRecorder first;
        VerdictRecorder second;
        ZBHTTPCrashSubmitter submitter(server.url(QStringLiteral("/report")), crashInformation());
        submitter.submitCrashNotifyingDelegate(&first);
        // A second submit before the verdict only redirects it, so first is never told.
        submitter.submitCrashNotifyingDelegate(&second);
        QVERIFY(waitForVerdict(second));
        // After the verdict, submitting again must send nothing; the 200 ms wait gives a stray
        // request time to show up.
        submitter.submitCrashNotifyingDelegate(&first);
        QTest::qWait(200);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(first.calls, 0);
        QCOMPARE(second.calls, 1);
    }

    // A delegate that lacks the operation, or has gone, is not called; one
    // that drops the submitter from its verdict (as the application does)
    // leaves nothing dangling.
    void delegateLifetimes()
    {
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(200, "ok"));

        SilentDelegate silent;
        ZBHTTPCrashSubmitter quiet(server.url(QStringLiteral("/a")), crashInformation());
        // This delegate lacks the slot, so the submitter must still finish without calling
        // anything.
        quiet.submitCrashNotifyingDelegate(&silent);

        auto vanished = std::make_unique<VerdictRecorder>();
        ZBHTTPCrashSubmitter orphan(server.url(QStringLiteral("/b")), crashInformation());
        orphan.submitCrashNotifyingDelegate(vanished.get());
        // The delegate is destroyed before its verdict arrives, so the submitter must notice it
        // has gone and not call it.
        vanished.reset();

        VerdictRecorder dropping;
        dropping.dropSubmitter = true;
        // Heap-allocated because dropping deletes it inside the callback; cleanup then flushes
        // that deferred deletion.
        auto *owned = new ZBHTTPCrashSubmitter(server.url(QStringLiteral("/c")), crashInformation());
        owned->submitCrashNotifyingDelegate(&dropping);

        QVERIFY(waitForVerdict(dropping));
        QVERIFY(server.waitForRequests(3));
        QTest::qWait(100);
        QCOMPARE(dropping.calls, 1);
        QVERIFY(dropping.success);
        // Both submitters finished and kept a response text even though no delegate heard of it.
        QVERIFY(quiet.serverResponseText());
        QVERIFY(orphan.serverResponseText());
    }
};

QTEST_GUILESS_MAIN(tst_ZBHTTPCrashSubmitter)
#include "tst_zbhttpcrashsubmitter.moc"
