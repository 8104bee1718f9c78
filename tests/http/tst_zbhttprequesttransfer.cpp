#include "RecordingTarget.h"
#include "ScopedEnvironment.h"
#include "StderrCapture.h"
#include "ZBCredentialStorage.h"
#include "ZBHTTPRequest.h"
#include "ZBPasswordRequestInfo.h"
#include "ZBStreamError.h"
#include "ZBTestHTTPServer.h"
#include "ZBTestSquidProxy.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <QTimer>
#include <zlib.h>

namespace {

// Short idle time-outs: a fraction of a second instead of 90 s.
constexpr double kShortIdleSeconds = 0.4;
constexpr int kDeadlineMs = 10000;
// Long enough for a second, wrong callback or a late event to show up.
constexpr int kSettleMs = 300;

const QString kReply = QStringLiteral("kZBHTTPReplyReceivedNotification");
const QString kSent = QStringLiteral("kZBHTTPRequestSentNotification");
const QString kCallback = QStringLiteral("callback");

// A target that also answers credential requests, now or later, or declines them.
class DelegatingTarget : public RecordingTarget
{
    Q_OBJECT
public:
    enum class Answer { Later, Decline };
    Answer answer = Answer::Later;
    QString user;
    QString password;
    int asked = 0;
    bool askedForProxy = false;
    QString offeredUser;

public Q_SLOTS:
    void usernameAndPasswordNeededCallback(ZBHTTPRequest *request, ZBPasswordRequestInfo *info)
    {
        ++asked;
        askedForProxy = info->isForProxy();
        offeredUser = info->userName();
        QTimer::singleShot(50, this, [this, request, info] {
            if (answer == Answer::Decline) {
                info->setUserCanceled(true);
            } else {
                info->setUserName(user);
                info->setPassword(password);
            }
            request->continueWithAuthenticationInfo(info);
        });
    }
};

QByteArray gzipped(const QByteArray &data)
{
    z_stream stream {};
    // 16 + 15 window bits: a gzip member rather than a zlib stream.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray basic(const QByteArray &userAndPassword)
{
    return "Basic " + userAndPassword.toBase64();
}

} // namespace

class TestZBHTTPRequestTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyEndingCallsTheTargetOnce_data();
    void everyEndingCallsTheTargetOnce();
    void callbackReachesOnlyAnOfferingLiveTarget_data();
    void callbackReachesOnlyAnOfferingLiveTarget();
    void clientReleaseSilencesTheCallback();
    void sendingFromAnotherThreadCallsBackOnTheMainThread();
    void sendReturnsBeforeAnythingIsBuilt();
    void emptyURLIsCancelledWithoutNetwork();
    void deliveredBytesPushTheIdleDeadlineBack();
    void streamErrorLogsOneLineWithoutPassword();
    void gzipBodyArrivesInflated_data();
    void gzipBodyArrivesInflated();
    void receivedCookieGoesWithTheNextRequest();
    void retriesFollowTheirRules_data();
    void retriesFollowTheirRules();
    void delegateAnswersLaterOrDeclines_data();
    void delegateAnswersLaterOrDeclines();
    void proxyCredentialsThroughSquid_data();
    void proxyCredentialsThroughSquid();

private:
    void waitForCallback(const RecordingTarget &target) const
    {
        QVERIFY(QTest::qWaitFor([&] { return target.calls > 0; }, kDeadlineMs));
        QTest::qWait(kSettleMs);
    }
};

void TestZBHTTPRequestTransfer::init()
{
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("https_proxy");
    qunsetenv("all_proxy");
}

