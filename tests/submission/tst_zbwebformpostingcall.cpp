#include "MultipartSink.h"
#include "ZBHTTPMessage.h"
#include "ZBTestHTTPServer.h"
#include "ZBWebFormPostingCall.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

namespace {

constexpr int kCompletionDeadlineMs = 10000;

const QStringList kReportFields { QStringLiteral("crashLog"), QStringLiteral("consoleLog"), QStringLiteral("userNotes"),
    QStringLiteral("userEmail") };

// RFC 2046: 1 to 70 of these characters, the last one not a space.
bool isRFC2046Boundary(const QString &boundary)
{
    static const QRegularExpression grammar(QStringLiteral("^[0-9A-Za-z'()+_,./:=? -]{0,69}[0-9A-Za-z'()+_,./:=?-]$"));
    return grammar.match(boundary).hasMatch();
}

} // namespace

// Counts the completions of a send.
class Completion : public QObject
{
    Q_OBJECT
public:
    int calls = 0;

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *) { ++calls; }
};

// The multipart body as it goes on the wire, byte for byte, and the log text
// kept beside it.
class tst_ZBWebFormPostingCall : public QObject
{
    Q_OBJECT

private:
    // Spelled out here rather than taken from the class, so that a changed
    // boundary shows.
    static QByteArray boundary()
    {
        return QByteArrayLiteral("----HarrowmintFormSubmissionBoundaryukkkkk99913444+-dsxxxparty+time+excellent!yzf");
    }
    static QByteArray closing() { return "--" + boundary() + "--\r\n"; }
    static QByteArray delimiter() { return "--" + boundary(); }
    static QUrl serverURL() { return QUrl(QStringLiteral("http://127.0.0.1:9/report")); }

    // Posts the four report fields with these values; the completion's status.
    static qint64 postReport(ZBWebFormPostingCall &call, const QStringList &values)
    {
        for (qsizetype i = 0; i < kReportFields.size(); ++i)
            call.addStringFormSection(kReportFields.at(i), values.at(i));
        Completion completion;
        call.sendRequest(&completion, QByteArrayLiteral("downloadCallback"));
        if (!QTest::qWaitFor([&] { return completion.calls > 0; }, kCompletionDeadlineMs))
            return -1;
        return call.responseStatusCode();
    }

    // Each field exactly once, with exactly its value.
    static void verifyFieldsArrived(const QJsonObject &report, const QStringList &values)
    {
        QStringList names = MultipartSink::names(report);
        QStringList expectedNames = kReportFields;
        names.sort();
        expectedNames.sort();
        QCOMPARE(names, expectedNames);
        const QMap<QString, QByteArray> received = MultipartSink::contents(report);
        for (qsizetype i = 0; i < kReportFields.size(); ++i)
            QCOMPARE(received.value(kReportFields.at(i)), values.at(i).toUtf8());
    }

    static QByteArray sentBody(ZBWebFormPostingCall &call)
    {
        call.createRequest();
        if (!call.requestMessage())
            return QByteArray();
        const ZBHTTPMessage &message = *call.requestMessage();
        if (message.headerField("Content-Length") != QByteArray::number(message.body().size()))
            return "Content-Length does not match the body";
        return message.body();
    }

private Q_SLOTS:
    void freshCall()
    {
        ZBWebFormPostingCall call(serverURL());
        QCOMPARE(call.httpMethod(), QStringLiteral("POST"));
        QCOMPARE(boundary().size(), 81);
        QCOMPARE(call.boundaryString().toUtf8(), boundary());
        QCOMPARE(call.stringForRequestHeaderName(QStringLiteral("Content-Type")).toUtf8(),
            "multipart/form-data; boundary=" + boundary());
        QCOMPARE(call.stringForLoggingRequestContent(), QString());
    }

