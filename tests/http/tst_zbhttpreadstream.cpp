#include "ZBHTTPReadStream.h"
#include "ZBTestHTTPServer.h"
#include "ZBTestSquidProxy.h"
#include "ZBTestTLSServer.h"

#include <QTest>

Q_DECLARE_METATYPE(ZBCurlFailureDetails)

namespace {

constexpr int kTransferDeadlineMs = 10000;

// What a client saw of one stream, read as the request will read it.
struct Outcome
{
    QByteArray body;
    QStringList events;
    qsizetype largestRead = 0;
    bool ended = false;
    bool failed = false;
    ZBStreamFailure error;
    std::optional<ZBHTTPMessage> header;
};

Outcome runToCompletion(ZBHTTPReadStream &stream)
{
    Outcome outcome;
    QObject::connect(&stream, &ZBHTTPReadStream::hasBytesAvailable, &stream, [&] {
        char buffer[2 * ZBHTTPReadStream::kMaxReadSize];
        const qsizetype count = stream.read(buffer, sizeof buffer);
        outcome.largestRead = std::max(outcome.largestRead, count);
        outcome.body.append(buffer, count);
        if (outcome.events.isEmpty() || outcome.events.constLast() != QLatin1String("bytes"))
            outcome.events.append(QStringLiteral("bytes"));
    });
    QObject::connect(&stream, &ZBHTTPReadStream::endEncountered, &stream, [&] {
        outcome.ended = true;
        outcome.events.append(QStringLiteral("end"));
    });
    QObject::connect(&stream, &ZBHTTPReadStream::errorOccurred, &stream, [&] {
        outcome.failed = true;
        outcome.events.append(QStringLiteral("error"));
    });
    if (!stream.open())
        return outcome;
    if (!QTest::qWaitFor([&] { return outcome.ended || outcome.failed; }, kTransferDeadlineMs))
        outcome.events.append(QStringLiteral("deadline passed"));
    outcome.error = stream.error();
    outcome.header = stream.responseHeader();
    return outcome;
}

ZBHTTPMessage messageFor(const QUrl &url, const QByteArray &method = "GET", const QByteArray &body = {},
    const QByteArray &version = ZBHTTPMessage::http11)
{
    // In the order the request builds it: curl writes Host right after the request line.
    ZBHTTPMessage message = *ZBHTTPMessage::request(method, url, version);
    message.setHeaderField("Host", url.host().toUtf8() + ':' + QByteArray::number(url.port()));
    message.setHeaderField("User-Agent", "PostCourier");
    message.setHeaderField("Accept-Encoding", "gzip");
    message.setBody(body);
    message.setHeaderField("Content-Length", QByteArray::number(body.size()));
    return message;
}

QNetworkProxy httpProxy(quint16 port)
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port);
}

} // namespace

class TestZBHTTPReadStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wireBytesAreOurMessage_data();
    void wireBytesAreOurMessage();
    void proxyGetsAbsoluteTargetAndItsCredentialsOnly();
    void environmentProxySettingsNeverApply();
    void bodyArrivesInBoundedReadsOneEventAtATime_data();
    void bodyArrivesInBoundedReadsOneEventAtATime();
    void finalHeaderSkipsInterimAnswers();
    void redirectsAreFollowedOnlyWhenAsked_data();
    void redirectsAreFollowedOnlyWhenAsked();
    void failuresCarryDomainAndCode_data();
    void failuresCarryDomainAndCode();
    void untrustedCertificateFailsInSSLDomain();
    void curlFailuresThatLoopbackCannotStageMapToDomains_data();
    void curlFailuresThatLoopbackCannotStageMapToDomains();
    void closedStreamDeliversNothing();
    void squidDemandsAndAcceptsProxyCredentials();
    void squidRefusingTheTunnelIsAnAnswer();
};

void TestZBHTTPReadStream::wireBytesAreOurMessage_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("pathWithCredentials");
    QTest::newRow("GET, empty body, Content-Length 0")
        << QByteArray("GET") << ZBHTTPMessage::http11 << QByteArray() << QStringLiteral("/plain?q=1");
    QTest::newRow("POST with a body over curl's Expect threshold")
        << QByteArray("POST") << ZBHTTPMessage::http11 << QByteArray(5000, 'x') << QStringLiteral("/form");
    QTest::newRow("POST without body") << QByteArray("POST") << ZBHTTPMessage::http11 << QByteArray()
                                       << QStringLiteral("/form");
    QTest::newRow("HTTP/1.0") << QByteArray("GET") << ZBHTTPMessage::http10 << QByteArray() << QStringLiteral("/old");
    QTest::newRow("PUT") << QByteArray("PUT") << ZBHTTPMessage::http11 << QByteArray("data") << QStringLiteral("/put");
    QTest::newRow("URL with user and password, no Authorization in the message")
        << QByteArray("GET") << ZBHTTPMessage::http11 << QByteArray() << QStringLiteral("user:secret@");
}

