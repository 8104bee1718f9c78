#include "ZBGzipDecoder.h"

#include <QTest>

#include <zlib.h>

// Gzip bodies are made by zlib itself, with the header fields a server may send.
class TestZBGzipDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerRemoval_data();
    void headerRemoval();
    void inflation_data();
    void inflation();
    void boundStopsRunawayOutput_data();
    void boundStopsRunawayOutput();
    void defaultBoundStopsAHostileBody();
};

namespace {

const QByteArray sampleText
    = QByteArrayLiteral("Thread 0 Crashed:: Dispatch queue: com.example.main-thread\n").repeated(40);

struct HeaderFields
{
    QByteArray name;
    QByteArray comment;
    QByteArray extra;
    bool headerCRC = false;
    // Run-length matching only: quick to make for long runs of one byte.
    bool runLengthOnly = false;
};

// A gzip member as zlib writes it, with the optional header fields asked for.
QByteArray gzipped(const QByteArray &text, const HeaderFields &fields = {})
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9,
            fields.runLengthOnly ? Z_RLE : Z_DEFAULT_STRATEGY)
        != Z_OK)
        return QByteArray();
    QByteArray name = fields.name;
    QByteArray comment = fields.comment;
    QByteArray extra = fields.extra;
    gz_header header {};
    header.os = 3;
    header.name = fields.name.isNull() ? nullptr : reinterpret_cast<Bytef *>(name.data());
    header.comment = fields.comment.isNull() ? nullptr : reinterpret_cast<Bytef *>(comment.data());
    header.extra = fields.extra.isNull() ? nullptr : reinterpret_cast<Bytef *>(extra.data());
    header.extra_len = uInt(extra.size());
    header.hcrc = fields.headerCRC ? 1 : 0;
    deflateSetHeader(&stream, &header);

    QByteArray output(int(deflateBound(&stream, uLong(text.size()))) + 64 + name.size() + comment.size() + extra.size(),
        Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = uInt(output.size());
    const int result = deflate(&stream, Z_FINISH);
    output.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? output : QByteArray();
}

QByteArray withByte(QByteArray data, qsizetype index, char value)
{
    data[index] = value;
    return data;
}

} // namespace

void TestZBGzipDecoder::headerRemoval_data()
{
    QTest::addColumn<QByteArray>("body");
    // Bytes the header takes, or -1 when the body must come back unchanged.
    QTest::addColumn<int>("headerLength");

    const QByteArray plain = gzipped(sampleText);
    QTest::newRow("no optional fields") << plain << 10;
    QTest::newRow("text flag is ignored") << withByte(plain, 3, 0x01) << 10;
    QTest::newRow("file name") << gzipped(sampleText, { "crash.log", {}, {}, false }) << 10 + 10;
    QTest::newRow("extra field and file name")
        << gzipped(sampleText, { "crash.log", {}, QByteArray("AB\x03\x00xyz", 7), false }) << 10 + 2 + 7 + 10;
    QTest::newRow("comment") << gzipped(sampleText, { {}, "made by a test", {}, false }) << 10 + 15;
    QTest::newRow("header checksum") << gzipped(sampleText, { {}, {}, {}, true }) << 10 + 2;
    QTest::newRow("every field") << gzipped(sampleText, { "n", "c", QByteArray("XY\x00\x00", 4), true })
                                 << 10 + 2 + 4 + 2 + 2 + 2;

    QTest::newRow("reserved flag 0x20") << withByte(plain, 3, 0x20) << -1;
    QTest::newRow("reserved flag 0x80") << withByte(plain, 3, char(0x80)) << -1;
    QTest::newRow("not deflate") << withByte(plain, 2, 7) << -1;
    QTest::newRow("not gzip") << withByte(plain, 1, 0x00) << -1;
    QTest::newRow("nine bytes") << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00", 9) << -1;
    QTest::newRow("file name without end")
        << QByteArray("\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\x03name-without-end", 26) << -1;
    QTest::newRow("extra length cut short") << QByteArray("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\x03\x05", 11) << -1;
    QTest::newRow("extra field cut short") << QByteArray("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\x03\x05\x00"
                                                         "abcd",
        16) << -1;
    QTest::newRow("header checksum cut short") << QByteArray("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\x03\x01", 11) << -1;
}