    void workedExample()
    {
        ZBWebFormPostingCall call(serverURL());
        call.addStringFormSection(QStringLiteral("crashLog"), QStringLiteral("abc"));
        call.addStringFormSection(QStringLiteral("userNotes"), QString());

        const QByteArray sections = "--" + boundary() + "\r\n"
            + "Content-Disposition: form-data; name=\"crashLog\"\r\n\r\n" + "abc\r\n" + "--" + boundary() + "\r\n"
            + "Content-Disposition: form-data; name=\"userNotes\"\r\n\r\n" + "\r\n";
        const QByteArray body = sentBody(call);
        QCOMPARE(body, sections + closing());
        QCOMPARE(body.size(), 367);
        QCOMPARE(call.requestMessage()->headerField("Content-Length"), QByteArray("367"));
        QCOMPARE(call.requestMessage()->headerField("Content-Type"), "multipart/form-data; boundary=" + boundary());
        QCOMPARE(call.stringForLoggingRequestContent(), QString::fromUtf8(sections));
        QCOMPARE(call.stringForLoggingRequestContent()->size(), 280);
    }

    // Every run of the message construction closes the body again; one send
    // runs it once.
    void closingDelimiterPerRun()
    {
        ZBWebFormPostingCall call(serverURL());
        QCOMPARE(sentBody(call), closing());
        QCOMPARE(closing().size(), 87);
        QCOMPARE(sentBody(call), closing() + closing());
        QCOMPARE(call.stringForLoggingRequestContent(), QString());
    }

    void fileSection_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("headerLines");
        QTest::addColumn<QString>("logDump");

        const QByteArray disposition = "Content-Disposition: form-data; name=\"attachment\"; filename=\"core.txt\"\r\n";
        QTest::newRow("with type") << QStringLiteral("text/plain") << QByteArray("AB\n")
                                   << disposition + "Content-Type: text/plain\r\n\r\n"
                                   << QStringLiteral("[File data, 3 bytes first 1K shown]\nNSData 3 bytes:\n"
                                                     "41 42 0A                                        | AB.");
        QTest::newRow("no type") << QString() << QByteArray("AB\n") << disposition + "\r\n"
                                 << QStringLiteral("[File data, 3 bytes first 1K shown]\nNSData 3 bytes:\n"
                                                   "41 42 0A                                        | AB.");
        QTest::newRow("no data") << QStringLiteral("application/octet-stream") << QByteArray()
                                 << disposition + "Content-Type: application/octet-stream\r\n\r\n"
                                 << QStringLiteral("[File data, 0 bytes first 1K shown]\nNSData 0 bytes:\n");