void TestZBHTTPReadStream::wireBytesAreOurMessage()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, body);
    QFETCH(QString, pathWithCredentials);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    QUrl url = server.url(pathWithCredentials.endsWith(QLatin1Char('@')) ? QStringLiteral("/") : pathWithCredentials);
    if (pathWithCredentials.endsWith(QLatin1Char('@')))
        url.setUserInfo(pathWithCredentials.chopped(1));

    ZBHTTPMessage message = messageFor(url, method, body, version);
    if (method != "GET")
        message.setHeaderField("Content-Type", "text/plain; charset=utf-8");
    message.setHeaderField("Cookie", "a=1; b=2");

    ZBHTTPReadStream stream(message);
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.ended);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().constFirst().raw, message.serialized());
}

void TestZBHTTPReadStream::proxyGetsAbsoluteTargetAndItsCredentialsOnly()
{
    // The scripted server stands in for a proxy, so the bytes a proxy receives can be compared.
    ZBTestHTTPServer proxy;
    QVERIFY(proxy.listen());
    const QUrl url(QStringLiteral("http://origin.invalid:8080/path?x=1"));
    ZBHTTPMessage message = messageFor(url);
    message.addBasicAuthentication(QStringLiteral("proxyuser"), QStringLiteral("proxypass"), true);

    ZBHTTPReadStream stream(message);
    stream.setProxy(httpProxy(proxy.port()));
    QVERIFY(runToCompletion(stream).ended);
    QCOMPARE(proxy.requests().size(), 1);
    const ZBTestReceivedRequest &received = proxy.requests().constFirst();
    QCOMPARE(received.target, QByteArray("http://origin.invalid:8080/path?x=1"));
    const QByteArray header = message.serializedHeader();
    QCOMPARE(received.raw, "GET http://origin.invalid:8080/path?x=1" + header.mid(header.indexOf(" HTTP/1.1")));
}

void TestZBHTTPReadStream::environmentProxySettingsNeverApply()
{
    ZBTestHTTPServer server;
    ZBTestHTTPServer environmentProxy;
    QVERIFY(server.listen());
    QVERIFY(environmentProxy.listen());
    const QByteArray proxyAddress = "http://127.0.0.1:" + QByteArray::number(environmentProxy.port());
    qputenv("http_proxy", proxyAddress);
    qputenv("HTTP_PROXY", proxyAddress);
    qputenv("no_proxy", "127.0.0.1,origin.invalid");
    const auto restore = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        qunsetenv("no_proxy");
    });

    ZBHTTPReadStream direct(messageFor(server.url()));
    QVERIFY(runToCompletion(direct).ended);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(environmentProxy.requests().size(), 0);

    // A proxy given explicitly is used even for a host that no_proxy lists.
    ZBTestHTTPServer givenProxy;
    QVERIFY(givenProxy.listen());
    ZBHTTPReadStream proxied(messageFor(QUrl(QStringLiteral("http://origin.invalid/"))));
    proxied.setProxy(httpProxy(givenProxy.port()));
    QVERIFY(runToCompletion(proxied).ended);
    QCOMPARE(givenProxy.requests().size(), 1);
    QCOMPARE(environmentProxy.requests().size(), 0);
}