void TestZBHTTPRequestTransfer::everyEndingCallsTheTargetOnce_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<qint32>("finalStatus");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QStringList>("events");
    const QStringList finished { kSent, kCallback, kReply };
    QTest::newRow("answer") << QStringLiteral("answer") << qint32(ZBHTTPStatusFinished) << true << finished;
    QTest::newRow("404 answer is a completed transfer")
        << QStringLiteral("404") << qint32(ZBHTTPStatusFinished) << true << finished;
    QTest::newRow("stream error") << QStringLiteral("refused") << qint32(ZBHTTPStatusFailed) << false << finished;
    QTest::newRow("time-out") << QStringLiteral("silence") << qint32(ZBHTTPStatusTimedOut) << false << finished;
    QTest::newRow("cancel") << QStringLiteral("cancel") << qint32(ZBHTTPStatusCanceled) << true << finished;
    QTest::newRow("local failure: no host")
        << QStringLiteral("no host") << qint32(ZBHTTPStatusFailed) << false << QStringList { kCallback, kReply, kSent };
    QTest::newRow("abandoned authentication")
        << QStringLiteral("digest only") << qint32(ZBHTTPStatusFinished) << false << QStringList { kSent, kCallback };
}

void TestZBHTTPRequestTransfer::everyEndingCallsTheTargetOnce()
{
    QFETCH(QString, ending);
    QFETCH(qint32, finalStatus);
    QFETCH(bool, succeeded);
    QFETCH(QStringList, events);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    QUrl url = server.url(QStringLiteral("/report"));
    if (ending == QLatin1String("answer")) {
        server.enqueue(ZBTestReply::answer(200, "thanks"));
    } else if (ending == QLatin1String("404")) {
        server.enqueue(ZBTestReply::answer(404, "no such form"));
    } else if (ending == QLatin1String("refused")) {
        url = ZBTestHTTPServer::refusingURL();
    } else if (ending == QLatin1String("silence") || ending == QLatin1String("cancel")) {
        server.enqueue(ZBTestReply()
                           .then(ZBTestReply::headerBytes(200, "Content-Length: 10\r\n\r\n") + "part")
                           .endWith(ZBTestReply::Ending::Hold));
    } else if (ending == QLatin1String("no host")) {
        url = QUrl(QStringLiteral("mailto:someone"));
    } else if (ending == QLatin1String("digest only")) {
        server.enqueue(ZBTestReply::answer(401, {}, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
    }

    RecordingTarget target;
    ZBHTTPRequest request(url);
    request.setTimeoutAfterSeconds(kShortIdleSeconds);
    request.setHTTPMethod(QStringLiteral("POST"));
    request.setPostDataFromString(QStringLiteral("crashLog=…"));
    QSignalSpy completed(&request, &ZBHTTPRequest::completed);
    request.sendRequest(&target, "downloadCallback");
    if (ending == QLatin1String("cancel")) {
        QVERIFY(QTest::qWaitFor([&] { return request.status() == ZBHTTPStatusReceiving; }, kDeadlineMs));
        request.cancelDownload();
    }
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.constFirst().constFirst().value<ZBHTTPRequest *>(), &request);
    QCOMPARE(request.status(), finalStatus);
    QCOMPARE(request.succeeded(), succeeded);
    QCOMPARE(target.events, events);
    if (ending == QLatin1String("404"))
        QCOMPARE(request.responseStatusCode(), qint64(404));
    if (ending == QLatin1String("answer")) {
        QCOMPARE(target.statusAtCall, qint32(ZBHTTPStatusFinished));
        QCOMPARE(request.responseStatusCode(), qint64(200));
        QCOMPARE(request.responseBody(), QByteArray("thanks"));
        // What crossed the socket is exactly the message the request built.
        QCOMPARE(server.requests().constFirst().raw, request.requestMessage()->serialized());
    }
    if (ending == QLatin1String("silence")) {
        QVERIFY(request.timedOut());
        QVERIFY(target.statusAtCall == ZBHTTPStatusSending || target.statusAtCall == ZBHTTPStatusReceiving);
    }
    // A late cancel after the end changes the state only.
    request.cancelDownload();
    QTest::qWait(50);
    QCOMPARE(target.calls, 1);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(request.status(), qint32(ZBHTTPStatusCanceled));
}

void TestZBHTTPRequestTransfer::callbackReachesOnlyAnOfferingLiveTarget_data()
{
    QTest::addColumn<QByteArray>("callback");
    QTest::addColumn<bool>("targetLives");
    QTest::addColumn<int>("calls");
    QTest::newRow("offered") << QByteArray("downloadCallback") << true << 1;
    // A name the target does not offer is skipped without complaint.
    QTest::newRow("not offered") << QByteArray("requestDone") << true << 0;
    QTest::newRow("target gone") << QByteArray("downloadCallback") << false << 0;
}

void TestZBHTTPRequestTransfer::callbackReachesOnlyAnOfferingLiveTarget()
{
    QFETCH(QByteArray, callback);
    QFETCH(bool, targetLives);
    QFETCH(int, calls);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200, "thanks"));
    RecordingTarget observer;
    auto target = std::make_unique<RecordingTarget>();
    ZBHTTPRequest request(server.url());
    QSignalSpy completed(&request, &ZBHTTPRequest::completed);
    request.sendRequest(target.get(), callback);
    if (!targetLives)
        target.reset();
    QVERIFY(completed.wait(kDeadlineMs));
    QTest::qWait(kSettleMs);
    QCOMPARE(target ? target->calls : 0, calls);
    // The signal and the notification go out whoever hears the callback.
    QCOMPARE(completed.count(), 1);
    QCOMPARE(observer.events.count(kReply), 1);
}

