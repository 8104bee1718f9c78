#include "RecordingTarget.h"
#include "ZBHTTPCookieStorage.h"
#include "ZBHTTPRequest.h"
#include "ZBTestHTTPServer.h"
#include "ZBUserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// The request message as it goes on the wire, the failures that stop it from
// being built, and the response side: status code, header fields and cookies.
class TestZBHTTPRequestMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void wireBytes_data();
    void wireBytes();
    void requestErrors_data();
    void requestErrors();
    void cookiesSent();
    void responseParsing();
    void responseCookiesStored();
    void realServerReadsTheMessage_data();
    void realServerReadsTheMessage();

private:
    QTemporaryDir m_home;
    QProcess m_server;
    quint16 m_serverPort = 0;
};

namespace {

const QUrl serverlessURL(QStringLiteral("http://127.0.0.1:9/path?q=1"));

// Sends the request and waits for its completion.
bool sendAndWait(ZBHTTPRequest &request)
{
    QSignalSpy completed(&request, &ZBHTTPRequest::completed);
    request.sendRequest();
    return completed.wait(10000);
}

void useHTTP10(bool enabled)
{
    ZBUserDefaults::setArguments(enabled ? QStringList { QStringLiteral("reporter"),
                                     QStringLiteral("-requestHTTPVersion1-0"), QStringLiteral("YES") }
                                         : QStringList());
}

QByteArray exchange(quint16 port, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(bytes);
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

} // namespace

void TestZBHTTPRequestMessage::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
    m_server.start(QStringLiteral("python3"), { QStringLiteral(ECHO_SERVER_SCRIPT) });
    QVERIFY(m_server.waitForStarted());
    QVERIFY(m_server.waitForReadyRead(10000));
    m_serverPort = quint16(m_server.readLine().trimmed().toUInt());
    QVERIFY(m_serverPort > 0);
}

void TestZBHTTPRequestMessage::init()
{
    useHTTP10(false);
    ZBHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
}

void TestZBHTTPRequestMessage::cleanupTestCase()
{
    m_server.closeWriteChannel();
    QVERIFY(m_server.waitForFinished(10000));
}

