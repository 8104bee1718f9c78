#include "StderrCapture.h"
#include "ZBCurlErrorMapping.h"
#include "ZBHTTPRequest.h"
#include "ZBStreamError.h"
#include "ZBTestHTTPServer.h"
#include "ZBTestTLSServer.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>

Q_DECLARE_METATYPE(ZBCurlFailureDetails)

namespace {

constexpr int kDeadlineMs = 10000;

// Sends the request and waits for its completion.
bool sendAndWait(ZBHTTPRequest &request)
{
    QSignalSpy completed(&request, &ZBHTTPRequest::completed);
    request.sendRequest();
    return completed.wait(kDeadlineMs);
}

} // namespace

// How a failure is recorded and the sentence that explains it.
class TestZBHTTPErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void streamErrorString_data();
    void streamErrorString();
    void requestErrorTexts();
    void curlResultsReadAsSentences_data();
    void curlResultsReadAsSentences();
    void realFailuresReadAsSentences_data();
    void realFailuresReadAsSentences();
    void linuxErrorsReadAsBSDNumbers_data();
    void linuxErrorsReadAsBSDNumbers();
};

void TestZBHTTPErrors::streamErrorString_data()
{
    QTest::addColumn<qint64>("domain");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("sentence");

    using namespace ZBStreamError;
    auto row = [](const char *name, qint64 domain, qint64 code, const char *sentence) {
        QTest::newRow(name) << domain << code << QString::fromUtf8(sentence);
    };
    row("POSIX 61", DomainPOSIX, 61, "POSIX error: Connection refused.");
    row("POSIX 1", DomainPOSIX, 1, "POSIX error: Operation not permitted.");
    row("POSIX 44", DomainPOSIX, 44, "POSIX error: Socket type not supported.");
    row("POSIX 45", DomainPOSIX, 45, "POSIX error: unknown POSIX error: 45.");
    row("POSIX 46", DomainPOSIX, 46, "POSIX error: Protocol family not supported.");
    row("POSIX 66", DomainPOSIX, 66, "POSIX error: Directory not empty.");
    row("POSIX 67", DomainPOSIX, 67, "POSIX error: unknown POSIX error: 67.");
    row("POSIX 102", DomainPOSIX, 102, "POSIX error: Operation not supported.");
    row("POSIX 0", DomainPOSIX, 0, "POSIX error: unknown POSIX error: 0.");
    row("POSIX negative", DomainPOSIX, -5, "POSIX error: unknown POSIX error: -5.");
    row("HTTP -1", DomainHTTP, HTTPParseFailure, "HTTP error error: Parse failure.");
    row("HTTP -2", DomainHTTP, HTTPRedirectionLoop, "HTTP error error: Redirection loop.");
    row("HTTP -3", DomainHTTP, HTTPBadURL, "HTTP error error: Bad URL.");
    row("HTTP other", DomainHTTP, 404, "HTTP error error: Unknown CFStream HTTP error code: 404.");
    row("SSL -9800", DomainSSL, -9800, "SSL error: SSL protocol error.");
    row("SSL -9813", DomainSSL, -9813, "SSL error: cert chain not verified by root.");
    row("SSL -9818", DomainSSL, -9818, "SSL error: bad SSLCipherSuite.");
    row("SSL -9820", DomainSSL, -9820, "SSL error: unknown SSL error: -9820.");
    row("SSL -9849", DomainSSL, -9849, "SSL error: end of range, to be deleted.");
    row("Mac OS Status", DomainMacOSStatus, -43, "Mac OS Status error: Unknown error, code: -43.");
    row("Net Services", DomainNetServices, 5, "Net Services error: Unknown error, code: 5.");
    row("Mach", DomainMach, 6, "Mach error: Unknown error, code: 6.");
    row("SOCKS", DomainSOCKS, 7, "SOCKS error: Unknown error, code: 7.");
    row("NetDB", DomainNetDB, -2, "NetDB error: Could not connect to the specified web server.");
    row("nothing recorded", DomainNone, 0, "unknown error: Unknown error, code: 0.");
    row("unknown domain", 99, 8, "unknown error: Unknown error, code: 8.");
}

void TestZBHTTPErrors::streamErrorString()
{
    QFETCH(qint64, domain);
    QFETCH(qint64, code);
    QFETCH(QString, sentence);
    QCOMPARE(ZBHTTPRequest::streamErrorString(domain, code), sentence);
}