void TestZBHTTPRequestTransfer::clientReleaseSilencesTheCallback()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply()
                       .then(ZBTestReply::headerBytes(200, "Content-Length: 10\r\n\r\n") + "part")
                       .endWith(ZBTestReply::Ending::Hold));
    RecordingTarget target;
    ZBHTTPRequest request(server.url());
    request.setTimeoutAfterSeconds(kShortIdleSeconds);
    QSignalSpy completed(&request, &ZBHTTPRequest::completed);
    request.sendRequest(&target, "downloadCallback");
    QVERIFY(QTest::qWaitFor([&] { return request.status() == ZBHTTPStatusReceiving; }, kDeadlineMs));
    request.cleanUpForClientRelease();
    // Past the idle time-out: neither the stream nor the timer is left to end it.
    QTest::qWait(int(kShortIdleSeconds * 1000) + kSettleMs);
    QCOMPARE(target.calls, 0);
    QCOMPARE(completed.count(), 0);
    server.closeConnections();
    QTest::qWait(kSettleMs);
    QCOMPARE(completed.count(), 0);
}

void TestZBHTTPRequestTransfer::sendingFromAnotherThreadCallsBackOnTheMainThread()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    RecordingTarget target;
    QThread *callbackThread = nullptr;
    connect(
        ZBNotificationCenter::defaultCenter(), &ZBNotificationCenter::notificationPosted, &target,
        [&](const QString &name, QObject *) {
            if (name == kReply)
                callbackThread = QThread::currentThread();
        },
        Qt::DirectConnection);

    std::unique_ptr<ZBHTTPRequest> request;
    QThread *worker = QThread::create([&] {
        request = std::make_unique<ZBHTTPRequest>(server.url(QStringLiteral("/from-worker")));
        request->sendRequest(&target, "downloadCallback");
    });
    worker->start();
    QVERIFY(worker->wait(kDeadlineMs));
    delete worker;
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QCOMPARE(callbackThread, QThread::currentThread());
    QCOMPARE(request->thread(), QThread::currentThread());
    QCOMPARE(server.requests().size(), 1);
}

void TestZBHTTPRequestTransfer::sendReturnsBeforeAnythingIsBuilt()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    RecordingTarget target;
    ZBHTTPRequest request(server.url());
    request.sendRequest(&target, "downloadCallback");
    QCOMPARE(request.status(), qint32(ZBHTTPStatusNotStarted));
    QVERIFY(!request.requestMessage());
    QVERIFY(QTest::qWaitFor([&] { return request.status() == ZBHTTPStatusSending; }, kDeadlineMs));
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
}

void TestZBHTTPRequestTransfer::emptyURLIsCancelledWithoutNetwork()
{
    RecordingTarget target;
    ZBHTTPRequest request;
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QCOMPARE(request.status(), qint32(ZBHTTPStatusCanceled));
    QCOMPARE(target.events, (QStringList { kCallback, kReply, kSent }));
    QVERIFY(!request.requestMessage());
}

