#include "ZBHTTPMessage.h"

#include <QTest>

// The message is checked as the bytes that go on the wire.
class TestZBHTTPMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestLine_data();
    void requestLine();
    void methodMustBeToken();
    void headerFieldsReplaceWithoutRegardToCase();
    void fieldsThatBreakFramingAreRefused_data();
    void fieldsThatBreakFramingAreRefused();
    void basicAuthentication_data();
    void basicAuthentication();
    void responseHeader_data();
    void responseHeader();
    void malformedStatusLine_data();
    void malformedStatusLine();
};

void TestZBHTTPMessage::requestLine_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray v11 = ZBHTTPMessage::http11;
    QTest::newRow("path and query") << QUrl(QStringLiteral("http://h/p/q?a=1&b=2")) << v11
                                    << QByteArray("GET /p/q?a=1&b=2 HTTP/1.1\r\n");
    QTest::newRow("query without path") << QUrl(QStringLiteral("http://h?a=1")) << v11
                                        << QByteArray("GET /?a=1 HTTP/1.1\r\n");
    QTest::newRow("no path") << QUrl(QStringLiteral("http://h:8080")) << v11 << QByteArray("GET / HTTP/1.1\r\n");
    QTest::newRow("credentials and fragment stay off the wire")
        << QUrl(QStringLiteral("http://user:secret@h/p#part")) << v11 << QByteArray("GET /p HTTP/1.1\r\n");
    QTest::newRow("unsafe characters escaped")
        << QUrl(QStringLiteral("http://h/a b/\u00e9")) << v11 << QByteArray("GET /a%20b/%C3%A9 HTTP/1.1\r\n");
    QTest::newRow("HTTP/1.0") << QUrl(QStringLiteral("http://h/")) << ZBHTTPMessage::http10
                              << QByteArray("GET / HTTP/1.0\r\n");
}

void TestZBHTTPMessage::requestLine()
{
    QFETCH(QUrl, url);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, expected);

    std::optional<ZBHTTPMessage> message = ZBHTTPMessage::request("GET", url, version);
    QVERIFY(message);
    message->setBody("xyz");
    QCOMPARE(message->serialized(), expected + "\r\nxyz");
    QVERIFY(message->url().userInfo().isEmpty());
}

void TestZBHTTPMessage::methodMustBeToken()
{
    const QUrl url(QStringLiteral("http://h/"));
    QVERIFY(ZBHTTPMessage::request("PROPFIND", url, ZBHTTPMessage::http11));
    QVERIFY(!ZBHTTPMessage::request("", url, ZBHTTPMessage::http11));
    QVERIFY(!ZBHTTPMessage::request("GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", url, ZBHTTPMessage::http11));
    QVERIFY(!ZBHTTPMessage::request("GE T", url, ZBHTTPMessage::http11));
}

void TestZBHTTPMessage::headerFieldsReplaceWithoutRegardToCase()
{
    std::optional<ZBHTTPMessage> message
        = ZBHTTPMessage::request("POST", QUrl(QStringLiteral("http://h/")), ZBHTTPMessage::http11);
    QVERIFY(message->setHeaderField("Content-Type", "text/plain"));
    QVERIFY(message->setHeaderField("X-Other", "1"));
    QVERIFY(message->setHeaderField("content-type", "text/html"));
    QCOMPARE(message->headerField("CONTENT-TYPE"), QByteArray("text/html"));
    message->removeHeaderField("x-other");
    QVERIFY(!message->headerField("X-Other"));
    // The first spelling of the name stays, in its first place.
    QCOMPARE(message->serialized(), QByteArray("POST / HTTP/1.1\r\nContent-Type: text/html\r\n\r\n"));
}

void TestZBHTTPMessage::fieldsThatBreakFramingAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("CR LF in value") << QByteArray("X-Note") << QByteArray("a\r\nContent-Length: 0");
    QTest::newRow("bare LF in value") << QByteArray("X-Note") << QByteArray("a\nb");
    QTest::newRow("bare CR in value") << QByteArray("X-Note") << QByteArray("a\rb");
    QTest::newRow("zero byte in value") << QByteArray("X-Note") << QByteArray("a\0b", 3);
    QTest::newRow("colon in name") << QByteArray("X:Note") << QByteArray("a");
    QTest::newRow("space in name") << QByteArray("X Note") << QByteArray("a");
    QTest::newRow("empty name") << QByteArray() << QByteArray("a");
}

void TestZBHTTPMessage::fieldsThatBreakFramingAreRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    std::optional<ZBHTTPMessage> message
        = ZBHTTPMessage::request("GET", QUrl(QStringLiteral("http://h/")), ZBHTTPMessage::http11);
    QVERIFY(message->setHeaderField("X-Note", "kept"));
    QVERIFY(!message->setHeaderField(name, value));
    QCOMPARE(message->serialized(), QByteArray("GET / HTTP/1.1\r\nX-Note: kept\r\n\r\n"));
}