void TestZBHTTPErrors::requestErrorTexts()
{
    QCOMPARE(ZBHTTPRequest::requestErrorStringForCode(0), QStringLiteral("Error creating request"));
    QCOMPARE(ZBHTTPRequest::requestErrorStringForCode(1), QStringLiteral("Error creating stream"));
    QCOMPARE(ZBHTTPRequest::requestErrorStringForCode(2), QStringLiteral("Error opening stream"));
    QCOMPARE(ZBHTTPRequest::requestErrorStringForCode(3), QStringLiteral("Error getting the host from the URL"));
    QCOMPARE(ZBHTTPRequest::requestErrorStringForCode(7), QStringLiteral("Unknown request error, code: 7"));
}

void TestZBHTTPErrors::curlResultsReadAsSentences_data()
{
    // What loopback cannot stage here: name look-ups would leave the machine, a
    // certificate cannot expire on the spot, and libcurl trusts only the
    // system's bundle, so a certificate that passes the chain check but names
    // another host cannot be served either.
    QTest::addColumn<int>("result");
    QTest::addColumn<ZBCurlFailureDetails>("details");
    QTest::addColumn<QString>("sentence");
    auto row = [](const char *name, CURLcode result, ZBCurlFailureDetails details, const char *sentence) {
        QTest::newRow(name) << int(result) << details << QString::fromUtf8(sentence);
    };
    row("refused", CURLE_COULDNT_CONNECT, { 111, 0, 0, false }, "POSIX error: Connection refused.");
    row("host unreachable", CURLE_COULDNT_CONNECT, { 113, 0, 0, false }, "POSIX error: No route to host.");
    row("unknown host", CURLE_COULDNT_RESOLVE_HOST, {}, "NetDB error: Could not connect to the specified web server.");
    row("curl's time-out", CURLE_OPERATION_TIMEDOUT, {}, "POSIX error: Operation timed out.");
    row("reset", CURLE_RECV_ERROR, { 104, 0, 0, true }, "POSIX error: Connection reset by peer.");
    row("nothing came back", CURLE_GOT_NOTHING, { 0, 0, 0, true }, "POSIX error: Socket is not connected.");
    row("name not in certificate, checked by curl", CURLE_PEER_FAILED_VERIFICATION, { 0, 0, 0, true },
        "SSL error: Invalid certificate chain.");
    row("name not in certificate, checked by OpenSSL", CURLE_PEER_FAILED_VERIFICATION, { 0, 62, 0, true },
        "SSL error: Invalid certificate chain.");
    row("self-signed", CURLE_PEER_FAILED_VERIFICATION, { 0, 18, 0, true },
        "SSL error: cert chain not verified by root.");
    row("expired", CURLE_PEER_FAILED_VERIFICATION, { 0, 10, 0, true }, "SSL error: chain had an expired cert.");
    row("not yet valid", CURLE_PEER_FAILED_VERIFICATION, { 0, 9, 0, true },
        "SSL error: chain had a cert not yet valid.");
    row("handshake", CURLE_SSL_CONNECT_ERROR, { 0, 0, 0, true }, "SSL error: SSL protocol error.");
    row("redirect loop", CURLE_TOO_MANY_REDIRECTS, {}, "HTTP error error: Redirection loop.");
    row("no HTTP answer", CURLE_WEIRD_SERVER_REPLY, { 0, 0, 0, true }, "HTTP error error: Parse failure.");
    row("bad URL", CURLE_URL_MALFORMAT, {}, "HTTP error error: Bad URL.");
    row("SOCKS refusal", CURLE_PROXY, { 0, 0, 5, true }, "SOCKS error: Unknown error, code: 5.");
    // No table knows curl's own numbers; the log line carries curl's words.
    row("curl's own failure", CURLE_ABORTED_BY_CALLBACK, {}, "unknown error: Unknown error, code: 42.");
}

void TestZBHTTPErrors::curlResultsReadAsSentences()
{
    QFETCH(int, result);
    QFETCH(ZBCurlFailureDetails, details);
    QFETCH(QString, sentence);
    const ZBStreamFailure failure = zbStreamFailureFromCurl(CURLcode(result), details);
    QCOMPARE(ZBHTTPRequest::streamErrorString(failure.domain, failure.code), sentence);
}

void TestZBHTTPErrors::realFailuresReadAsSentences_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("sentence");
    // curl's own words for the failure, beside the sentence in the log line.
    QTest::addColumn<QString>("curlWords");
    QTest::newRow("closed port") << QStringLiteral("closed port") << QStringLiteral("POSIX error: Connection refused.")
                                 << QStringLiteral("Failed to connect to 127.0.0.1 port");
    QTest::newRow("certificate for another name, from no trusted root")
        << QStringLiteral("wrong-name certificate") << QStringLiteral("SSL error: cert chain not verified by root.")
        << QStringLiteral("SSL certificate problem: self-signed certificate");
    // The idle timer ends the transfer, not curl: no log line, the sentence alone.
    QTest::newRow("time-out cut to whole seconds")
        << QStringLiteral("time-out") << QStringLiteral("timed out after 1 seconds") << QString();
    QTest::newRow("no host") << QStringLiteral("no host")
                             << QStringLiteral("Create Request Error error: Error getting the host from the URL.")
                             << QString();
    QTest::newRow("method that is no token")
        << QStringLiteral("bad method") << QStringLiteral("Create Request Error error: Error creating request.")
        << QString();
}

