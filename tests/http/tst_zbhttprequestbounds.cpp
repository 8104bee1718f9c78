#include "RecordingTarget.h"
#include "StderrCapture.h"
#include "ZBHTTPRequest.h"
#include "ZBStreamError.h"
#include "ZBTestHTTPServer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kDeadlineMs = 30000;
// Short speed-floor windows instead of 60 s; the floor itself stays 1 KiB/s.
constexpr qint64 kShortWindowSeconds = 2;

// A server that takes a request's body at a fixed pace, as a slow line would,
// and answers 200 "ok" once all of it has arrived. A pace of 0 never reads.
class PacedServer : public QObject
{
    Q_OBJECT
public:
    // Small socket buffers, so that the pace is what the client sees rather than
    // megabytes vanishing into the kernel at once.
    static constexpr qint64 kSocketBufferBytes = 16 * 1024;
    static constexpr int kTickMs = 50;

    explicit PacedServer(qint64 bytesPerSecond)
        : m_bytesPerTick(bytesPerSecond * kTickMs / 1000)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &PacedServer::accept);
        connect(&m_ticker, &QTimer::timeout, this, &PacedServer::tick);
    }

    // The receive buffer is set before listening, so that the window the
    // client sees is small from the first byte on.
    bool listen()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int size = int(kSocketBufferBytes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0
            || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0 || !m_server.setSocketDescriptor(listener)) {
            if (listener >= 0)
                ::close(listener);
            return false;
        }
        return true;
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/report").arg(m_server.serverPort())); }
    qint64 bodyBytesRead() const { return m_bodyRead; }

private:
    void accept()
    {
        m_socket = m_server.nextPendingConnection();
        // Qt reads no more from the kernel than one tick takes, so the pace holds.
        m_socket->setReadBufferSize(std::max(kSocketBufferBytes, m_bytesPerTick));
        if (m_bytesPerTick > 0)
            m_ticker.start(kTickMs);
    }

    void tick()
    {
        if (!m_socket)
            return;
        const QByteArray bytes = m_socket->read(m_bytesPerTick);
        if (m_bodyLength < 0) {
            m_header += bytes;
            const qsizetype end = m_header.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const qsizetype field = m_header.toLower().indexOf("\r\ncontent-length:");
            m_bodyLength
                = m_header.mid(field + 17, m_header.indexOf("\r\n", field + 2) - field - 17).trimmed().toLongLong();
            m_bodyRead = m_header.size() - end - 4;
        } else {
            m_bodyRead += bytes.size();
        }
        if (m_bodyRead >= m_bodyLength) {
            m_ticker.stop();
            m_socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QTimer m_ticker;
    qint64 m_bytesPerTick;
    QByteArray m_header;
    qint64 m_bodyLength = -1;
    qint64 m_bodyRead = 0;
};

QByteArray headerOfLines(int lineCount, int lineLength)
{
    QByteArray lines;
    for (int i = 0; i < lineCount; ++i)
        lines += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(lineLength, 'v') + "\r\n";
    return lines;
}

} // namespace

// What a hostile or broken server can cost a request: the memory for its
// reply, the time of a drip, and a log line that hides why it failed.
class TestZBHTTPRequestBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replyBodyIsKeptUpToItsLimit_data();
    void replyBodyIsKeptUpToItsLimit();
    void hostileHeaderFailsWithItsCause_data();
    void hostileHeaderFailsWithItsCause();
    void transferBelowTheSpeedFloorTimesOut_data();
    void transferBelowTheSpeedFloorTimesOut();
    void slowButMovingUploadCompletes();

private:
    static void waitForCallback(const RecordingTarget &target)
    {
        QVERIFY(QTest::qWaitFor([&] { return target.calls > 0; }, kDeadlineMs));
    }
};

void TestZBHTTPRequestBounds::replyBodyIsKeptUpToItsLimit_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("logged");
    const qsizetype limit = ZBHTTPRequest::kResponseBodyLimit;
    QTest::newRow("exactly the limit") << QByteArray(limit, 'a') << QByteArray(limit, 'a') << false;
    QTest::newRow("far beyond") << QByteArray(limit * 3, 'a') << QByteArray(limit, 'a') << true;
    // Two-byte characters after one ASCII byte: the limit falls inside one.
    const QByteArray text = "x" + QString(limit, QChar(0xE9)).toUtf8();
    QTest::newRow("cut inside a character") << text << text.left(limit - 1) << true;
}

void TestZBHTTPRequestBounds::replyBodyIsKeptUpToItsLimit()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, kept);
    QFETCH(bool, logged);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200, body));
    RecordingTarget target;
    ZBHTTPRequest request(server.url());
    StderrCapture capture;
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    // The status decides, however much of the body was dropped.
    QCOMPARE(request.responseStatusCode(), qint64(200));
    QVERIFY(request.succeeded());
    QCOMPARE(request.status(), qint32(ZBHTTPStatusFinished));
    QCOMPARE(request.responseBody().size(), kept.size());
    QVERIFY(request.responseBody() == kept);
    QVERIFY(request.responseAsString());
    QCOMPARE(capture.count(QStringLiteral("HTTP reply body longer than 1048576 bytes, the rest is discarded")),
        logged ? 1 : 0);
}

