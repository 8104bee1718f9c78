#include "RecordingTarget.h"
#include "ZBHTTPRequest.h"
#include "ZBStreamError.h"

#include <QTest>

#include <cerrno>

// How a failure is recorded and the sentence that explains it.
class TestZBHTTPErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorString_data();
    void errorString();
    void linuxErrorsReadAsBSDNumbers_data();
    void linuxErrorsReadAsBSDNumbers();
    void requestErrorEndsTheRequest();
    void requestErrorKeepsCanceledState();
};

void TestZBHTTPErrors::errorString_data()
{
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<bool>("requestError");
    QTest::addColumn<qint64>("domain");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("sentence");

    using namespace ZBStreamError;
    auto row = [](const char *name, bool timedOut, double timeout, bool requestError, qint64 domain, qint64 code,
                   const char *sentence) {
        QTest::newRow(name) << timedOut << timeout << requestError << domain << code << QString::fromUtf8(sentence);
    };
    row("time-out 90", true, 90.0, false, DomainSSL, -9813, "timed out after 90 seconds");
    row("time-out cut towards zero", true, 2.9, true, DomainPOSIX, 61, "timed out after 2 seconds");
    row("request error 3", false, 90, true, DomainPOSIX, 3,
        "Create Request Error error: Error getting the host from the URL.");
    row("request error 0", false, 90, true, DomainNone, 0, "Create Request Error error: Error creating request.");
    row("request error 1", false, 90, true, DomainNone, 1, "Create Request Error error: Error creating stream.");
    row("request error 2", false, 90, true, DomainNone, 2, "Create Request Error error: Error opening stream.");
    row("request error 7", false, 90, true, DomainNone, 7,
        "Create Request Error error: Unknown request error, code: 7.");
    row("POSIX 61", false, 90, false, DomainPOSIX, 61, "POSIX error: Connection refused.");
    row("POSIX 1", false, 90, false, DomainPOSIX, 1, "POSIX error: Operation not permitted.");
    row("POSIX 44", false, 90, false, DomainPOSIX, 44, "POSIX error: Socket type not supported.");
    row("POSIX 45", false, 90, false, DomainPOSIX, 45, "POSIX error: unknown POSIX error: 45.");
    row("POSIX 46", false, 90, false, DomainPOSIX, 46, "POSIX error: Protocol family not supported.");
    row("POSIX 66", false, 90, false, DomainPOSIX, 66, "POSIX error: Directory not empty.");
    row("POSIX 67", false, 90, false, DomainPOSIX, 67, "POSIX error: unknown POSIX error: 67.");
    row("POSIX 102", false, 90, false, DomainPOSIX, 102, "POSIX error: Operation not supported.");
    row("POSIX 0", false, 90, false, DomainPOSIX, 0, "POSIX error: unknown POSIX error: 0.");
    row("POSIX negative", false, 90, false, DomainPOSIX, -5, "POSIX error: unknown POSIX error: -5.");
    row("HTTP -1", false, 90, false, DomainHTTP, HTTPParseFailure, "HTTP error error: Parse failure.");
    row("HTTP -2", false, 90, false, DomainHTTP, HTTPRedirectionLoop, "HTTP error error: Redirection loop.");
    row("HTTP -3", false, 90, false, DomainHTTP, HTTPBadURL, "HTTP error error: Bad URL.");
    row("HTTP other", false, 90, false, DomainHTTP, 404, "HTTP error error: Unknown CFStream HTTP error code: 404.");
    row("SSL -9800", false, 90, false, DomainSSL, -9800, "SSL error: SSL protocol error.");
    row("SSL -9813", false, 90, false, DomainSSL, -9813, "SSL error: cert chain not verified by root.");
    row("SSL -9818", false, 90, false, DomainSSL, -9818, "SSL error: bad SSLCipherSuite.");
    row("SSL -9820", false, 90, false, DomainSSL, -9820, "SSL error: unknown SSL error: -9820.");
    row("SSL -9849", false, 90, false, DomainSSL, -9849, "SSL error: end of range, to be deleted.");
    row("Mac OS Status", false, 90, false, DomainMacOSStatus, -43, "Mac OS Status error: Unknown error, code: -43.");
    row("Net Services", false, 90, false, DomainNetServices, 5, "Net Services error: Unknown error, code: 5.");
    row("Mach", false, 90, false, DomainMach, 6, "Mach error: Unknown error, code: 6.");
    row("SOCKS", false, 90, false, DomainSOCKS, 7, "SOCKS error: Unknown error, code: 7.");
    row("NetDB", false, 90, false, DomainNetDB, -2, "NetDB error: Could not connect to the specified web server.");
    row("nothing recorded", false, 90, false, DomainNone, 0, "unknown error: Unknown error, code: 0.");
    row("unknown domain", false, 90, false, 99, 8, "unknown error: Unknown error, code: 8.");
}

void TestZBHTTPErrors::errorString()
{
    QFETCH(bool, timedOut);
    QFETCH(double, timeout);
    QFETCH(bool, requestError);
    QFETCH(qint64, domain);
    QFETCH(qint64, code);
    QFETCH(QString, sentence);

    ZBHTTPRequest request;
    request.setTimeoutAfterSeconds(timeout);
    request.setErrorDomain(domain);
    request.setErrorCode(code);
    request.setRequestErrorDidOccur(requestError);
    if (timedOut)
        QVERIFY(QMetaObject::invokeMethod(&request, "downloadTimedOut"));
    QCOMPARE(request.errorString(), sentence);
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
    ZBHTTPRequest request;
    request.setErrorDomain(ZBStreamError::DomainPOSIX);
    request.setErrorCode(bsdNumber);
    QCOMPARE(request.errorString(), sentence);
}

void TestZBHTTPErrors::requestErrorEndsTheRequest()
{
    RecordingTarget target;
    ZBHTTPRequest request(QUrl(QStringLiteral("http://127.0.0.1:9/")), &target);
    request.setErrorDomain(ZBStreamError::DomainPOSIX);
    request.handleRequestError(ZBHTTPRequest::RequestErrorOpeningStream);
    QCOMPARE(request.status(), ZBHTTPStatusFailed);
    QVERIFY(request.requestErrorDidOccur());
    QCOMPARE(request.errorCode(), 2);
    QCOMPARE(request.errorDomain(), ZBStreamError::DomainPOSIX);
    QVERIFY(!request.succeeded());
    QCOMPARE(target.calls, 1);
    QCOMPARE(target.statusAtCall, ZBHTTPStatusFailed);
    QCOMPARE(
        target.events, QStringList({ QStringLiteral("callback"), QStringLiteral("kZBHTTPReplyReceivedNotification") }));
    // The request error outranks the domain in the sentence.
    QCOMPARE(request.errorString(), QStringLiteral("Create Request Error error: Error opening stream."));

    request.handleRequestError(ZBHTTPRequest::RequestErrorCreatingStream);
    QCOMPARE(target.calls, 1);
}

void TestZBHTTPErrors::requestErrorKeepsCanceledState()
{
    RecordingTarget target;
    ZBHTTPRequest request(QUrl(QStringLiteral("http://127.0.0.1:9/")), &target);
    request.setStatus(ZBHTTPStatusCanceled);
    request.handleRequestError(ZBHTTPRequest::RequestErrorNoHost);
    QCOMPARE(request.status(), ZBHTTPStatusCanceled);
    QVERIFY(request.requestErrorDidOccur());
    QCOMPARE(target.calls, 1);
}

QTEST_GUILESS_MAIN(TestZBHTTPErrors)
#include "tst_zbhttperrors.moc"
