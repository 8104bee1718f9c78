#include "MultipartSink.h"
#include "ZBHTTPMessage.h"
#include "ZBTestHTTPServer.h"
#include "ZBWebFormPostingCall.h"

#include <QTest>

namespace {

constexpr int kCompletionDeadlineMs = 10000;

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
    static QUrl serverURL() { return QUrl(QStringLiteral("http://127.0.0.1:9/report")); }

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