void TestZBHTTPRequestMessage::wireBytes_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("method");
    QTest::addColumn<ZBHTTPRequest::HeaderMap>("headers");
    QTest::addColumn<QByteArray>("postData");
    QTest::addColumn<bool>("http10");
    QTest::addColumn<QByteArray>("expected");

    using Headers = ZBHTTPRequest::HeaderMap;
    QTest::newRow("GET has Content-Length 0")
        << serverlessURL << QStringLiteral("GET") << Headers() << QByteArray() << false
        << QByteArray("GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nAccept-Encoding: gzip\r\n"
                      "User-Agent: PostCourier\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("HTTP/1.0 from the user default")
        << serverlessURL << QStringLiteral("GET") << Headers() << QByteArray() << true
        << QByteArray("GET /path?q=1 HTTP/1.0\r\nHost: 127.0.0.1:9\r\nAccept-Encoding: gzip\r\n"
                      "User-Agent: PostCourier\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("host without port, body counted in bytes")
        << QUrl(QStringLiteral("http://reports.invalid/")) << QStringLiteral("POST") << Headers()
        << QByteArray("\xc3\xa9t\xc3\xa9") << false
        << QByteArray("POST / HTTP/1.1\r\nHost: reports.invalid\r\nAccept-Encoding: gzip\r\n"
                      "User-Agent: PostCourier\r\nContent-Length: 5\r\n\r\n\xc3\xa9t\xc3\xa9");
    QTest::newRow("IPv6 host") << QUrl(QStringLiteral("http://[::1]:8081/")) << QStringLiteral("GET") << Headers()
                               << QByteArray() << false
                               << QByteArray("GET / HTTP/1.1\r\nHost: [::1]:8081\r\nAccept-Encoding: gzip\r\n"
                                             "User-Agent: PostCourier\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("caller fields: some win, some lose")
        << serverlessURL << QStringLiteral("POST")
        << Headers { { QStringLiteral("Accept-Encoding"), QStringLiteral("identity") },
               { QStringLiteral("Content-Length"), QStringLiteral("99") },
               { QStringLiteral("User-Agent"), QStringLiteral("Caller/1") },
               { QStringLiteral("Host"), QStringLiteral("reports.example") },
               { QStringLiteral("X-Custom"), QStringLiteral("v") } }
        << QByteArray("abc") << false
        << QByteArray("POST /path?q=1 HTTP/1.1\r\nHost: reports.example\r\nAccept-Encoding: identity\r\n"
                      "Content-Length: 3\r\nUser-Agent: PostCourier\r\nX-Custom: v\r\n\r\nabc");
    QTest::newRow("Basic credentials from the URL")
        << QUrl(QStringLiteral("http://Aladdin:open%20sesame@127.0.0.1:9/")) << QStringLiteral("GET") << Headers()
        << QByteArray() << false
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:9\r\nAccept-Encoding: gzip\r\nUser-Agent: PostCourier\r\n"
                      "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("caller's Authorization suppresses Basic credentials")
        << QUrl(QStringLiteral("http://Aladdin:open%20sesame@127.0.0.1:9/")) << QStringLiteral("GET")
        << Headers { { QStringLiteral("Authorization"), QStringLiteral("Bearer t0k3n") } } << QByteArray() << false
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:9\r\nAccept-Encoding: gzip\r\n"
                      "Authorization: Bearer t0k3n\r\nUser-Agent: PostCourier\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("empty password sends no credentials")
        << QUrl(QStringLiteral("http://Aladdin:@127.0.0.1:9/")) << QStringLiteral("GET") << Headers() << QByteArray()
        << false
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:9\r\nAccept-Encoding: gzip\r\n"
                      "User-Agent: PostCourier\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("field with a line break is left out")
        << serverlessURL << QStringLiteral("GET")
        << Headers { { QStringLiteral("X-Note"), QStringLiteral("a\r\nX-Injected: 1") } } << QByteArray() << false
        << QByteArray("GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nAccept-Encoding: gzip\r\n"
                      "User-Agent: PostCourier\r\nContent-Length: 0\r\n\r\n");
}

void TestZBHTTPRequestMessage::wireBytes()
{
    QFETCH(QUrl, url);
    QFETCH(QString, method);
    QFETCH(ZBHTTPRequest::HeaderMap, headers);
    QFETCH(QByteArray, postData);
    QFETCH(bool, http10);
    QFETCH(QByteArray, expected);

    useHTTP10(http10);
    ZBHTTPRequest request(url);
    request.setHTTPMethod(method);
    request.addRequestHeaders(headers);
    request.setPostData(postData);
    request.createRequest();
    QVERIFY(!request.requestErrorDidOccur());
    QVERIFY(request.requestMessage());
    QCOMPARE(request.requestMessage()->serialized(), expected);
    // The request's own User-Agent stays in its table after sending.
    QCOMPARE(request.stringForRequestHeaderName(QStringLiteral("User-Agent")), QStringLiteral("PostCourier"));
}

void TestZBHTTPRequestMessage::requestErrors_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("method");
    QTest::addColumn<qint64>("code");
    QTest::newRow("no URL") << QUrl() << QStringLiteral("GET") << qint64(ZBHTTPRequest::RequestErrorNoHost);
    QTest::newRow("no authority") << QUrl(QStringLiteral("http:/path")) << QStringLiteral("GET")
                                  << qint64(ZBHTTPRequest::RequestErrorNoHost);
    QTest::newRow("mail address") << QUrl(QStringLiteral("mailto:someone@example.invalid")) << QStringLiteral("GET")
                                  << qint64(ZBHTTPRequest::RequestErrorNoHost);
    QTest::newRow("method that is no token") << serverlessURL << QStringLiteral("GET / HTTP/1.1\r\nX: y\r\n\r\nGET")
                                             << qint64(ZBHTTPRequest::RequestErrorCreatingRequest);
}

void TestZBHTTPRequestMessage::requestErrors()
{
    QFETCH(QUrl, url);
    QFETCH(QString, method);
    QFETCH(qint64, code);

    RecordingTarget target;
    ZBHTTPRequest request(url, &target);
    request.setHTTPMethod(method);
    request.createRequest();
    QVERIFY(!request.requestMessage());
    QVERIFY(request.requestErrorDidOccur());
    QCOMPARE(request.errorCode(), code);
    QCOMPARE(request.status(), ZBHTTPStatusFailed);
    QCOMPARE(target.calls, 1);
    QVERIFY(!request.succeeded());
}

void TestZBHTTPRequestMessage::cookiesSent()
{
    const QUrl url(QStringLiteral("http://127.0.0.1:9/upload"));
    ZBHTTPRequest withoutCookies(url);
    withoutCookies.setRequestHeaderValue(QStringLiteral("caller=1"), QStringLiteral("Cookie"));
    withoutCookies.createRequest();
    QCOMPARE(withoutCookies.requestMessage()->headerField("Cookie"), QByteArray("caller=1"));

    ZBHTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesFromUrl(
        QNetworkCookie::parseCookies("a=1\nb=two words"), url);
    ZBHTTPRequest withCookies(url);
    withCookies.setRequestHeaderValue(QStringLiteral("caller=1"), QStringLiteral("Cookie"));
    withCookies.createRequest();
    QCOMPARE(withCookies.requestMessage()->headerField("Cookie"), QByteArray("a=1; b=two words"));

    ZBHTTPRequest private_(url);
    private_.setUsesSharedCookieStorage(false);
    private_.createRequest();
    QVERIFY(!private_.requestMessage()->headerField("Cookie"));

    ZBHTTPRequest otherHost(QUrl(QStringLiteral("http://127.0.0.2:9/upload")));
    otherHost.createRequest();
    QVERIFY(!otherHost.requestMessage()->headerField("Cookie"));
}

void TestZBHTTPRequestMessage::responseParsing()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(201, {}, "Content-Encoding: gzip\r\nX-A: \xe9\r\n"));
    ZBHTTPRequest request(server.url());
    QVERIFY(!request.responseMessage());
    QVERIFY(!request.responseHeaders());
    QCOMPARE(request.responseStatusCode(), -1);

    QVERIFY(sendAndWait(request));
    QCOMPARE(request.responseStatusCode(), 201);
    QCOMPARE(request.stringForResponseHeaderNamed(QStringLiteral("content-encoding")), QStringLiteral("gzip"));
    QVERIFY(request.stringForResponseHeaderNamed(QStringLiteral("X-Missing")).isNull());
    const std::optional<ZBHTTPRequest::HeaderMap> headers = request.responseHeaders();
    QVERIFY(headers);
    QCOMPARE(headers->value(QStringLiteral("X-A")), QStringLiteral("\u00e9"));
    QCOMPARE(headers->value(QStringLiteral("Content-Encoding")), QStringLiteral("gzip"));

    // After a stream error the header that had arrived is no longer offered.
    server.enqueue(ZBTestReply()
                       .then(ZBTestReply::headerBytes(200, "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\npart"))
                       .endWith(ZBTestReply::Ending::Close));
    ZBHTTPRequest cutOff(server.url());
    QVERIFY(sendAndWait(cutOff));
    QVERIFY(cutOff.errorDomain() != 0);
    QVERIFY(cutOff.stringForResponseHeaderNamed(QStringLiteral("Content-Encoding")).isNull());
}