void TestZBHTTPReadStream::bodyArrivesInBoundedReadsOneEventAtATime_data()
{
    QTest::addColumn<ZBTestReply>("reply");
    QTest::addColumn<QByteArray>("expectedBody");
    QByteArray large(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 251);
    QTest::newRow("3 MiB, far more than a reader takes per turn") << ZBTestReply::answer(200, large) << large;
    QTest::newRow("one byte at a time")
        << ZBTestReply().then(ZBTestReply::headerBytes(200, "Content-Length: 5\r\n\r\n")).trickle("abcde", 20)
        << QByteArray("abcde");
    QTest::newRow("chunked with a trailer")
        << ZBTestReply().then(ZBTestReply::headerBytes(200, "Transfer-Encoding: chunked\r\n\r\n")
               + "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << QByteArray("abcde");
    QTest::newRow("empty body") << ZBTestReply::answer(204) << QByteArray();
}

void TestZBHTTPReadStream::bodyArrivesInBoundedReadsOneEventAtATime()
{
    QFETCH(ZBTestReply, reply);
    QFETCH(QByteArray, expectedBody);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);

    ZBHTTPReadStream stream(messageFor(server.url()));
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.ended);
    QVERIFY(outcome.body == expectedBody);
    QVERIFY(outcome.largestRead <= ZBHTTPReadStream::kMaxReadSize);
    QCOMPARE(outcome.events.constLast(), QStringLiteral("end"));
    QCOMPARE(outcome.events.count(QStringLiteral("end")), 1);
    QVERIFY(outcome.header);
    // The trailer of a chunked body is not the answer's header.
    QVERIFY(outcome.header->statusCode() >= 200);
}

void TestZBHTTPReadStream::finalHeaderSkipsInterimAnswers()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    ZBTestReply reply;
    reply.then("HTTP/1.1 100 Continue\r\n\r\n")
        .then("HTTP/1.1 102 Processing\r\n\r\n", 20)
        .then("HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok", 20);
    server.enqueue(reply);

    ZBHTTPReadStream stream(messageFor(server.url(), "POST", "payload"));
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.ended);
    QCOMPARE(outcome.body, QByteArray("ok"));
    QVERIFY(outcome.header);
    QCOMPARE(outcome.header->statusCode(), 201);
    QCOMPARE(outcome.header->headerField("set-cookie"), QByteArray("a=1\nb=2"));
}

void TestZBHTTPReadStream::redirectsAreFollowedOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("follow");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("requests");
    QTest::newRow("not asked: the 302 is the answer") << false << 302 << QByteArray("moved") << 1;
    QTest::newRow("asked: the target's answer") << true << 200 << QByteArray("arrived") << 2;
}

void TestZBHTTPReadStream::redirectsAreFollowedOnlyWhenAsked()
{
    QFETCH(bool, follow);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.setResponder([](const ZBTestReceivedRequest &request, int) {
        if (request.target == "/start")
            return ZBTestReply::answer(302, "moved", "Location: /target\r\n");
        return ZBTestReply::answer(200, "arrived");
    });

    const QByteArray postBody = "form=1";
    ZBHTTPReadStream stream(messageFor(server.url(QStringLiteral("/start")), "POST", postBody));
    stream.setFollowsRedirects(follow);
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.ended);
    QCOMPARE(outcome.header->statusCode(), status);
    QCOMPARE(outcome.body, body);
    QCOMPARE(server.requests().size(), requests);
    // A redirected POST goes out whole again, never as a GET announcing a body it lacks.
    QCOMPARE(server.requests().constLast().method, QByteArray("POST"));
    QCOMPARE(server.requests().constLast().body, postBody);
}

void TestZBHTTPReadStream::failuresCarryDomainAndCode_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("domain");
    QTest::addColumn<qint64>("code");
    QTest::newRow("connection refused: BSD ECONNREFUSED")
        << QStringLiteral("refused") << qint64(ZBStreamError::DomainPOSIX) << qint64(61);
    QTest::newRow("closed mid-answer") << QStringLiteral("truncated") << qint64(ZBStreamError::DomainPOSIX)
                                       << qint64(57);
    QTest::newRow("closed without answer")
        << QStringLiteral("silent close") << qint64(ZBStreamError::DomainPOSIX) << qint64(57);
    QTest::newRow("not HTTP") << QStringLiteral("garbage") << qint64(ZBStreamError::DomainHTTP)
                              << qint64(ZBStreamError::HTTPParseFailure);
    QTest::newRow("redirect loop") << QStringLiteral("loop") << qint64(ZBStreamError::DomainHTTP)
                                   << qint64(ZBStreamError::HTTPRedirectionLoop);
    QTest::newRow("scheme other than HTTP")
        << QStringLiteral("file scheme") << qint64(ZBStreamError::DomainHTTP) << qint64(ZBStreamError::HTTPBadURL);
}