void TestZBHTTPMessage::basicAuthentication_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("forProxy");
    QTest::addColumn<QByteArray>("expectedLine");
    // Both examples come from RFC 7617.
    QTest::newRow("origin") << QStringLiteral("Aladdin") << QStringLiteral("open sesame") << false
                            << QByteArray("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
    QTest::newRow("proxy, UTF-8") << QStringLiteral("test") << QStringLiteral("123\u00a3") << true
                                  << QByteArray("Proxy-Authorization: Basic dGVzdDoxMjPCow==\r\n");
}

void TestZBHTTPMessage::basicAuthentication()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, forProxy);
    QFETCH(QByteArray, expectedLine);
    std::optional<ZBHTTPMessage> message
        = ZBHTTPMessage::request("GET", QUrl(QStringLiteral("http://h/")), ZBHTTPMessage::http11);
    message->addBasicAuthentication(username, password, forProxy);
    QCOMPARE(message->serializedHeader(), "GET / HTTP/1.1\r\n" + expectedLine + "\r\n");
}

void TestZBHTTPMessage::responseHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QList<ZBHTTPMessage::HeaderField>>("fields");
    QTest::addColumn<QByteArray>("serialized");

    using Fields = QList<ZBHTTPMessage::HeaderField>;
    QTest::newRow("plain") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody") << 200
                           << QByteArray("OK") << Fields { { "Content-Type", "text/plain" } }
                           << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    QTest::newRow("no reason, LF only") << QByteArray("HTTP/1.0 404\nServer:  x  \n\n") << 404 << QByteArray()
                                        << Fields { { "Server", "x" } }
                                        << QByteArray("HTTP/1.0 404 \r\nServer: x\r\n\r\n");
    QTest::newRow("repeated fields fold")
        << QByteArray("HTTP/1.1 200 OK\r\nVary: a\r\nvary: b\r\n\r\n") << 200 << QByteArray("OK")
        << Fields { { "Vary", "a, b" } } << QByteArray("HTTP/1.1 200 OK\r\nVary: a, b\r\n\r\n");
    QTest::newRow("Set-Cookie kept apart")
        << QByteArray("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2, c\r\n\r\n") << 200
        << QByteArray("OK") << Fields { { "Set-Cookie", "a=1; Path=/\nb=2, c" } }
        << QByteArray("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2, c\r\n\r\n");
    QTest::newRow("folded continuation") << QByteArray(
        "HTTP/1.1 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nX-Next: n\r\n\r\n")
                                         << 200 << QByteArray("OK")
                                         << Fields { { "X-Long", "one two three" }, { "X-Next", "n" } }
                                         << QByteArray("HTTP/1.1 200 OK\r\nX-Long: one two three\r\nX-Next: n\r\n\r\n");
    QTest::newRow("lines without a name are skipped")
        << QByteArray("HTTP/1.1 500 Internal Error\r\ngarbage\r\n: empty\r\nA: 1\r\n") << 500
        << QByteArray("Internal Error") << Fields { { "A", "1" } }
        << QByteArray("HTTP/1.1 500 Internal Error\r\nA: 1\r\n\r\n");
}

void TestZBHTTPMessage::responseHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, statusCode);
    QFETCH(QByteArray, reason);
    QFETCH(QList<ZBHTTPMessage::HeaderField>, fields);
    QFETCH(QByteArray, serialized);

    const std::optional<ZBHTTPMessage> message = ZBHTTPMessage::responseHeader(bytes);
    QVERIFY(message);
    QVERIFY(!message->isRequest());
    QCOMPARE(message->statusCode(), statusCode);
    QCOMPARE(message->reasonPhrase(), reason);
    QCOMPARE(message->headerFields(), fields);
    QCOMPARE(message->serializedHeader(), serialized);
}

void TestZBHTTPMessage::malformedStatusLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n");
    QTest::newRow("sign") << QByteArray("HTTP/1.1 +20 OK\r\n\r\n");
    QTest::newRow("no code") << QByteArray("HTTP/1.1\r\n\r\n");
    QTest::newRow("other protocol") << QByteArray("ICY 200 OK\r\n\r\n");
    QTest::newRow("request line") << QByteArray("GET / HTTP/1.1\r\n\r\n");
}

void TestZBHTTPMessage::malformedStatusLine()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!ZBHTTPMessage::responseHeader(bytes));
}

QTEST_GUILESS_MAIN(TestZBHTTPMessage)
#include "tst_zbhttpmessage.moc"
