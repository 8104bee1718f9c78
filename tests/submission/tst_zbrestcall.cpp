#include "ZBRESTCall.h"
#include "ZBTestHTTPServer.h"

#include <QTcpServer>
#include <QTest>

namespace {

constexpr int kCompletionDeadlineMs = 10000;

} // namespace

// Records what the call looked like when its callback ran.
class FaultRecorder : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    bool faultAtCall = false;

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request)
    {
        ++calls;
        faultAtCall = static_cast<ZBRESTCall *>(request)->isFault();
    }
};

// The fault rule of a completion and the inspection operations of a call,
// against a scripted server on loopback.
class tst_ZBRESTCall : public QObject
{
    Q_OBJECT

private:
    static QUrl deadURL()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(probe.serverPort()));
    }

    static bool sendAndWait(ZBRESTCall &call, FaultRecorder &target)
    {
        call.sendRequest(&target, QByteArrayLiteral("downloadCallback"));
        return QTest::qWaitFor([&] { return target.calls > 0; }, kCompletionDeadlineMs);
    }

private Q_SLOTS:
    void freshCall()
    {
        ZBRESTCall call(QUrl(QStringLiteral("http://user:secret@127.0.0.1:9/rpc?x=1")));
        QCOMPARE(call.methodName(), QStringLiteral("GET"));
        QCOMPARE(call.stringForRequestHeaderName(QStringLiteral("Content-Type")), QStringLiteral("application/xml"));
        QCOMPARE(call.rpcCallTargetURLString(), QStringLiteral("http://user@127.0.0.1:9/rpc?x=1"));
        QVERIFY(!call.isFault());
        QCOMPARE(call.faultCode(), 0);
        QCOMPARE(call.faultString(), std::nullopt);
        // No fault recorded yet.
        QVERIFY(call.succeeded());
        QVERIFY(!call.isDownloadError() && !call.isNoDataError() && !call.isParseError() && !call.isTimeoutError());
        QVERIFY(call.parseErrorTitle().isNull() && call.parseErrorMessage().isNull());
    }

    void faultRule_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fault");
        QTest::addColumn<std::optional<QString>>("faultString");

        const std::optional<QString> none;
        const QByteArray text = "Gr\xC3\xBC\xC3\x9F"
                                "e";
        const QString decoded = QStringLiteral("Grüße");
        QTest::newRow("200") << 200 << text << false << none;
        QTest::newRow("201") << 201 << text << false << none;
        QTest::newRow("204") << 204 << QByteArray() << false << none;
        QTest::newRow("299") << 299 << text << false << none;
        QTest::newRow("300") << 300 << text << true << std::optional(decoded);
        QTest::newRow("404") << 404 << text << true << std::optional(decoded);
        QTest::newRow("500 with body") << 500 << text << true << std::optional(decoded);
        QTest::newRow("500 empty body") << 500 << QByteArray() << true << std::optional(QString());
        QTest::newRow("404 not UTF-8") << 404 << QByteArray("\xC3(\xFF") << true << none;
        QTest::newRow("404 cut-off UTF-8") << 404 << QByteArray("ab\xC3") << true << none;
    }

    void faultRule()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, fault);
        QFETCH(std::optional<QString>, faultString);

        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(status, body));
        FaultRecorder target;
        ZBRESTCall call(server.url(QStringLiteral("/rpc")));
        QVERIFY(sendAndWait(call, target));

        QCOMPARE(call.responseStatusCode(), status);
        QCOMPARE(target.calls, 1);
        QCOMPARE(target.faultAtCall, fault);
        QCOMPARE(call.isFault(), fault);
        QCOMPARE(call.succeeded(), !fault);
        QCOMPARE(call.faultCode(), fault ? status : 0);
        QCOMPARE(call.faultString(), faultString);
        QCOMPARE(call.returnedObject().has_value(), !body.endsWith("\xFF") && !body.endsWith("\xC3"));
    }

    // Without an answer the status stays -1: a fault with the (empty) body
    // received so far as its text. A time-out is no timeout error of a call.
    void noAnswer_data()
    {
        QTest::addColumn<bool>("timeOut");
        QTest::newRow("dead port") << false;
        QTest::newRow("time-out") << true;
    }

    void noAnswer()
    {
        QFETCH(bool, timeOut);
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply().endWith(ZBTestReply::Ending::Hold));
        ZBRESTCall call(timeOut ? server.url(QStringLiteral("/rpc")) : deadURL());
        call.setTimeoutAfterSeconds(0.3);
        FaultRecorder target;
        QVERIFY(sendAndWait(call, target));
        QCOMPARE(target.calls, 1);
        QVERIFY(call.isFault());
        QCOMPARE(call.faultCode(), -1);
        QCOMPARE(call.faultString(), QString());
        QCOMPARE(call.timedOut(), timeOut);
        QVERIFY(!call.isTimeoutError());
    }

    void callerFaultStringIsKept()
    {
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(500, "server text"));
        ZBRESTCall call(server.url(QStringLiteral("/rpc")));
        call.setFaultString(QStringLiteral("set by the caller"));
        FaultRecorder target;
        QVERIFY(sendAndWait(call, target));
        QVERIFY(call.isFault());
        QCOMPARE(call.faultCode(), 500);
        QCOMPARE(call.faultString(), QStringLiteral("set by the caller"));
    }

    void loggingTexts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("UTF-8") << QByteArray("k=\xC3\xA9") << std::optional(QStringLiteral("k=é"));
        QTest::newRow("not UTF-8") << QByteArray("k=\xE9") << std::optional<QString>();
    }

    void loggingTexts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, text);
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(200, bytes));
        ZBRESTCall call(server.url(QStringLiteral("/rpc")));
        call.setHTTPMethod(QStringLiteral("PUT"));
        call.setPostData(bytes);
        FaultRecorder target;
        QVERIFY(sendAndWait(call, target));
        QCOMPARE(server.requests().constFirst().body, bytes);
        QCOMPARE(call.stringForLoggingRequestContent(), text);
        QCOMPARE(call.stringForLoggingResponseContent(), text);
        QCOMPARE(call.returnedObject(), text);
    }
};

QTEST_GUILESS_MAIN(tst_ZBRESTCall)
#include "tst_zbrestcall.moc"