void TestZBHTTPReadStream::failuresCarryDomainAndCode()
{
    QFETCH(QString, kind);
    QFETCH(qint64, domain);
    QFETCH(qint64, code);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    QUrl url = server.url(QStringLiteral("/loop"));
    if (kind == QLatin1String("refused")) {
        url = ZBTestHTTPServer::refusingURL();
    } else if (kind == QLatin1String("truncated")) {
        server.enqueue(ZBTestReply()
                           .then(ZBTestReply::headerBytes(200, "Content-Length: 100\r\n\r\n") + "partial")
                           .endWith(ZBTestReply::Ending::Close));
    } else if (kind == QLatin1String("silent close")) {
        server.enqueue(ZBTestReply().endWith(ZBTestReply::Ending::Close));
    } else if (kind == QLatin1String("garbage")) {
        server.enqueue(ZBTestReply().then("SPDY/9 nonsense\r\n\r\n").endWith(ZBTestReply::Ending::Close));
    } else if (kind == QLatin1String("loop")) {
        server.enqueue(ZBTestReply::answer(302, {}, "Location: /loop\r\n"));
    } else if (kind == QLatin1String("file scheme")) {
        url = QUrl(QStringLiteral("file:///etc/passwd"));
    }

    ZBHTTPReadStream stream(messageFor(url));
    stream.setFollowsRedirects(true);
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.events.count(QStringLiteral("error")), 1);
    QVERIFY(!outcome.events.contains(QStringLiteral("end")));
    QCOMPARE(outcome.error.domain, domain);
    QCOMPARE(outcome.error.code, code);
}

void TestZBHTTPReadStream::untrustedCertificateFailsInSSLDomain()
{
    ZBTestTLSServer server;
    QString problem;
    if (!server.listen(QStringLiteral("127.0.0.1"), &problem))
        QSKIP(qPrintable(problem));
    ZBHTTPReadStream stream(messageFor(server.url()));
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.error.domain, qint64(ZBStreamError::DomainSSL));
    QCOMPARE(outcome.error.code, qint64(-9813)); // self-signed: not verified by a root
}

void TestZBHTTPReadStream::curlFailuresThatLoopbackCannotStageMapToDomains_data()
{
    // Name look-ups would leave the machine, and a certificate cannot be made to
    // expire on the spot, so these are checked at the mapping itself.
    QTest::addColumn<int>("result");
    QTest::addColumn<ZBCurlFailureDetails>("details");
    QTest::addColumn<qint64>("domain");
    QTest::addColumn<qint64>("code");
    const qint64 posix = ZBStreamError::DomainPOSIX;
    QTest::newRow("unknown host") << int(CURLE_COULDNT_RESOLVE_HOST) << ZBCurlFailureDetails {}
                                  << qint64(ZBStreamError::DomainNetDB) << qint64(8);
    QTest::newRow("unknown proxy") << int(CURLE_COULDNT_RESOLVE_PROXY) << ZBCurlFailureDetails {}
                                   << qint64(ZBStreamError::DomainNetDB) << qint64(8);
    QTest::newRow("host unreachable 113 -> 65")
        << int(CURLE_COULDNT_CONNECT) << ZBCurlFailureDetails { 113, 0, 0, false } << posix << qint64(65);
    QTest::newRow("reset 104 -> 54") << int(CURLE_RECV_ERROR) << ZBCurlFailureDetails { 104, 0, 0, true } << posix
                                     << qint64(54);
    QTest::newRow("EAGAIN 11 -> 35") << int(CURLE_SEND_ERROR) << ZBCurlFailureDetails { 11, 0, 0, true } << posix
                                     << qint64(35);
    QTest::newRow("expired certificate") << int(CURLE_PEER_FAILED_VERIFICATION)
                                         << ZBCurlFailureDetails { 0, 10, 0, true } << qint64(ZBStreamError::DomainSSL)
                                         << qint64(-9814);
    QTest::newRow("name not in certificate")
        << int(CURLE_PEER_FAILED_VERIFICATION) << ZBCurlFailureDetails { 0, 0, 0, true }
        << qint64(ZBStreamError::DomainSSL) << qint64(-9807);
    QTest::newRow("curl's own failure") << int(CURLE_ABORTED_BY_CALLBACK) << ZBCurlFailureDetails {}
                                        << kZBStreamErrorDomainCurl << qint64(CURLE_ABORTED_BY_CALLBACK);
}

void TestZBHTTPReadStream::curlFailuresThatLoopbackCannotStageMapToDomains()
{
    QFETCH(int, result);
    QFETCH(ZBCurlFailureDetails, details);
    QFETCH(qint64, domain);
    QFETCH(qint64, code);
    const ZBStreamFailure failure = zbStreamFailureFromCurl(CURLcode(result), details);
    QCOMPARE(failure.domain, domain);
    QCOMPARE(failure.code, code);
}