        QByteArray large(5000, '\0');
        for (qsizetype index = 0; index < large.size(); ++index)
            large[index] = char(index % 251);
        QString largeDump = QStringLiteral(
            "[File data, 5000 bytes first 1K shown]\nNSData 5000 bytes (showing bytes 0 through 1024):\n");
        for (int line = 0; line < 64; ++line) {
            QString hex;
            QString characters;
            for (int column = 0; column < 16; ++column) {
                const auto byte = static_cast<unsigned char>(large.at(line * 16 + column));
                hex += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
                characters += byte >= 0x20 && byte <= 0x7F ? QLatin1Char(char(byte)) : QLatin1Char('.');
            }
            largeDump += (line ? QStringLiteral("\n") : QString()) + hex + QStringLiteral("| ") + characters;
        }
        QTest::newRow("5000 bytes") << QStringLiteral("image/png") << large
                                    << disposition + "Content-Type: image/png\r\n\r\n"
                                    << largeDump;
    }

    void fileSection()
    {
        QFETCH(QString, mimeType);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, headerLines);
        QFETCH(QString, logDump);

        ZBWebFormPostingCall call(serverURL());
        call.addFileFormSection(QStringLiteral("attachment"), QStringLiteral("core.txt"), mimeType, data);
        const QByteArray header = "--" + boundary() + "\r\n" + headerLines;
        QCOMPARE(sentBody(call), header + data + "\r\n" + closing());
        QCOMPARE(call.stringForLoggingRequestContent(), QString::fromUtf8(header) + logDump + QStringLiteral("\r\n"));
    }

    // Text goes out as UTF-8 and is counted in bytes; names and values are not
    // quoted or escaped.
    void textIsSentVerbatimAsUTF8()
    {
        const QString value = QStringLiteral("Grüße aus Köln \U0001F680\r\n--not a delimiter\"");
        ZBWebFormPostingCall call(serverURL());
        call.addStringFormSection(QStringLiteral("notes \"ü\""), value);
        const QByteArray expected = "--" + boundary() + "\r\n"
            + "Content-Disposition: form-data; name=\"notes \"\xC3\xBC\"\"\r\n\r\n" + value.toUtf8() + "\r\n"
            + closing();
        QCOMPARE(sentBody(call), expected);
    }

    void boundaryChangeAppliesToLaterSections()
    {
        ZBWebFormPostingCall call(serverURL());
        call.addStringFormSection(QStringLiteral("a"), QStringLiteral("1"));
        call.setBoundaryString(QStringLiteral("xyz"));
        call.addStringFormSection(QStringLiteral("b"), QStringLiteral("2"));
        QCOMPARE(call.stringForRequestHeaderName(QStringLiteral("Content-Type")),
            QStringLiteral("multipart/form-data; boundary=xyz"));
        QCOMPARE(sentBody(call),
            "--" + boundary() + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                + "--xyz\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--xyz--\r\n");
    }

    // A real multipart parser reads text and file sections back intact.
    void serverReadsSections()
    {
        MultipartSink sink;
        QVERIFY(sink.isListening());
        QByteArray file(5000, '\0');
        for (qsizetype index = 0; index < file.size(); ++index)
            file[index] = char((index * 7) % 256);
        const QString notes = QStringLiteral("Grüße aus Köln \U0001F680 — ça plante");

        ZBWebFormPostingCall call(sink.url(200, QStringLiteral("ok")));
        call.addStringFormSection(QStringLiteral("userNotes"), notes);
        call.addFileFormSection(
            QStringLiteral("core"), QStringLiteral("core.bin"), QStringLiteral("application/octet-stream"), file);
        call.addFileFormSection(QStringLiteral("empty"), QStringLiteral("empty.txt"), QString(), QByteArray());
        Completion completion;
        call.sendRequest(&completion, QByteArrayLiteral("downloadCallback"));
        QVERIFY(QTest::qWaitFor([&] { return completion.calls > 0; }, kCompletionDeadlineMs));
        QVERIFY(call.succeeded());

        const std::optional<QJsonObject> report = sink.nextReport();
        QVERIFY(report);
        QCOMPARE(MultipartSink::names(*report),
            QStringList({ QStringLiteral("core"), QStringLiteral("empty"), QStringLiteral("userNotes") }));
        const QMap<QString, QByteArray> received = MultipartSink::contents(*report);
        QCOMPARE(QString::fromUtf8(received.value(QStringLiteral("userNotes"))), notes);
        QCOMPARE(received.value(QStringLiteral("core")), file);
        QCOMPARE(received.value(QStringLiteral("empty")), QByteArray());
        const QJsonArray parts = report->value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.at(0)[QStringLiteral("filename")].toString(), QStringLiteral("core.bin"));
        QCOMPARE(parts.at(0)[QStringLiteral("contentType")].toString(), QStringLiteral("application/octet-stream"));
        QCOMPARE(report->value(QStringLiteral("contentLength")).toString().toLongLong(),
            call.requestMessage()->body().size());
    }

    // Content that holds the delimiter line, or would look like one to a lax
    // parser, reaches an independent parser intact: no field is cut short and
    // none can be injected.
    void contentHoldingTheDelimiterArrivesIntact_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("boundaryChanges");
        const QString d = QString::fromUtf8(delimiter());
        const QString notes = QStringLiteral("It crashed while saving.");
        const QString email = QStringLiteral("user@example.com");
        const QString injection = QStringLiteral("log\r\n") + d
            + QStringLiteral("\r\nContent-Disposition: form-data; name=\"userEmail\"\r\n\r\nmallory@example.com\r\n");
        QTest::newRow("delimiter line posing as a field")
            << QStringList { injection, QStringLiteral("quiet"), notes, email } << true;
        QTest::newRow("delimiter followed by other text")
            << QStringList { QStringLiteral("a"), d + QStringLiteral("tail of the line"), notes, email } << true;
        QTest::newRow("closing delimiter") << QStringList {
            QStringLiteral("log\r\n") + d + QStringLiteral("--\r\nmore"), QStringLiteral("b"), notes, email
        } << true;
        QTest::newRow("LF line ends") << QStringList { QStringLiteral("line\n") + d + QStringLiteral("\nline"),
            QStringLiteral("c"), notes, email }
                                      << true;
        QTest::newRow("CR line ends") << QStringList { QStringLiteral("line\r") + d + QStringLiteral("\r"),
            QStringLiteral("c"), notes, email }
                                      << true;
        QTest::newRow("delimiter ends the value")
            << QStringList { QStringLiteral("log\r\n") + d, QStringLiteral("d"), notes, email } << true;
        QTest::newRow("delimiter is the value") << QStringList { d, d + QStringLiteral("--"), d, d } << true;
        QTest::newRow("one hyphen short of the delimiter") << QStringList {
            QStringLiteral("log\r\n") + d.mid(1) + QStringLiteral("\r\n"), QStringLiteral("e"), notes, email
        } << false;
    }

    void contentHoldingTheDelimiterArrivesIntact()
    {
        QFETCH(QStringList, values);
        QFETCH(bool, boundaryChanges);
        MultipartSink sink;
        QVERIFY(sink.isListening());
        ZBWebFormPostingCall call(sink.url());
        QCOMPARE(postReport(call, values), 200);
        const std::optional<QJsonObject> report = sink.nextReport();
        QVERIFY(report);
        verifyFieldsArrived(*report, values);

        const QString sentBoundary = call.boundaryString();
        QCOMPARE(sentBoundary != QString::fromUtf8(boundary()), boundaryChanges);
        if (boundaryChanges)
            QVERIFY2(isRFC2046Boundary(sentBoundary), qPrintable(sentBoundary));
        // What the server was told is what the call holds, for a later resend.
        QCOMPARE(report->value(QStringLiteral("contentType")).toString(),
            QStringLiteral("multipart/form-data; boundary=") + sentBoundary);
        QCOMPARE(call.stringForRequestHeaderName(QStringLiteral("Content-Type")),
            QStringLiteral("multipart/form-data; boundary=") + sentBoundary);
        QCOMPARE(call.postData(), call.requestMessage()->body());
    }

    // Only the call's own delimiter lines change, in the body and in the log;
    // every byte of content stays where it was.
    void newBoundaryRewritesOnlyTheOwnDelimiters()
    {
        ZBWebFormPostingCall call(serverURL());
        const QString value = QStringLiteral("x\r\n") + QString::fromUtf8(delimiter()) + QStringLiteral("\r\ny");
        call.addStringFormSection(QStringLiteral("crashLog"), value);
        call.addFileFormSection(QStringLiteral("core"), QStringLiteral("core.bin"), QString(), delimiter());
        const QByteArray body = sentBody(call);
        const QByteArray fresh = "--" + call.boundaryString().toUtf8();
        QVERIFY(fresh != delimiter());
        const QByteArray sections = fresh + "\r\nContent-Disposition: form-data; name=\"crashLog\"\r\n\r\n"
            + value.toUtf8() + "\r\n" + fresh
            + "\r\nContent-Disposition: form-data; name=\"core\"; filename=\"core.bin\"\r\n\r\n" + delimiter() + "\r\n";
        QCOMPARE(body, sections + fresh + "--\r\n");
        QVERIFY(call.stringForLoggingRequestContent()->startsWith(
            QString::fromUtf8(fresh + "\r\nContent-Disposition: form-data; name=\"crashLog\"\r\n\r\n") + value));
        QVERIFY(call.stringForLoggingRequestContent()->contains(
            QString::fromUtf8("\r\n" + fresh + "\r\nContent-Disposition: form-data; name=\"core\"")));
        // A second run finds the content clean and keeps the boundary.
        const QString kept = call.boundaryString();
        QCOMPARE(sentBody(call), body + fresh + "--\r\n");
        QCOMPARE(call.boundaryString(), kept);
    }

    // A parser that enforces RFC 2046 (aiohttp's) refuses the fixed boundary;
    // with the conformant style every call has a boundary of its own that it takes.
    void conformantBoundaryPassesAStrictParser()
    {
        MultipartSink strict(QStringLiteral("/usr/bin/python3"), { QStringLiteral(STRICT_MULTIPART_SINK) });
        if (!strict.isListening())
            QSKIP("aiohttp is not installed (scripts/setup.sh installs python3-aiohttp)");
        const QStringList values { QStringLiteral("Thread 0 crashed\r\n") + QString::fromUtf8(delimiter()),
            QStringLiteral("console"), QStringLiteral("Grüße \U0001F680"), QStringLiteral("user@example.com") };

        // Without the crash log, whose delimiter would change the boundary.
        ZBWebFormPostingCall fixed(strict.url());
        for (qsizetype i = 1; i < kReportFields.size(); ++i)
            fixed.addStringFormSection(kReportFields.at(i), values.at(i));
        Completion refused;
        fixed.sendRequest(&refused, QByteArrayLiteral("downloadCallback"));
        QVERIFY(QTest::qWaitFor([&] { return refused.calls > 0; }, kCompletionDeadlineMs));
        QCOMPARE(fixed.responseStatusCode(), 400);
        QVERIFY(strict.nextReport()->contains(QStringLiteral("error")));

        QCOMPARE(ZBWebFormPostingCall::defaultBoundaryStyle(), ZBWebFormPostingCall::BoundaryStyle::Fixed);
        ZBWebFormPostingCall::setDefaultBoundaryStyle(ZBWebFormPostingCall::BoundaryStyle::RFC2046);
        const auto restore = qScopeGuard(
            [] { ZBWebFormPostingCall::setDefaultBoundaryStyle(ZBWebFormPostingCall::BoundaryStyle::Fixed); });
        ZBWebFormPostingCall first(strict.url());
        ZBWebFormPostingCall second(strict.url());
        QVERIFY(isRFC2046Boundary(first.boundaryString()));
        QVERIFY(first.boundaryString() != second.boundaryString());
        QCOMPARE(postReport(first, values), 200);
        const std::optional<QJsonObject> report = strict.nextReport();
        QVERIFY(report);
        QVERIFY2(
            !report->contains(QStringLiteral("error")), qPrintable(report->value(QStringLiteral("error")).toString()));
        verifyFieldsArrived(*report, values);
    }

    // A 408 answer restarts the message already built: each attempt carries
    // the body closed exactly once.
    void retryKeepsOneClosingDelimiter()
    {
        ZBTestHTTPServer server;
        QVERIFY(server.listen());
        server.enqueue(ZBTestReply::answer(408, "slow"));
        server.enqueue(ZBTestReply::answer(200, "ok"));
        ZBWebFormPostingCall call(server.url(QStringLiteral("/report")));
        call.addStringFormSection(QStringLiteral("crashLog"), QStringLiteral("abc"));
        Completion completion;
        call.sendRequest(&completion, QByteArrayLiteral("downloadCallback"));
        QVERIFY(QTest::qWaitFor([&] { return completion.calls > 0; }, kCompletionDeadlineMs));
        QCOMPARE(call.responseStatusCode(), 200);
        QCOMPARE(server.requests().size(), 2);
        const QByteArray expected
            = "--" + boundary() + "\r\nContent-Disposition: form-data; name=\"crashLog\"\r\n\r\nabc\r\n" + closing();
        for (const ZBTestReceivedRequest &request : server.requests()) {
            QCOMPARE(request.body, expected);
            QCOMPARE(request.header("Content-Length"), QByteArray::number(expected.size()));
        }
        // The 408 is no fault: the retry's answer is the one judged.
        QVERIFY(!call.isFault());
    }
};

QTEST_GUILESS_MAIN(tst_ZBWebFormPostingCall)
#include "tst_zbwebformpostingcall.moc"