void TestZBHTTPRequestTransfer::deliveredBytesPushTheIdleDeadlineBack()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    // Six bytes, each after most of the idle time-out: the whole answer takes
    // several time-outs, yet no gap is longer than one.
    const int gapMs = int(kShortIdleSeconds * 1000 * 0.6);
    server.enqueue(
        ZBTestReply().then(ZBTestReply::headerBytes(200, "Content-Length: 6\r\n\r\n")).trickle("abcdef", gapMs));
    RecordingTarget target;
    ZBHTTPRequest request(server.url());
    request.setTimeoutAfterSeconds(kShortIdleSeconds);
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QVERIFY(!request.timedOut());
    QCOMPARE(request.responseBody(), QByteArray("abcdef"));
    QCOMPARE(request.status(), qint32(ZBHTTPStatusFinished));
}

void TestZBHTTPRequestTransfer::streamErrorLogsOneLineWithoutPassword()
{
    QUrl url = ZBTestHTTPServer::refusingURL(QStringLiteral("/upload"));
    url.setUserInfo(QStringLiteral("user:hunter2"));
    RecordingTarget target;
    ZBHTTPRequest request(url);
    QString log;
    {
        StderrCapture capture;
        request.sendRequest(&target, "downloadCallback");
        waitForCallback(target);
        log = capture.text();
    }
    QCOMPARE(request.errorDomain(), qint64(ZBStreamError::DomainPOSIX));
    QCOMPARE(request.errorCode(), qint64(61));
    QCOMPARE(log.count(QLatin1String("HTTP download error -- ")), 1);
    QVERIFY(log.contains(
        QLatin1String("HTTP download error -- POSIX error: Connection refused. -- URL: http://user@127.0.0.1:")));
    // curl's own words follow the sentence.
    QVERIFY(log.contains(QLatin1String("/upload code: 61 -- Failed to connect to 127.0.0.1 port")));
    QVERIFY(!log.contains(QLatin1String("hunter2")));
}

void TestZBHTTPRequestTransfer::gzipBodyArrivesInflated_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("bodySent");
    QTest::addColumn<bool>("inflated");
    QTest::newRow("gzip") << QByteArray("gzip") << QStringLiteral("whole") << true;
    QTest::newRow("GZIP is not the exact value") << QByteArray("GZIP") << QStringLiteral("whole") << false;
    QTest::newRow("gzip that does not inflate stays") << QByteArray("gzip") << QStringLiteral("broken") << false;
    QTest::newRow("gzip cut off by the server stays") << QByteArray("gzip") << QStringLiteral("cut off") << false;
}

void TestZBHTTPRequestTransfer::gzipBodyArrivesInflated()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QString, bodySent);
    QFETCH(bool, inflated);
    const QByteArray text = QByteArray("Thank you for the report.\n").repeated(500);
    const QByteArray compressed = gzipped(text);
    const QByteArray encodingLine = "Content-Encoding: " + encoding + "\r\n";
    QByteArray received = compressed;
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    if (bodySent == QLatin1String("whole")) {
        server.enqueue(ZBTestReply::answer(200, compressed, encodingLine));
    } else if (bodySent == QLatin1String("broken")) {
        received = compressed.left(40);
        server.enqueue(ZBTestReply::answer(200, received, encodingLine));
    } else {
        // The connection closes before the announced length: a stream error.
        received = compressed.left(compressed.size() / 2);
        const QByteArray lengthLine = "Content-Length: " + QByteArray::number(compressed.size()) + "\r\n";
        server.enqueue(ZBTestReply()
                           .then(ZBTestReply::headerBytes(200, encodingLine + lengthLine + "\r\n") + received)
                           .endWith(ZBTestReply::Ending::Close));
    }
    RecordingTarget target;
    ZBHTTPRequest request(server.url());
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    // The transport hands the body over as sent; only the request inflates it.
    QCOMPARE(request.responseBody(), inflated ? text : received);
}