void TestZBHTTPErrors::realFailuresReadAsSentences()
{
    QFETCH(QString, failure);
    QFETCH(QString, sentence);
    QFETCH(QString, curlWords);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    ZBTestTLSServer tlsServer;
    QUrl url = server.url();
    ZBHTTPRequest request;
    if (failure == QLatin1String("closed port")) {
        url = ZBTestHTTPServer::refusingURL();
    } else if (failure == QLatin1String("wrong-name certificate")) {
        QString problem;
        if (!tlsServer.listen(QStringLiteral("somewhere-else.example"), &problem))
            QSKIP(qPrintable(problem));
        url = tlsServer.url();
    } else if (failure == QLatin1String("time-out")) {
        server.enqueue(ZBTestReply().endWith(ZBTestReply::Ending::Hold));
        request.setTimeoutAfterSeconds(1.5);
    } else if (failure == QLatin1String("no host")) {
        url = QUrl(QStringLiteral("mailto:someone"));
    } else if (failure == QLatin1String("bad method")) {
        request.setHTTPMethod(QStringLiteral("GET / HTTP/1.1\r\nX: y\r\n\r\nGET"));
    }
    request.setURL(url);
    QString log;
    {
        StderrCapture capture;
        QVERIFY(sendAndWait(request));
        log = capture.text();
    }
    QCOMPARE(request.errorString(), sentence);
    if (curlWords.isEmpty()) {
        QVERIFY(!log.contains(QLatin1String("HTTP download error")));
        return;
    }
    const qsizetype line = log.indexOf(QStringLiteral("HTTP download error -- %1 -- URL: ").arg(sentence));
    QVERIFY2(line >= 0, qPrintable(log));
    QVERIFY2(log.indexOf(QStringLiteral(" -- %1").arg(curlWords), line) > line, qPrintable(log));
}

void TestZBHTTPErrors::linuxErrorsReadAsBSDNumbers_data()

{
    QTest::addColumn<int>("linuxErrno");
    QTest::addColumn<qint64>("bsdNumber");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("ECONNREFUSED") << ECONNREFUSED << qint64(61) << QStringLiteral("POSIX error: Connection refused.");
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << qint64(60) << QStringLiteral("POSIX error: Operation timed out.");
    QTest::newRow("ECONNRESET") << ECONNRESET << qint64(54) << QStringLiteral("POSIX error: Connection reset by peer.");
    QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << qint64(65) << QStringLiteral("POSIX error: No route to host.");
    QTest::newRow("ENETUNREACH") << ENETUNREACH << qint64(51) << QStringLiteral("POSIX error: Network is unreachable.");
    QTest::newRow("EADDRNOTAVAIL") << EADDRNOTAVAIL << qint64(49)
                                   << QStringLiteral("POSIX error: Can't assign requested address.");
    QTest::newRow("EAGAIN") << EAGAIN << qint64(35) << QStringLiteral("POSIX error: Operation would block.");
    QTest::newRow("EDEADLK") << EDEADLK << qint64(11) << QStringLiteral("POSIX error: Resource deadlock avoided.");
    QTest::newRow("EPIPE, same number") << EPIPE << qint64(32) << QStringLiteral("POSIX error: Broken pipe.");
    QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << qint64(102) << QStringLiteral("POSIX error: Operation not supported.");
    QTest::newRow("ENOTEMPTY") << ENOTEMPTY << qint64(66) << QStringLiteral("POSIX error: Directory not empty.");
    // Linux's 44 is ECHRNG, BSD's 44 a socket error: it must not read as that.
    QTest::newRow("Linux only") << ECHRNG << qint64(-ECHRNG)
                                << QStringLiteral("POSIX error: unknown POSIX error: -44.");
}

void TestZBHTTPErrors::linuxErrorsReadAsBSDNumbers()
{
    QFETCH(int, linuxErrno);
    QFETCH(qint64, bsdNumber);
    QFETCH(QString, sentence);
    QCOMPARE(ZBStreamError::bsdErrorNumber(linuxErrno), bsdNumber);
    QCOMPARE(ZBHTTPRequest::streamErrorString(ZBStreamError::DomainPOSIX, bsdNumber), sentence);
}

QTEST_GUILESS_MAIN(TestZBHTTPErrors)
#include "tst_zbhttperrors.moc"