void TestZBGzipDecoder::headerRemoval()
{
    QFETCH(QByteArray, body);
    QFETCH(int, headerLength);

    const QByteArray stripped = ZBGzipDecoder::removeGzipHeader(body);
    ZBGzipDecoder decoder;
    decoder.setDataToDecode(body);
    if (headerLength < 0) {
        QCOMPARE(stripped, body);
        QVERIFY(!decoder.inflate());
        return;
    }
    QCOMPARE(stripped, body.mid(headerLength));
    QCOMPARE(decoder.inflate(), std::optional<QByteArray>(sampleText));
}

void TestZBGzipDecoder::inflation_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<QByteArray>>("expected");

    const QByteArray longRun(8 * 1024 * 1024, 'a');
    const QByteArray sample = gzipped(sampleText);
    QTest::newRow("empty body") << QByteArray() << std::optional<QByteArray>();
    QTest::newRow("empty text") << gzipped(QByteArray()) << std::optional<QByteArray>(QByteArray(""));
    QTest::newRow("long run of one character") << gzipped(longRun) << std::optional<QByteArray>(longRun);
    QTest::newRow("cut in the deflate data") << sample.left(sample.size() / 2) << std::optional<QByteArray>();
    QTest::newRow("cut just before the end") << sample.left(sample.size() - 8 - 1) << std::optional<QByteArray>();
    QTest::newRow("trailer missing") << sample.left(sample.size() - 8) << std::optional<QByteArray>(sampleText);
    QTest::newRow("corrupt deflate data") << withByte(sample, 10, char(0xff)) << std::optional<QByteArray>();
    QTest::newRow("plain text") << sampleText << std::optional<QByteArray>();
}

void TestZBGzipDecoder::inflation()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<QByteArray>, expected);
    ZBGzipDecoder decoder;
    decoder.setDataToDecode(body);
    const std::optional<QByteArray> inflated = decoder.inflate();
    QCOMPARE(inflated.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(inflated->size(), expected->size());
        QVERIFY(*inflated == *expected);
        QVERIFY(!inflated->isNull());
    }
}

void TestZBGzipDecoder::boundStopsRunawayOutput_data()
{
    QTest::addColumn<qsizetype>("textLength");
    QTest::addColumn<bool>("inflates");
    constexpr qsizetype bound = 1024 * 1024;
    QTest::newRow("exactly the bound") << bound << true;
    QTest::newRow("one byte past the bound") << bound + 1 << false;
    QTest::newRow("far past the bound") << 16 * bound << false;
}

void TestZBGzipDecoder::boundStopsRunawayOutput()
{
    QFETCH(qsizetype, textLength);
    QFETCH(bool, inflates);
    ZBGzipDecoder decoder(1024 * 1024);
    decoder.setDataToDecode(gzipped(QByteArray(textLength, '\0')));
    const std::optional<QByteArray> inflated = decoder.inflate();
    QCOMPARE(inflated.has_value(), inflates);
    if (inflates)
        QCOMPARE(inflated->size(), textLength);
}

void TestZBGzipDecoder::defaultBoundStopsAHostileBody()
{
    // About 256 KiB on the wire.
    const QByteArray bomb
        = gzipped(QByteArray(ZBGzipDecoder::defaultMaximumInflatedSize + 1, '\0'), { {}, {}, {}, false, true });
    QVERIFY(bomb.size() < 1024 * 1024);
    ZBGzipDecoder decoder;
    decoder.setDataToDecode(bomb);
    QVERIFY(!decoder.inflate());
}

QTEST_GUILESS_MAIN(TestZBGzipDecoder)
#include "tst_zbgzipdecoder.moc"
