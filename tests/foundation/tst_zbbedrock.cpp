#include "ZBBedrock.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestZBBedrock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsEveryEntryButDotAndDotDot();
    void listingFailsForMissingFolderOrPlainFile();
    void attributesDescribeTheItemItself();
};

void TestZBBedrock::listsEveryEntryButDotAndDotDot()
{
    QTemporaryDir folder;
    QVERIFY(QFile(folder.filePath(QStringLiteral("a.crash"))).open(QIODevice::WriteOnly));
    QVERIFY(QFile(folder.filePath(QStringLiteral(".hidden"))).open(QIODevice::WriteOnly));
    const auto names = ZBBedrock::zbSimpleArrayOfFilenamesInFolder(folder.path());
    QVERIFY(names.has_value());
    QStringList sorted = *names;
    sorted.sort();
    QCOMPARE(sorted, (QStringList { QStringLiteral(".hidden"), QStringLiteral("a.crash") }));

    QTemporaryDir empty;
    QCOMPARE(ZBBedrock::zbSimpleArrayOfFilenamesInFolder(empty.path()), std::optional<QStringList>(QStringList()));
}

void TestZBBedrock::listingFailsForMissingFolderOrPlainFile()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("plain"));
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    QVERIFY(!ZBBedrock::zbSimpleArrayOfFilenamesInFolder(folder.filePath(QStringLiteral("missing"))));
    QVERIFY(!ZBBedrock::zbSimpleArrayOfFilenamesInFolder(file));
    QVERIFY(!ZBBedrock::zbSimpleArrayOfFilenamesInFolder(QString()));
}

void TestZBBedrock::attributesDescribeTheItemItself()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("log"));
    QFile log(file);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("12345");
    QVERIFY(log.flush());
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QVERIFY(log.setFileTime(stamp, QFileDevice::FileModificationTime));
    log.close();
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("missing-target")), folder.filePath(QStringLiteral("link"))));

    const auto attributes = ZBBedrock::zbSimpleAttributesDictionaryAtPath(file);
    QVERIFY(attributes.has_value());
    QCOMPARE(attributes->value(ZBBedrock::fileModificationDate).toDateTime(), stamp);
    QCOMPARE(attributes->value(ZBBedrock::fileSize).toLongLong(), 5);
    QCOMPARE(attributes->value(ZBBedrock::fileType).toString(), QStringLiteral("regular"));

    const auto link = ZBBedrock::zbSimpleAttributesDictionaryAtPath(folder.filePath(QStringLiteral("link")));
    QVERIFY(link.has_value());
    QCOMPARE(link->value(ZBBedrock::fileType).toString(), QStringLiteral("symbolicLink"));
    QVERIFY(!ZBBedrock::zbSimpleAttributesDictionaryAtPath(folder.filePath(QStringLiteral("missing"))));
}

QTEST_GUILESS_MAIN(TestZBBedrock)
#include "tst_zbbedrock.moc"