void TestZBHTTPRequestBounds::hostileHeaderFailsWithItsCause_data()
{
    QTest::addColumn<QByteArray>("headerLines");
    QTest::addColumn<QString>("cause");
    QTest::newRow("100,000 header lines") << headerOfLines(100000, 1) << QStringLiteral("too many header lines");
    QTest::newRow("one 2 MB header line") << "X-Giant: " + QByteArray(2000000, 'g') + "\r\n"
                                          << QStringLiteral("reply header too large");
    QTest::newRow("300 KB in 300 lines") << headerOfLines(300, 1000) << QStringLiteral("reply header too large");
}

void TestZBHTTPRequestBounds::hostileHeaderFailsWithItsCause()
{
    QFETCH(QByteArray, headerLines);
    QFETCH(QString, cause);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200, "ok", headerLines));
    RecordingTarget target;
    ZBHTTPRequest request(server.url(QStringLiteral("/report")));
    StderrCapture capture;
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QCOMPARE(request.status(), qint32(ZBHTTPStatusFailed));
    QCOMPARE(request.errorDomain(), qint64(ZBStreamError::DomainHTTP));
    QCOMPARE(request.errorCode(), qint64(ZBStreamError::HTTPParseFailure));
    const QString line
        = QStringLiteral("HTTP download error -- HTTP error error: Parse failure. -- URL: %1 code: -1 -- %2")
              .arg(server.url(QStringLiteral("/report")).toString(), cause);
    QCOMPARE(capture.count(line), 1);
}

void TestZBHTTPRequestBounds::transferBelowTheSpeedFloorTimesOut_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("reply dripped a byte at a time") << false;
    QTest::newRow("upload never read") << true;
}

// The idle time-out (90 s) never fires here: the drip keeps pushing it back,
// and the stalled upload counts as time-out only through the floor.
void TestZBHTTPRequestBounds::transferBelowTheSpeedFloorTimesOut()
{
    QFETCH(bool, upload);
    ZBTestHTTPServer server;
    PacedServer stalled(0);
    QVERIFY(server.listen());
    QVERIFY(stalled.listen());
    server.enqueue(ZBTestReply()
                       .then(ZBTestReply::headerBytes(200, "Content-Length: 1000\r\n\r\n"))
                       .trickle(QByteArray(1000, 'd'), 200));
    RecordingTarget target;
    ZBHTTPRequest request(upload ? stalled.url() : server.url());
    if (upload) {
        request.setHTTPMethod(QStringLiteral("POST"));
        // More than the socket buffers of both ends take in at once.
        request.setPostData(QByteArray(32 * 1024 * 1024, 'u'));
    }
    request.setSpeedFloor(ZBHTTPRequest::kSpeedFloorBytesPerSecond, kShortWindowSeconds);
    StderrCapture capture;
    QElapsedTimer clock;
    clock.start();
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QVERIFY(request.timedOut());
    QCOMPARE(request.status(), qint32(ZBHTTPStatusTimedOut));
    QVERIFY(!request.succeeded());
    QVERIFY2(clock.elapsed() < 10 * kShortWindowSeconds * 1000, qPrintable(QString::number(clock.elapsed())));
    // The line names the floor, not the idle time-out the request reports.
    QCOMPARE(capture.count(QStringLiteral("HTTP download error -- timed out after 90 seconds -- URL: ")), 1);
    QCOMPARE(
        capture.count(QStringLiteral("-- Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds")),
        1);
}

// An upload that moves, far above the floor, for several times the idle
// time-out and the floor's window: bytes going out count as activity. On
// loopback the kernel takes megabytes of the body at once and the client sees
// no progress while the server drains them, so the pace here is a fast line's
// and the windows a few seconds; a real 1 Mbit/s line with the 60 s window and
// the 90 s idle time-out has the same proportions.
void TestZBHTTPRequestBounds::slowButMovingUploadCompletes()
{
    constexpr qint64 pace = 2 * 1024 * 1024;
    constexpr qint64 windowSeconds = 4;
    PacedServer server(pace);
    QVERIFY(server.listen());
    const QByteArray body(4 * windowSeconds * pace, 'r');
    RecordingTarget target;
    ZBHTTPRequest request(server.url());
    request.setHTTPMethod(QStringLiteral("POST"));
    request.setPostData(body);
    request.setTimeoutAfterSeconds(double(windowSeconds));
    request.setSpeedFloor(ZBHTTPRequest::kSpeedFloorBytesPerSecond, windowSeconds);
    QElapsedTimer clock;
    clock.start();
    request.sendRequest(&target, "downloadCallback");
    QVERIFY(QTest::qWaitFor([&] { return target.calls > 0; }, 120000));
    QVERIFY2(!request.timedOut(),
        qPrintable(QStringLiteral("timed out after %1 ms with %2 bytes read")
                       .arg(clock.elapsed())
                       .arg(server.bodyBytesRead())));
    QCOMPARE(request.responseStatusCode(), qint64(200));
    QCOMPARE(server.bodyBytesRead(), body.size());
    // The pace really held the upload for longer than the idle time-out.
    QVERIFY(clock.elapsed() > 2 * windowSeconds * 1000);
}

QTEST_GUILESS_MAIN(TestZBHTTPRequestBounds)
#include "tst_zbhttprequestbounds.moc"
