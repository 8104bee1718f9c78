#include "ZBRESTCall.h"

#include <QTest>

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

// The fault rule of a completion and the inspection operations of a call.
class tst_ZBRESTCall : public QObject
{
    Q_OBJECT

private:
    static QUrl serverURL() { return QUrl(QStringLiteral("http://user:secret@127.0.0.1:9/rpc?x=1")); }

    // Ends the transfer through the request's own completion, as the
    // transport does once it has read the status and the body.
    static void complete(ZBRESTCall &call, qint64 status, const QByteArray &body)
    {
        call.setResponseStatusCode(status);
        call.setResponseBody(body);
        call.didFinishReading(false);
    }

private Q_SLOTS:
    void freshCall()
    {
        ZBRESTCall call(serverURL());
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
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fault");
        QTest::addColumn<std::optional<QString>>("faultString");

        const std::optional<QString> none;
        const QByteArray text = "Gr\xC3\xBC\xC3\x9F"
                                "e";
        const QString decoded = QStringLiteral("Grüße");
        QTest::newRow("200") << qint64(200) << text << false << none;
        QTest::newRow("201") << qint64(201) << text << false << none;
        QTest::newRow("204") << qint64(204) << QByteArray("") << false << none;
        QTest::newRow("299") << qint64(299) << text << false << none;
        QTest::newRow("199") << qint64(199) << text << true << std::optional(decoded);
        QTest::newRow("300") << qint64(300) << text << true << std::optional(decoded);
        QTest::newRow("404") << qint64(404) << text << true << std::optional(decoded);
        QTest::newRow("500 with body") << qint64(500) << text << true << std::optional(decoded);
        QTest::newRow("500 empty body") << qint64(500) << QByteArray("") << true << std::optional(QString());
        QTest::newRow("404 not UTF-8") << qint64(404) << QByteArray("\xC3(\xFF") << true << none;
        QTest::newRow("404 cut-off UTF-8") << qint64(404) << QByteArray("ab\xC3") << true << none;
        QTest::newRow("no response") << qint64(-1) << QByteArray("") << true << std::optional(QString());
    }

    void faultRule()
    {
        QFETCH(qint64, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, fault);
        QFETCH(std::optional<QString>, faultString);

        FaultRecorder target;
        ZBRESTCall call(serverURL());
        call.setTarget(&target);
        complete(call, status, body);

        QCOMPARE(target.calls, 1);
        QCOMPARE(target.faultAtCall, fault);
        QCOMPARE(call.isFault(), fault);
        QCOMPARE(call.succeeded(), !fault);
        QCOMPARE(call.faultCode(), fault ? status : 0);
        QCOMPARE(call.faultString(), faultString);
        if (faultString)
            QCOMPARE(call.faultString()->isEmpty(), body.isEmpty());
        QCOMPARE(call.returnedObject().has_value(), call.stringForLoggingResponseContent().has_value());
    }

    void callerFaultStringIsKept()
    {
        ZBRESTCall call(serverURL());
        call.setFaultString(QStringLiteral("set by the caller"));
        complete(call, 500, "server text");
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
        ZBRESTCall call(serverURL());
        call.setPostData(bytes);
        complete(call, 200, bytes);
        QCOMPARE(call.stringForLoggingRequestContent(), text);
        QCOMPARE(call.stringForLoggingResponseContent(), text);
        QCOMPARE(call.returnedObject(), text);
    }
};

QTEST_GUILESS_MAIN(tst_ZBRESTCall)
#include "tst_zbrestcall.moc"