void TestZBHTTPReadStream::closedStreamDeliversNothing()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply().then(ZBTestReply::headerBytes(200, "Content-Length: 4\r\n\r\n")).trickle("abcd", 30));

    auto stream = std::make_unique<ZBHTTPReadStream>(messageFor(server.url()));
    int events = 0;
    connect(stream.get(), &ZBHTTPReadStream::hasBytesAvailable, this, [&] {
        ++events;
        char byte;
        stream->read(&byte, 1);
        stream->close();
    });
    connect(stream.get(), &ZBHTTPReadStream::endEncountered, this, [&] { ++events; });
    connect(stream.get(), &ZBHTTPReadStream::errorOccurred, this, [&] { ++events; });
    QVERIFY(stream->open());
    QVERIFY(QTest::qWaitFor([&] { return events > 0; }, kTransferDeadlineMs));
    QTest::qWait(300);
    QCOMPARE(events, 1);

    // A stream dropped while its transfer runs leaves nothing behind that calls
    // it: the rest of the trickled body finds no one to tell.
    auto dropped = std::make_unique<ZBHTTPReadStream>(messageFor(server.url()));
    int droppedEvents = 0;
    const auto count = [&] { ++droppedEvents; };
    connect(dropped.get(), &ZBHTTPReadStream::hasBytesAvailable, this, count);
    connect(dropped.get(), &ZBHTTPReadStream::endEncountered, this, count);
    connect(dropped.get(), &ZBHTTPReadStream::errorOccurred, this, count);
    QVERIFY(dropped->open());
    QVERIFY(QTest::qWaitFor([&] { return droppedEvents > 0; }, kTransferDeadlineMs));
    const int eventsBeforeDrop = droppedEvents;
    dropped.reset();
    QTest::qWait(300);
    QCOMPARE(droppedEvents, eventsBeforeDrop);
}

void TestZBHTTPReadStream::squidDemandsAndAcceptsProxyCredentials()
{
    ZBTestSquidProxy squid(QStringLiteral("reporter"), QStringLiteral("s3cret:pass"));
    QString failure;
    if (!squid.start(&failure))
        QFAIL(qPrintable(failure));
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200, "through the proxy"));

    ZBHTTPMessage message = messageFor(server.url(QStringLiteral("/via")));
    ZBHTTPReadStream refused(message);
    refused.setProxy(httpProxy(squid.port()));
    const Outcome refusal = runToCompletion(refused);
    QVERIFY(refusal.ended);
    QCOMPARE(refusal.header->statusCode(), 407);
    QVERIFY(refusal.header->headerField("Proxy-Authenticate").value_or(QByteArray()).startsWith("Basic"));
    QCOMPARE(server.requests().size(), 0);

    message.addBasicAuthentication(QStringLiteral("reporter"), QStringLiteral("s3cret:pass"), true);
    ZBHTTPReadStream accepted(message);
    accepted.setProxy(httpProxy(squid.port()));
    const Outcome answer = runToCompletion(accepted);
    QVERIFY(answer.ended);
    QCOMPARE(answer.header->statusCode(), 200);
    QCOMPARE(answer.body, QByteArray("through the proxy"));
    QCOMPARE(server.requests().size(), 1);
    // The proxy consumed its credentials; the server never sees them.
    QVERIFY(!server.requests().constFirst().header("Proxy-Authorization"));
}

void TestZBHTTPReadStream::squidRefusingTheTunnelIsAnAnswer()
{
    ZBTestSquidProxy squid(QStringLiteral("reporter"), QStringLiteral("pw"));
    QString failure;
    if (!squid.start(&failure))
        QFAIL(qPrintable(failure));

    ZBHTTPReadStream stream(messageFor(QUrl(QStringLiteral("https://127.0.0.1:9/secure"))));
    stream.setProxy(httpProxy(squid.port()));
    const Outcome outcome = runToCompletion(stream);
    QVERIFY(outcome.ended);
    QVERIFY(outcome.header);
    QCOMPARE(outcome.header->statusCode(), 407);
    QVERIFY(outcome.header->headerField("Proxy-Authenticate").value_or(QByteArray()).startsWith("Basic"));
}

QTEST_GUILESS_MAIN(TestZBHTTPReadStream)
#include "tst_zbhttpreadstream.moc"
