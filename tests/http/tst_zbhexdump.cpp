#include "ZBHexDump.h"

#include <QTest>

// Dumps are compared as whole texts, so a stray space or line feed fails.
class TestZBHexDump : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dump_data();
    void dump();
    void lineLayout();
    void hexString();
};

namespace {

QByteArray sequence(int length)
{
    QByteArray data;
    for (int i = 0; i < length; ++i)
        data += char(i);
    return data;
}

} // namespace

void TestZBHexDump::dump_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QString>("header");
    QTest::addColumn<qint64>("firstShown");
    QTest::addColumn<QList<int>>("lineByteCounts");

    QTest::newRow("empty") << QByteArray() << qint64(0) << quint64(1024) << QStringLiteral("NSData 0 bytes:\n")
                           << qint64(0) << QList<int>();
    QTest::newRow("100 bytes") << sequence(100) << qint64(0) << quint64(1024) << QStringLiteral("NSData 100 bytes:\n")
                               << qint64(0) << QList<int> { 16, 16, 16, 16, 16, 16, 4 };
    QTest::newRow("2000 bytes") << sequence(2000) << qint64(0) << quint64(1024)
                                << QStringLiteral("NSData 2000 bytes (showing bytes 0 through 1024):\n") << qint64(0)
                                << QList<int>(64, 16);
    QTest::newRow("last 16 of 100") << sequence(100) << qint64(-16) << quint64(1024)
                                    << QStringLiteral("NSData 100 bytes (showing bytes 84 through 100):\n")
                                    << qint64(84) << QList<int> { 16 };
    QTest::newRow("10 of 40 from 3") << sequence(40) << qint64(3) << quint64(10)
                                     << QStringLiteral("NSData 40 bytes (showing bytes 3 through 13):\n") << qint64(3)
                                     << QList<int> { 10 };
    QTest::newRow("count 0") << sequence(40) << qint64(0) << quint64(0)
                             << QStringLiteral("NSData 40 bytes (showing bytes 0 through 0):\n") << qint64(0)
                             << QList<int>();
    QTest::newRow("offset past the end") << sequence(10) << qint64(50) << quint64(1024)
                                         << QStringLiteral("NSData 10 bytes (showing bytes 50 through 10):\n")
                                         << qint64(50) << QList<int>();
    QTest::newRow("offset before the start") << sequence(10) << qint64(-50) << quint64(1024)
                                             << QStringLiteral("NSData 10 bytes:\n") << qint64(0) << QList<int> { 10 };
    QTest::newRow("huge count") << sequence(20) << qint64(4) << quint64(UINT64_MAX)
                                << QStringLiteral("NSData 20 bytes (showing bytes 4 through 20):\n") << qint64(4)
                                << QList<int> { 16 };
}

void TestZBHexDump::dump()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, offset);
    QFETCH(quint64, count);
    QFETCH(QString, header);
    QFETCH(qint64, firstShown);
    QFETCH(QList<int>, lineByteCounts);

    const QString text = ZBHexDump::descriptionFromOffset(data, offset, count);
    QVERIFY2(text.startsWith(header), qPrintable(text));
    const QString body = text.mid(header.size());
    QVERIFY(!body.endsWith(QLatin1Char('\n')));
    const QStringList lines = body.isEmpty() ? QStringList() : body.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), lineByteCounts.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const int bytes = lineByteCounts.at(i);
        QCOMPARE(line.size(), 48 + 2 + bytes);
        for (int column = 0; column < 16; ++column) {
            const qint64 index = firstShown + 16 * i + column;
            const QString expected = column < bytes
                ? QStringLiteral("%1 ").arg(quint8(data.at(index)), 2, 16, QLatin1Char('0')).toUpper()
                : QStringLiteral("   ");
            QCOMPARE(line.mid(3 * column, 3), expected);
        }
        QCOMPARE(line.mid(48, 2), QStringLiteral("| "));
    }
    if (count == ZBHexDump::defaultByteCount)
        QCOMPARE(ZBHexDump::descriptionFromOffset(data, offset), text);
    if (offset == 0 && count == ZBHexDump::defaultByteCount)
        QCOMPARE(ZBHexDump::description(data), text);
}

void TestZBHexDump::lineLayout()
{
    QCOMPARE(ZBHexDump::description(QByteArray("AB\n")),
        QStringLiteral("NSData 3 bytes:\n41 42 0A ") + QString(13 * 3, QLatin1Char(' ')) + QStringLiteral("| AB."));
    // Lines start at the offset, not at a multiple of 16; 0x7F is printable here, 0x80 and 0xFF are not.
    const QByteArray data = QByteArray("xx") + QByteArray::fromHex("1F207E7F80FF");
    QCOMPARE(ZBHexDump::descriptionFromOffset(data, 2),
        QStringLiteral("NSData 8 bytes (showing bytes 2 through 8):\n1F 20 7E 7F 80 FF ")
            + QString(10 * 3, QLatin1Char(' ')) + QStringLiteral("| . ~\x7f.."));
}

void TestZBHexDump::hexString()
{
    QCOMPARE(ZBHexDump::zbHexString(QByteArray::fromHex("00AB10")), QStringLiteral("00AB10"));
    QCOMPARE(ZBHexDump::zbHexString(QByteArray()), QString());
}

QTEST_GUILESS_MAIN(TestZBHexDump)
#include "tst_zbhexdump.moc"
