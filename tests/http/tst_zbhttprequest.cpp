#include "RecordingTarget.h"
#include "StderrCapture.h"
#include "ZBHTTPRequest.h"
#include "ZBTestHTTPServer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The request object: its initial state, accessors, outcome and callback.
class TestZBHTTPRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newRequestHasItsDefaults();
    void urlCredentialsBecomeBasicCredentials();
    void defaultUserAgentAppliesToLaterRequests();
    void requestWithUnusableStringLogsAndFails();
    void postDataFromStringIsCompleteUTF8();
    void requestHeaders();
    void responseAsString_data();
    void responseAsString();
    void urlEncodedParameters();
    void descriptionOfUnsentRequest();

private:
    // The request after the test server's answer has reached it; null when
    // it did not.
    const ZBHTTPRequest *answered(const ZBTestReply &reply);

    std::unique_ptr<ZBTestHTTPServer> mServer;
    std::unique_ptr<ZBHTTPRequest> mAnswered;
};

void TestZBHTTPRequest::newRequestHasItsDefaults()
{
    const ZBHTTPRequest request;
    QCOMPARE(request.httpMethod(), QStringLiteral("GET"));
    QCOMPARE(request.timeoutAfterSeconds(), 90.0);
    QCOMPARE(request.responseStatusCode(), -1);
    QCOMPARE(request.status(), ZBHTTPStatusNotStarted);
    QCOMPARE(request.retriedRequestCount(), 0);
    QVERIFY(request.followsRedirects());
    QVERIFY(request.usesSharedCookieStorage());
    QVERIFY(request.requestHeaders().isEmpty());
    QVERIFY(request.responseBody().isEmpty());
    QVERIFY(!request.responseBody().isNull());
    QVERIFY(request.postData().isNull());
    QCOMPARE(request.callback(), QByteArray("downloadCallback"));
    QCOMPARE(request.userAgent(), QStringLiteral("PostCourier"));
    QVERIFY(request.url().isEmpty());
    QVERIFY(!request.target());
    QVERIFY(!request.authenticationDelegate());
    QVERIFY(!request.requestErrorDidOccur());
    QCOMPARE(request.errorDomain(), 0);
    QCOMPARE(request.errorCode(), 0);
    QVERIFY(!request.timedOut());
    QVERIFY(!request.canceled());
    QVERIFY(!request.clientContext().isValid());
    QVERIFY(!request.succeeded());

    RecordingTarget target;
    RecordingTarget delegate;
    ZBHTTPRequest withTarget(QUrl(QStringLiteral("http://127.0.0.1/")), &target);
    QCOMPARE(withTarget.target(), &target);
    QCOMPARE(withTarget.authenticationDelegate(), &target);
    withTarget.setAuthenticationDelegate(&delegate);
    QCOMPARE(withTarget.authenticationDelegate(), &delegate);
}

void TestZBHTTPRequest::urlCredentialsBecomeBasicCredentials()
{
    const QUrl url(QStringLiteral("http://user:p%40ss%3A@127.0.0.1/"));
    const std::unique_ptr<ZBHTTPRequest> request = ZBHTTPRequest::requestWithURL(url);
    QCOMPARE(request->usernameForBasicHTTPAuth(), QStringLiteral("user"));
    QCOMPARE(request->passwordForBasicHTTPAuth(), QStringLiteral("p@ss:"));

    request->setUsernameForBasicHTTPAuth(QStringLiteral("changed"));
    request->setURL(url);
    QCOMPARE(request->usernameForBasicHTTPAuth(), QStringLiteral("changed"));

    request->setURL(QUrl(QStringLiteral("http://127.0.0.1/other")));
    QCOMPARE(request->usernameForBasicHTTPAuth(), QStringLiteral("changed"));
    QCOMPARE(request->passwordForBasicHTTPAuth(), QStringLiteral("p@ss:"));

    request->setURL(QUrl(QStringLiteral("http://only@127.0.0.1/")));
    QCOMPARE(request->usernameForBasicHTTPAuth(), QStringLiteral("only"));
    QCOMPARE(request->passwordForBasicHTTPAuth(), QStringLiteral("p@ss:"));
}

void TestZBHTTPRequest::defaultUserAgentAppliesToLaterRequests()
{
    const ZBHTTPRequest before;
    ZBHTTPRequest::setDefaultUserAgent(QStringLiteral("Reporter/2"));
    const ZBHTTPRequest after;
    ZBHTTPRequest::setDefaultUserAgent(QStringLiteral("PostCourier"));
    QCOMPARE(before.userAgent(), QStringLiteral("PostCourier"));
    QCOMPARE(after.userAgent(), QStringLiteral("Reporter/2"));
}

void TestZBHTTPRequest::requestWithUnusableStringLogsAndFails()
{
    StderrCapture capture;
    QVERIFY(!ZBHTTPRequest::requestWithURLString(QString()));
    QVERIFY(!ZBHTTPRequest::requestWithURLString(QStringLiteral("http://[::1")));
    const QString log = capture.text();
    QVERIFY2(log.contains(QLatin1String("ZBHTTPRequest - Couldn't make URL from string: \n")), qPrintable(log));
    QVERIFY2(
        log.contains(QLatin1String("ZBHTTPRequest - Couldn't make URL from string: http://[::1\n")), qPrintable(log));

    const std::unique_ptr<ZBHTTPRequest> request
        = ZBHTTPRequest::requestWithURLString(QStringLiteral("http://127.0.0.1/a b/\u00fc"));
    QVERIFY(request);
    QCOMPARE(request->url().toEncoded(), QByteArray("http://127.0.0.1/a%20b/%C3%BC"));
}

