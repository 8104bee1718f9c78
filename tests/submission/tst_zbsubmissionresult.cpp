#include "ZBHTTPCrashSubmitter.h"
#include "ZBHTTPRequest.h"
#include "ZBStoredReportSubmitter.h"
#include "ZBSubmissionResult.h"
#include "ZBTestHTTPServer.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kVerdictDeadlineMs = 20000;

QVariantMap crashInformation()
{
    return QVariantMap {
        { QStringLiteral("userNotes"), QStringLiteral("Beim Speichern — 💥") },
        { QStringLiteral("crashLog"), QStringLiteral("Process: Host [4242]\nSignal: SIGSEGV\n") },
        { QStringLiteral("consoleLog"), QStringLiteral("12:00:01 Host[4242]: saving\r\n") },
        { QStringLiteral("userEmail"), QStringLiteral("jo@example.org") },
    };
}

} // namespace

// A delegate as the application controller is one: it keeps the success flag
// and the class the submitter holds at that moment.
class OutcomeRecorder : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    bool success = false;
    std::optional<ZBSubmissionOutcome> outcome;

public Q_SLOTS:
    void zbHTTPCrashSubmitter(ZBHTTPCrashSubmitter *submitter, bool succeeded)
    {
        ++calls;
        success = succeeded;
        outcome = submitter->result().outcome;
    }
};

// The callback target of a plain request.
class RequestTarget : public QObject
{
    Q_OBJECT
public:
    std::optional<ZBSubmissionResult> result;

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request) { result = ZBSubmissionResult::ofRequest(*request); }
};

// How each way an upload can end is judged, against a real loopback server,
// and a stored report sent again byte for byte.
class tst_ZBSubmissionResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void outcomeOfEachEnding_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection is refused; -1: no answer in time
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("description");

        const int delivered = int(ZBSubmissionOutcome::Delivered);
        const int later = int(ZBSubmissionOutcome::RetryLater);
        const int refused = int(ZBSubmissionOutcome::RefusedForGood);
        QTest::newRow("200") << 200 << delivered << QStringLiteral("status 200");
        QTest::newRow("connection refused") << 0 << later << QStringLiteral("POSIX error: Connection refused.");
        QTest::newRow("no answer in time") << -1 << later << QStringLiteral("timed out after 1 seconds");
        QTest::newRow("408 after its retries") << 408 << later << QStringLiteral("status 408");
        QTest::newRow("429") << 429 << later << QStringLiteral("status 429");
        QTest::newRow("500") << 500 << later << QStringLiteral("status 500");
        QTest::newRow("503") << 503 << later << QStringLiteral("status 503");
        QTest::newRow("599") << 599 << later << QStringLiteral("status 599");
        QTest::newRow("201: not the answer that takes a report") << 201 << refused << QStringLiteral("status 201");
        QTest::newRow("400") << 400 << refused << QStringLiteral("status 400");
        QTest::newRow("404") << 404 << refused << QStringLiteral("status 404");
        QTest::newRow("413") << 413 << refused << QStringLiteral("status 413");
    }

    void outcomeOfEachEnding()
    {
        QFETCH(int, status);
        QFETCH(int, outcome);
        QFETCH(QString, description);

        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        if (status > 0)
            server.enqueue(ZBTestReply::answer(status, QByteArrayLiteral("the server's words")));
        else
            server.enqueue(ZBTestReply().endWith(ZBTestReply::Ending::Hold));
        const QUrl url = status == 0 ? ZBTestHTTPServer::refusingURL() : server.url(QStringLiteral("/report"));

        // A plain request, so that the time-out can be short.
        ZBHTTPRequest request(url);
        request.setHTTPMethod(QStringLiteral("POST"));
        request.setPostData(QByteArrayLiteral("report"));
        request.setTimeoutAfterSeconds(1);
        RequestTarget target;
        request.sendRequest(&target, QByteArrayLiteral("downloadCallback"));
        QVERIFY(QTest::qWaitFor([&] { return target.result.has_value(); }, kVerdictDeadlineMs));

        QCOMPARE(int(target.result->outcome), outcome);
        QCOMPARE(target.result->description, description);
        if (status > 0) {
            QCOMPARE(target.result->statusCode, status);
            QCOMPARE(target.result->serverResponseText, QStringLiteral("the server's words"));
        } else {
            QCOMPARE(target.result->statusCode, -1);
            QVERIFY(!target.result->serverResponseText);
        }
    }

    void addressWithoutHostIsRefusedForGood_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("no host") << QUrl(QStringLiteral("http:///report"));
        QTest::newRow("no address") << QUrl();
    }

    // Without a host the request cannot be made: sending it again cannot help.
    void addressWithoutHostIsRefusedForGood()
    {
        QFETCH(QUrl, url);
        OutcomeRecorder delegate;
        ZBHTTPCrashSubmitter submitter(url, crashInformation());
        submitter.submitCrashNotifyingDelegate(&delegate);
        QVERIFY(QTest::qWaitFor([&] { return delegate.calls > 0; }, kVerdictDeadlineMs));
        QCOMPARE(*delegate.outcome, ZBSubmissionOutcome::RefusedForGood);
        QCOMPARE(submitter.result().statusCode, -1);
    }

    // The body and Content-Type the submitter posted, sent again by the stored
    // report's submitter, reach the server as the very same bytes.
    void storedReportIsSentAgainByteForByte()
    {
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(503));
        server.enqueue(ZBTestReply::answer(200, QByteArrayLiteral("Thanks")));

        // The delegate's flag keeps its meaning; the class comes beside it.
        OutcomeRecorder delegate;
        ZBHTTPCrashSubmitter first(server.url(QStringLiteral("/report")), crashInformation());
        QSignalSpy firstFinished(&first, &ZBHTTPCrashSubmitter::submissionFinished);
        first.submitCrashNotifyingDelegate(&delegate);
        QVERIFY(QTest::qWaitFor([&] { return !firstFinished.isEmpty(); }, kVerdictDeadlineMs));
        QCOMPARE(delegate.calls, 1);
        QVERIFY(!delegate.success);
        QCOMPARE(*delegate.outcome, ZBSubmissionOutcome::RetryLater);
        QCOMPARE(firstFinished.first().at(1).value<ZBSubmissionOutcome>(), ZBSubmissionOutcome::RetryLater);
        QCOMPARE(first.result().description, QStringLiteral("status 503"));
        QVERIFY(first.postedContentType().startsWith(QLatin1String("multipart/form-data; boundary=")));

        ZBStoredReportSubmitter again(
            server.url(QStringLiteral("/report")), first.postedBody(), first.postedContentType());
        QSignalSpy finished(&again, &ZBStoredReportSubmitter::finished);
        again.submit();
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kVerdictDeadlineMs));
        const auto result = finished.first().at(0).value<ZBSubmissionResult>();
        QCOMPARE(result.outcome, ZBSubmissionOutcome::Delivered);
        QCOMPARE(result.serverResponseText, QStringLiteral("Thanks"));

        QCOMPARE(server.requests().size(), 2);
        const ZBTestReceivedRequest &original = server.requests().at(0);
        const ZBTestReceivedRequest &resent = server.requests().at(1);
        QCOMPARE(resent.method, QByteArrayLiteral("POST"));
        QCOMPARE(resent.body, original.body);
        QCOMPARE(resent.body, first.postedBody());
        QCOMPARE(resent.header("Content-Type"), original.header("Content-Type"));
        QCOMPARE(resent.header("Content-Length"), original.header("Content-Length"));
    }
};

QTEST_GUILESS_MAIN(tst_ZBSubmissionResult)
#include "tst_zbsubmissionresult.moc"