void TestZBHTTPRequestMessage::responseCookiesStored()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(
        ZBTestReply::answer(200, {}, "Set-Cookie: session=s1; Path=/\r\nSet-Cookie: =\r\nSet-Cookie: lang=en\r\n"));
    const QUrl url = server.url(QStringLiteral("/form"));
    ZBHTTPRequest ignoring(url);
    ignoring.setUsesSharedCookieStorage(false);
    QVERIFY(sendAndWait(ignoring));
    QCOMPARE(ignoring.responseStatusCode(), 200);
    QVERIFY(ZBHTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForUrl(url).isEmpty());

    ZBHTTPRequest storing(url);
    QVERIFY(sendAndWait(storing));
    ZBHTTPRequest next(url);
    next.createRequest();
    QCOMPARE(next.requestMessage()->headerField("Cookie"), QByteArray("session=s1; lang=en"));
}

void TestZBHTTPRequestMessage::realServerReadsTheMessage_data()
{
    QTest::addColumn<bool>("http10");
    QTest::newRow("HTTP/1.1") << false;
    QTest::newRow("HTTP/1.0") << true;
}

void TestZBHTTPRequestMessage::realServerReadsTheMessage()
{
    QFETCH(bool, http10);
    useHTTP10(http10);
    const QUrl url(QStringLiteral("http://reporter:pa%C3%9F@127.0.0.1:%1/submit/r%C3%A9port?id=7").arg(m_serverPort));
    ZBHTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesFromUrl(QNetworkCookie::parseCookies("k=v"), url);
    ZBHTTPRequest request(url);
    request.setHTTPMethod(QStringLiteral("POST"));
    request.setContentType(QStringLiteral("text/plain; charset=utf-8"));
    request.setPostDataFromString(QStringLiteral("line one\r\n\u00fcml\u00e4ut\n"));
    request.createRequest();

    const QByteArray reply = exchange(m_serverPort, request.requestMessage()->serialized());
    const qsizetype bodyStart = reply.indexOf("\r\n\r\n");
    QVERIFY2(reply.startsWith("HTTP/1.0 200") && bodyStart > 0, reply.constData());
    const QJsonObject seen = QJsonDocument::fromJson(reply.mid(bodyStart + 4)).object();
    QCOMPARE(seen.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(seen.value(QLatin1String("target")).toString(), QStringLiteral("/submit/r%C3%A9port?id=7"));
    QCOMPARE(seen.value(QLatin1String("version")).toString(),
        http10 ? QStringLiteral("HTTP/1.0") : QStringLiteral("HTTP/1.1"));
    QMap<QString, QString> headers;
    for (const QJsonValue &field : seen.value(QLatin1String("headers")).toArray())
        headers.insert(field.toArray().at(0).toString(), field.toArray().at(1).toString());
    const QMap<QString, QString> expected {
        { QStringLiteral("Host"), QStringLiteral("127.0.0.1:%1").arg(m_serverPort) },
        { QStringLiteral("Accept-Encoding"), QStringLiteral("gzip") },
        { QStringLiteral("Content-Type"), QStringLiteral("text/plain; charset=utf-8") },
        { QStringLiteral("User-Agent"), QStringLiteral("PostCourier") },
        { QStringLiteral("Authorization"),
            QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("reporter:pa\xc3\x9f").toBase64()) },
        { QStringLiteral("Content-Length"), QStringLiteral("19") },
        { QStringLiteral("Cookie"), QStringLiteral("k=v") },
    };
    QCOMPARE(headers, expected);
    QCOMPARE(QByteArray::fromBase64(seen.value(QLatin1String("body")).toString().toLatin1()),
        QByteArray("line one\r\n\xc3\xbcml\xc3\xa4ut\n"));
}

QTEST_GUILESS_MAIN(TestZBHTTPRequestMessage)
#include "tst_zbhttprequestmessage.moc"