void TestZBHTTPRequest::postDataFromStringIsCompleteUTF8()
{
    ZBHTTPRequest request;
    const QString text = QStringLiteral("Gr\u00fc\u00dfe \U0001F600");
    request.setPostDataFromString(text);
    QCOMPARE(request.postData(),
        QByteArray("Gr\xc3\xbc\xc3\x9f"
                   "e \xf0\x9f\x98\x80"));
    QVERIFY(request.postData().size() > text.size());
}

void TestZBHTTPRequest::requestHeaders()
{
    ZBHTTPRequest request;
    request.setRequestHeaderValue(QStringLiteral("1"), QStringLiteral("X-One"));
    const ZBHTTPRequest::HeaderMap snapshot = request.requestHeaders();
    request.setContentType(QStringLiteral("text/plain"));
    request.setRequestHeaderValue(QStringLiteral("2"), QStringLiteral("X-One"));
    request.setRequestHeaderValue(QString(), QStringLiteral("X-One"));
    request.setRequestHeaderValue(QStringLiteral("v"), QString());
    request.addRequestHeaders(
        { { QStringLiteral("X-One"), QStringLiteral("3") }, { QStringLiteral("x-one"), QStringLiteral("lower") } });

    QCOMPARE(snapshot, ZBHTTPRequest::HeaderMap({ { QStringLiteral("X-One"), QStringLiteral("1") } }));
    QCOMPARE(request.requestHeaders(),
        ZBHTTPRequest::HeaderMap({ { QStringLiteral("Content-Type"), QStringLiteral("text/plain") },
            { QStringLiteral("X-One"), QStringLiteral("3") }, { QStringLiteral("x-one"), QStringLiteral("lower") } }));
    QCOMPARE(request.stringForRequestHeaderName(QStringLiteral("content-type")), QString());
    QCOMPARE(request.stringForRequestHeaderName(QStringLiteral("Content-Type")), QStringLiteral("text/plain"));
}

void TestZBHTTPRequest::responseAsString_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << true << QStringLiteral("caf\u00e9");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << false << QString();
    QTest::newRow("cut-off sequence") << QByteArray("caf\xc3") << false << QString();
}

void TestZBHTTPRequest::responseAsString()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    const ZBHTTPRequest *request = answered(ZBTestReply::answer(200, body));
    QVERIFY(request);
    const std::optional<QString> result = request->responseAsString();
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, text);
    QCOMPARE(request->responseData(), body);
}

void TestZBHTTPRequest::urlEncodedParameters()
{
    ZBHTTPRequest request(QUrl(QStringLiteral("http://127.0.0.1/?a=1&b=x+y%21&flag&a=3")));
    const QMap<QString, QString> expected { { QStringLiteral("a"), QStringLiteral("3") },
        { QStringLiteral("b"), QStringLiteral("x y!") }, { QStringLiteral("flag"), QString() } };
    QCOMPARE(request.keyValueDictionaryFromRequestParameters(), expected);
    const ZBHTTPRequest *answer = answered(ZBTestReply::answer(200, "a=1&b=x+y%21&flag&a=3"));
    QVERIFY(answer);
    QCOMPARE(answer->responseAsDictionaryFromURLEncodedParameters(), expected);
}

const ZBHTTPRequest *TestZBHTTPRequest::answered(const ZBTestReply &reply)
{
    mServer = std::make_unique<ZBTestHTTPServer>();
    if (!mServer->listen())
        return nullptr;
    mServer->enqueue(reply);
    mAnswered = std::make_unique<ZBHTTPRequest>(mServer->url());
    QSignalSpy completed(mAnswered.get(), &ZBHTTPRequest::completed);
    mAnswered->sendRequest();
    return completed.wait(10000) ? mAnswered.get() : nullptr;
}

void TestZBHTTPRequest::descriptionOfUnsentRequest()
{
    ZBHTTPRequest request(QUrl(QStringLiteral("http://user:secret@127.0.0.1:9/upload")));
    request.setHTTPMethod(QStringLiteral("POST"));
    request.setRequestHeaderValue(QStringLiteral("Basic c2VjcmV0"), QStringLiteral("Authorization"));
    request.setPostData("AB");
    const QString description = request.description();
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\[0x[0-9a-f]+\] HTTP POST for URL http://user@127\.0\.0\.1:9/upload, implemented by CFStream <Not Allocated>\n)"
        R"(Request Headers: \{\n    "Authorization" = "<hidden>";\n\}\n)"
        R"(Request Data: NSData 2 bytes:\n41 42 +\| AB\n)"
        R"(Response Code: -1\nResponse Headers: \(null\)\nResponse Data: NSData 0 bytes:\n$)"));
    QVERIFY2(pattern.match(description).hasMatch(), qPrintable(description));
    QVERIFY(!description.contains(QLatin1String("secret")));
    QVERIFY(!description.contains(QLatin1String("c2VjcmV0")));
}

QTEST_GUILESS_MAIN(TestZBHTTPRequest)
#include "tst_zbhttprequest.moc"
