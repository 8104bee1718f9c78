/*
 * Checks which characters belong to each set returned by VNXAdditions and ZBCharacterSet, that
 * each call to a set maker returns a set of its own, and that arrayOfCharactersInString reports
 * the set members it finds in a text. The membership table has one row per character and one
 * expected flag per set, so changing the contents of one set fails the rows named after the
 * characters involved.
 */
#include "VNXAdditions.h"

#include <QTest>

class TestVNXAdditions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void membership_data();
    void membership();
    void setMakersGiveSeparateSets();
    void charactersOfTextInSet_data();
    void charactersOfTextInSet();
};

void TestVNXAdditions::membership_data()
{
    // char16_t holds a single UTF-16 unit, which allows the lone surrogate row.
    QTest::addColumn<char16_t>("character");
    QTest::addColumn<bool>("carriageReturn");
    QTest::addColumn<bool>("lineEnding");
    QTest::addColumn<bool>("unixLineEnding");
    QTest::addColumn<bool>("whitespaceAndUnixLineEnding");
    QTest::addColumn<bool>("whitespace");
    QTest::addColumn<bool>("whitespaceAndNewline");
    // LF is in every set that holds line endings, Unix or not, but not in the plain whitespace
    // set.
    QTest::newRow("LF") << u'\n' << false << true << true << true << false << true;
    // CR is a line ending but not a Unix one, so whitespaceAndUnixLineEndingCharacterSet excludes
    // it.
    QTest::newRow("CR") << u'\r' << true << true << false << false << false << true;
    QTest::newRow("space") << u' ' << false << false << false << true << true << true;
    QTest::newRow("tab") << u'\t' << false << false << false << true << true << true;
    QTest::newRow("no-break space") << u'\u00A0' << false << false << false << true << true << true;
    QTest::newRow("ideographic space") << u'\u3000' << false << false << false << true << true << true;
    // Vertical tab, NEL and the two Unicode separators belong only to
    // whitespaceAndNewlineCharacterSet.
    QTest::newRow("vertical tab") << u'\v' << false << false << false << false << false << true;
    QTest::newRow("NEXT LINE") << u'\u0085' << false << false << false << false << false << true;
    QTest::newRow("line separator") << u'\u2028' << false << false << false << false << false << true;
    QTest::newRow("paragraph separator") << u'\u2029' << false << false << false << false << false << true;
    // The zero-width space is in no set.
    QTest::newRow("zero-width space") << u'\u200B' << false << false << false << false << false << false;
    QTest::newRow("letter") << u'a' << false << false << false << false << false << false;
    // A lone high surrogate is half of a pair and belongs to no set.
    QTest::newRow("high surrogate") << u'\xD83D' << false << false << false << false << false << false;
}

void TestVNXAdditions::membership()
{
    QFETCH(char16_t, character);
    QFETCH(bool, carriageReturn);
    QFETCH(bool, lineEnding);
    QFETCH(bool, unixLineEnding);
    QFETCH(bool, whitespaceAndUnixLineEnding);
    QFETCH(bool, whitespace);
    QFETCH(bool, whitespaceAndNewline);
    const QChar member(character);
    QCOMPARE(VNXAdditions::carriageReturnCharacterSet().contains(member), carriageReturn);
    QCOMPARE(VNXAdditions::lineEndingCharacterSet().contains(member), lineEnding);
    QCOMPARE(VNXAdditions::unixLineEndingCharacterSet().contains(member), unixLineEnding);
    QCOMPARE(VNXAdditions::whitespaceAndUnixLineEndingCharacterSet().contains(member), whitespaceAndUnixLineEnding);
    QCOMPARE(ZBCharacterSet::whitespaceCharacterSet().contains(member), whitespace);
    QCOMPARE(ZBCharacterSet::whitespaceAndNewlineCharacterSet().contains(member), whitespaceAndNewline);
}

void TestVNXAdditions::setMakersGiveSeparateSets()
{
    ZBCharacterSet first = VNXAdditions::whitespaceAndUnixLineEndingCharacterSet();
    // A second call returns an equal set.
    QCOMPARE(first, VNXAdditions::whitespaceAndUnixLineEndingCharacterSet());
    // Changing the returned copy must not reach later calls, so each maker gives a set of its own.
    first.insert(QChar(u'x'));
    QVERIFY(first.contains(QChar(u'x')));
    QVERIFY(!VNXAdditions::whitespaceAndUnixLineEndingCharacterSet().contains(QChar(u'x')));
    QVERIFY(!ZBCharacterSet::whitespaceCharacterSet().contains(QChar(u'x')));
    // The plain whitespace set has no newline, matching the LF row.
    QVERIFY(!ZBCharacterSet::whitespaceCharacterSet().contains(QChar(u'\n')));
}

void TestVNXAdditions::charactersOfTextInSet_data()
{
    QTest::addColumn<ZBCharacterSet>("set");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("characters");
    const ZBCharacterSet lineEndings = VNXAdditions::lineEndingCharacterSet();
    // "\n" appears twice but is reported once, so each member found is listed only once.
    QTest::newRow("each line ending once")
        << lineEndings << QStringLiteral("a\r\nb\n") << QStringList { QStringLiteral("\r"), QStringLiteral("\n") };
    QTest::newRow("empty text") << lineEndings << QStringLiteral("") << QStringList();
    // NEL is not in lineEndingCharacterSet, so nothing is found.
    QTest::newRow("no member") << lineEndings << QStringLiteral("a b\u0085") << QStringList();
    // The surrogate halves of the emoji are not members; space and tab are each reported once.
    QTest::newRow("members after non-BMP")
        << VNXAdditions::whitespaceAndUnixLineEndingCharacterSet() << QStringLiteral("\U0001F600 \U0001F600\t ")
        << QStringList { QStringLiteral(" "), QStringLiteral("\t") };
}

void TestVNXAdditions::charactersOfTextInSet()
{
    QFETCH(ZBCharacterSet, set);
    QFETCH(QString, text);
    QFETCH(QStringList, characters);
    QStringList found = VNXAdditions::arrayOfCharactersInString(set, text);
    // Both lists are sorted because the order of the results is not part of the expected value.
    found.sort();
    characters.sort();
    QCOMPARE(found, characters);
}

QTEST_GUILESS_MAIN(TestVNXAdditions)
#include "tst_vnxadditions.moc"