void TestZBHTTPRequestTransfer::receivedCookieGoesWithTheNextRequest()
{
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200, "first", "Set-Cookie: session=abc; Path=/\r\nSet-Cookie: lang=en\r\n"));
    server.enqueue(ZBTestReply::answer(200, "second"));
    for (int round = 0; round < 2; ++round) {
        RecordingTarget target;
        ZBHTTPRequest request(server.url(QStringLiteral("/cookies")));
        request.sendRequest(&target, "downloadCallback");
        waitForCallback(target);
    }
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(!server.requests().at(0).header("Cookie"));
    const QByteArray cookie = server.requests().at(1).header("Cookie").value_or(QByteArray());
    QVERIFY2(cookie == "session=abc; lang=en" || cookie == "lang=en; session=abc", cookie.constData());
}

void TestZBHTTPRequestTransfer::retriesFollowTheirRules_data()
{
    QTest::addColumn<QList<ZBTestReply>>("replies");
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<int>("requests");
    QTest::addColumn<qint64>("finalStatus");
    QTest::addColumn<QList<QByteArray>>("authorizations");
    const ZBTestReply challenge = ZBTestReply::answer(401, "who?", "WWW-Authenticate: Basic realm=\"reports\"\r\n");
    const ZBTestReply ok = ZBTestReply::answer(200, "in");
    const QByteArray none;
    QTest::newRow("401 answered with the URL's credentials")
        << QList<ZBTestReply> { challenge, ok } << QStringLiteral("user:pass") << 2 << qint64(200)
        << QList<QByteArray> { basic("user:pass"), basic("user:pass") };
    // The first request already carries the URL's credentials; the first retry
    // offers them again, later ones empty credentials, and four restarts is the limit.
    QTest::newRow("401 for ever: four restarts, then final")
        << QList<ZBTestReply> { challenge } << QStringLiteral("user:pass") << 5 << qint64(401)
        << QList<QByteArray> { basic("user:pass"), basic("user:pass"), basic(":"), basic(":"), basic(":") };
    QTest::newRow("408 restarts the same message")
        << QList<ZBTestReply> { ZBTestReply::answer(408), ZBTestReply::answer(408), ok } << QString() << 3
        << qint64(200) << QList<QByteArray> { none, none, none };
    QTest::newRow("408 for ever is bounded too") << QList<ZBTestReply> { ZBTestReply::answer(408) } << QString() << 5
                                                 << qint64(408) << QList<QByteArray> { none, none, none, none, none };
}

void TestZBHTTPRequestTransfer::retriesFollowTheirRules()
{
    QFETCH(QList<ZBTestReply>, replies);
    QFETCH(QString, userInfo);
    QFETCH(int, requests);
    QFETCH(qint64, finalStatus);
    QFETCH(QList<QByteArray>, authorizations);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    for (const ZBTestReply &reply : replies)
        server.enqueue(reply);
    QUrl url = server.url(QStringLiteral("/upload"));
    url.setUserInfo(userInfo);

    RecordingTarget target;
    ZBHTTPRequest request(url);
    request.setHTTPMethod(QStringLiteral("POST"));
    request.setPostDataFromString(QStringLiteral("report"));
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.calls, 1);
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(request.responseStatusCode(), finalStatus);
    QCOMPARE(request.retriedRequestCount(), qint64(requests - 1));
    QCOMPARE(target.events.count(kReply), 1);
    for (int i = 0; i < requests; ++i) {
        QCOMPARE(server.requests().at(i).header("Authorization").value_or(QByteArray()), authorizations.at(i));
        QCOMPARE(server.requests().at(i).body, QByteArray("report"));
    }
}

void TestZBHTTPRequestTransfer::delegateAnswersLaterOrDeclines_data()
{
    QTest::addColumn<bool>("decline");
    QTest::newRow("answers later") << false;
    QTest::newRow("declines") << true;
}

void TestZBHTTPRequestTransfer::delegateAnswersLaterOrDeclines()
{
    QFETCH(bool, decline);
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.setResponder([](const ZBTestReceivedRequest &request, int) {
        if (request.header("Authorization") == basic("ann:open sesame"))
            return ZBTestReply::answer(200, "welcome");
        return ZBTestReply::answer(401, {}, "WWW-Authenticate: Basic realm=\"reports\"\r\n");
    });
    DelegatingTarget target;
    target.answer = decline ? DelegatingTarget::Answer::Decline : DelegatingTarget::Answer::Later;
    target.user = QStringLiteral("ann");
    target.password = QStringLiteral("open sesame");
    ZBHTTPRequest request(server.url());
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);
    QCOMPARE(target.asked, 1);
    QVERIFY(!target.askedForProxy);
    QCOMPARE(target.calls, 1);
    if (decline) {
        QVERIFY(request.requestErrorDidOccur());
        QVERIFY(!request.succeeded());
        QCOMPARE(target.events, (QStringList { kSent, kCallback }));
        QCOMPARE(server.requests().size(), 1);
    } else {
        QCOMPARE(request.responseStatusCode(), qint64(200));
        QCOMPARE(request.responseBody(), QByteArray("welcome"));
        QCOMPARE(server.requests().size(), 2);
    }
}

void TestZBHTTPRequestTransfer::proxyCredentialsThroughSquid_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("finalStatus");
    QTest::addColumn<int>("proxyAttempts");
    QTest::newRow("none stored: 407 until the limit") << QStringLiteral("none") << qint64(407) << 5;
    QTest::newRow("in the proxy address") << QStringLiteral("address") << qint64(200) << 1;
    QTest::newRow("stored for the session") << QStringLiteral("session") << qint64(200) << 1;
    QTest::newRow("from the delegate after a 407") << QStringLiteral("delegate") << qint64(200) << 2;
}

void TestZBHTTPRequestTransfer::proxyCredentialsThroughSquid()
{
    QFETCH(QString, source);
    QFETCH(qint64, finalStatus);
    QFETCH(int, proxyAttempts);
    const QString proxyUser = QStringLiteral("reporter");
    const QString proxyPassword = QStringLiteral("pr0xy pass");
    ZBTestSquidProxy squid(proxyUser, proxyPassword);
    QString failure;
    if (!squid.start(&failure))
        QFAIL(qPrintable(failure));
    ZBTestHTTPServer server;
    QVERIFY(server.listen());
    server.enqueue(ZBTestReply::answer(200, "via squid"));

    const QByteArray address = source == QLatin1String("address")
        ? "http://reporter:pr0xy%20pass@127.0.0.1:" + QByteArray::number(squid.port())
        : "http://127.0.0.1:" + QByteArray::number(squid.port());
    ScopedEnvironment proxy("http_proxy", address);
    // Each row has a proxy port of its own, so no earlier row's credential applies.
    const ZBCredentialStorage::ProtectionSpace space { QStringLiteral("127.0.0.1"), squid.port(),
        ZBCredentialStorage::SpaceType::HTTPProxy };
    if (source == QLatin1String("session"))
        ZBCredentialStorage::sharedCredentialStorage()->setDefaultCredential({ proxyUser, proxyPassword }, space);

    DelegatingTarget target;
    target.user = proxyUser;
    target.password = proxyPassword;
    // A delegate without the credentials slot: every retry goes on at once.
    RecordingTarget silentDelegate;
    ZBHTTPRequest request(server.url(QStringLiteral("/through")));
    if (source != QLatin1String("delegate"))
        request.setAuthenticationDelegate(&silentDelegate);
    request.sendRequest(&target, "downloadCallback");
    waitForCallback(target);

    QCOMPARE(target.calls, 1);
    QCOMPARE(request.responseStatusCode(), finalStatus);
    QCOMPARE(squid.handledRequests().size(), proxyAttempts);
    QCOMPARE(server.requests().size(), finalStatus == 200 ? 1 : 0);
    if (finalStatus == 200) {
        QCOMPARE(request.responseBody(), QByteArray("via squid"));
        QVERIFY(!server.requests().constFirst().header("Proxy-Authorization"));
    }
    if (source == QLatin1String("delegate")) {
        QVERIFY(target.askedForProxy);
        // The restart's proxy step replaced the delegate's credentials by the stored one: none.
        QVERIFY(request.proxyUsername().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestZBHTTPRequestTransfer)
#include "tst_zbhttprequesttransfer.moc"
