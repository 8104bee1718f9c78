/*
 * Checks string-editing helpers from Manipulation, CorvaneExtras and ZBExtensions with Qt Test
 * data-driven slots. Each X_data slot fills a table of named rows, and slot X fetches one row at a
 * time and runs it. Where several helpers should give the same result, they are all called on the
 * same input, so a change that makes one of them disagree fails that row. The rows cover null
 * versus empty arguments, case handling, whitespace beyond ASCII and characters stored as
 * surrogate pairs.
 */
#include "CorvaneExtras.h"
#include "Manipulation.h"
#include "ZBCharacterSet.h"
#include "ZBExtensions.h"

#include <QTest>

// Qt Test runs each private slot once, or once per row when a matching _data slot exists;
// QTEST_GUILESS_MAIN at the end drives it.
class TestManipulation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replacing_data();
    void replacing();
    void replacingIgnoringCase();
    void trimmingAndDeletingWhitespace_data();
    void trimmingAndDeletingWhitespace();
    void characterRuns_data();
    void characterRuns();
    void affixes_data();
    void affixes();
    void trimmedComponents_data();
    void trimmedComponents();
    void lineEndings_data();
    void lineEndings();
    void appending();
};

void TestManipulation::replacing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("replaced"); // a null replacement leaves the text
    QTest::addColumn<QString>("replacedAll"); // a null replacement deletes
    // The replaced and replacedAll columns differ only in the null-replacement row; every other
    // row expects both helper families to agree.
    QTest::newRow("every occurrence") << QStringLiteral("a-b-c") << QStringLiteral("-") << QStringLiteral("+")
                                      << QStringLiteral("a+b+c") << QStringLiteral("a+b+c");
    // Matching scans left to right and resumes after each match: "aa" matches at index 0 and
    // becomes "b", the scan resumes at index 2, and the "a" left there has no second "a" to pair
    // with, giving "ba".
    QTest::newRow("left to right, no overlap") << QStringLiteral("aaa") << QStringLiteral("aa") << QStringLiteral("b")
                                               << QStringLiteral("ba") << QStringLiteral("ba");
    QTest::newRow("case-sensitive") << QStringLiteral("Aa") << QStringLiteral("a") << QStringLiteral("x")
                                    << QStringLiteral("Ax") << QStringLiteral("Ax");
    // A null QString and an empty one differ here: stringByReplacingOccurencesOfString returns the
    // text untouched, while replaceAll and ZBStringByReplacingAll treat null as empty and delete
    // "-".
    QTest::newRow("null replacement") << QStringLiteral("a-b") << QStringLiteral("-") << QString()
                                      << QStringLiteral("a-b") << QStringLiteral("ab");
    QTest::newRow("empty replacement") << QStringLiteral("a-b") << QStringLiteral("-") << QStringLiteral("")
                                       << QStringLiteral("ab") << QStringLiteral("ab");
    // An empty target matches nothing, so no helper inserts the replacement between characters.
    QTest::newRow("empty target") << QStringLiteral("ab") << QStringLiteral("") << QStringLiteral("x")
                                  << QStringLiteral("ab") << QStringLiteral("ab");
    // The emoji is two UTF-16 units in a QString, so the target must match both units together for
    // each occurrence to become one ".".
    QTest::newRow("non-BMP target") << QStringLiteral("x\U0001F600y\U0001F600") << QStringLiteral("\U0001F600")
                                    << QStringLiteral(".") << QStringLiteral("x.y.") << QStringLiteral("x.y.");
}

void TestManipulation::replacing()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(QString, replacement);
    QFETCH(QString, replaced);
    QFETCH(QString, replacedAll);
    // Kept so the check below can prove that the three copy-returning calls left text as it was
    // before the in-place call changes it.
    const QString original = text;
    QCOMPARE(Manipulation::stringByReplacingOccurencesOfString(text, target, replacement), replaced);
    QCOMPARE(CorvaneExtras::replaceAll(text, target, replacement), replacedAll);
    QCOMPARE(ZBStringByReplacingAll(text, target, replacement), replacedAll);
    QCOMPARE(text, original);
    // Passing {} builds a null QString, so deleting must equal "replace all with null"; in the
    // empty-target row both give "ab" unchanged.
    QCOMPARE(Manipulation::stringByDeletingOccurencesOfString(text, target), ZBStringByReplacingAll(text, target, {}));

    // This must run last because it edits text in place, and the comparisons above need the
    // unmodified input.
    ZBExtensions::zbReplaceOccurrencesOfString(text, target, replacement);
    QCOMPARE(text, replacedAll);
}

void TestManipulation::replacingIgnoringCase()
{
    // É is not matched by a case-insensitive "error", so the last word shows that accents count as
    // different letters.
    QString text = QStringLiteral("Error: ERROR error Érror");
    // "Error", "ERROR" and "error" each become "E", giving "E: E E Érror".
    ZBExtensions::replaceCaseInsensitiveOccurencesOfString(text, QStringLiteral("error"), QStringLiteral("E"));
    QCOMPARE(text, QStringLiteral("E: E E Érror"));
    // With a null replacement every E or e is deleted, but the spaces between them stay, giving ":
    // Érror" with three spaces.
    ZBExtensions::replaceCaseInsensitiveOccurencesOfString(text, QStringLiteral("e"), QString());
    QCOMPARE(text, QStringLiteral(":   Érror"));
    // A null target matches nothing, so the text is unchanged.
    ZBExtensions::replaceCaseInsensitiveOccurencesOfString(text, QString(), QStringLiteral("x"));
    QCOMPARE(text, QStringLiteral(":   Érror"));
}

void TestManipulation::trimmingAndDeletingWhitespace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<QString>("deleted");
    // Trimming removes only the space and line feed at the ends and keeps the inner tab; deleting
    // also removes the inner space and tab.
    QTest::newRow("space, tab, line feed")
        << QStringLiteral(" a b\tc\n") << QStringLiteral("a b\tc") << QStringLiteral("abc");
    QTest::newRow("only whitespace") << QStringLiteral(" \r\n\t") << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("");
    // U+3000, U+00A0 and U+2029 all count as whitespace; the inner no-break space survives
    // trimming but not deletion.
    QTest::newRow("Unicode spaces and separators")
        << QStringLiteral("\u3000x\u00A0y\u2029") << QStringLiteral("x\u00A0y") << QStringLiteral("xy");
    // NEL, vertical tab and form feed also count, at the ends and inside.
    QTest::newRow("NEL, vertical tab, form feed")
        << QStringLiteral("\u0085\vx\fy\u0085") << QStringLiteral("x\fy") << QStringLiteral("xy");
    // The zero-width space is not whitespace for either helper, so it stays at the start.
    QTest::newRow("zero-width space stays")
        << QStringLiteral("\u200Bx ") << QStringLiteral("\u200Bx") << QStringLiteral("\u200Bx");
    // The spaces around each surrogate pair are removed without splitting the pair.
    QTest::newRow("non-BMP inside") << QStringLiteral(" \U0001F600 \U0001F600 ")
                                    << QStringLiteral("\U0001F600 \U0001F600")
                                    << QStringLiteral("\U0001F600\U0001F600");
}

void TestManipulation::trimmingAndDeletingWhitespace()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QFETCH(QString, deleted);
    QCOMPARE(Manipulation::zbStringByTrimmingWhitespaceAndNewlines(text), trimmed);
    QCOMPARE(Manipulation::zbStringByDeletingWhitespaceAndNewlines(text), deleted);
}

void TestManipulation::characterRuns_data()
{
    QTest::addColumn<ZBCharacterSet>("set");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("replaced");
    // The set holds exactly the ten ASCII digits.
    const ZBCharacterSet digits = ZBCharacterSet::fromCharacters(u"0123456789");
    // Each maximal run of set members becomes one copy of the replacement: "12" gives one "#", "3"
    // another.
    QTest::newRow("digit runs") << digits << QStringLiteral("#") << QStringLiteral("ab12cd3")
                                << QStringLiteral("ab#cd#");
    QTest::newRow("leading run") << digits << QStringLiteral("#") << QStringLiteral("12ab") << QStringLiteral("#ab");
    // A null replacement deletes the runs, and spaces outside the set stay: " a 1 b 2 " becomes "
    // a  b  ".
    QTest::newRow("deleting keeps whitespace")
        << digits << QString() << QStringLiteral(" a 1 b 2 ") << QStringLiteral(" a  b  ");
    // " \t " is a single run and becomes one "_"; the final "\n" is a second run.
    QTest::newRow("whitespace runs replaced")
        << ZBCharacterSet::whitespaceAndNewlineCharacterSet() << QStringLiteral("_") << QStringLiteral("a \t b\n")
        << QStringLiteral("a_b_");
    QTest::newRow("nothing to replace") << digits << QStringLiteral("#") << QStringLiteral("abc")
                                        << QStringLiteral("abc");
    QTest::newRow("empty text") << digits << QStringLiteral("#") << QStringLiteral("") << QStringLiteral("");
}

void TestManipulation::characterRuns()
{
    QFETCH(ZBCharacterSet, set);
    QFETCH(QString, replacement);
    QFETCH(QString, text);
    QFETCH(QString, replaced);
    // stringByDeletingCharactersInSet takes no replacement, so it is checked only on the deleting
    // row; isEmpty is also true for the null replacement used there.
    if (replacement.isEmpty())
        QCOMPARE(Manipulation::stringByDeletingCharactersInSet(text, set), replaced);
    // Runs for every row, including the deleting one, so the in-place helper must also treat a
    // null replacement as deletion.
    ZBExtensions::zbReplaceCharacterRunsFromSet(text, set, replacement);
    QCOMPARE(text, replaced);
}

void TestManipulation::affixes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("affix");
    QTest::addColumn<QString>("withoutSuffix");
    QTest::addColumn<QString>("withoutPrefix");
    // Affix matching ignores case, so ".txt" removes ".TXT"; it is not at the start, so the prefix
    // column keeps the text.
    QTest::newRow("suffix in other case") << QStringLiteral("Report.TXT") << QStringLiteral(".txt")
                                          << QStringLiteral("Report") << QStringLiteral("Report.TXT");
    QTest::newRow("no suffix") << QStringLiteral("Report") << QStringLiteral(".txt") << QStringLiteral("Report")
                               << QStringLiteral("Report");
    QTest::newRow("prefix in other case")
        << QStringLiteral("ZZtop") << QStringLiteral("zz") << QStringLiteral("ZZtop") << QStringLiteral("top");
    // An affix that equals the whole text, ignoring case, leaves an empty string at either end.
    QTest::newRow("affix is the text") << QStringLiteral("Mail") << QStringLiteral("mail") << QStringLiteral("")
                                       << QStringLiteral("");
    // An affix longer than the text can match neither end.
    QTest::newRow("affix longer than text")
        << QStringLiteral("ab") << QStringLiteral("abc") << QStringLiteral("ab") << QStringLiteral("ab");
    QTest::newRow("empty affix") << QStringLiteral("ab") << QStringLiteral("") << QStringLiteral("ab")
                                 << QStringLiteral("ab");
    // The two characters are an upper and lower case pair outside the BMP, so case folding must
    // work on whole surrogate pairs rather than on single UTF-16 units.
    QTest::newRow("non-BMP suffix in other case") << QStringLiteral("Log\U00010400") << QStringLiteral("\U00010428")
                                                  << QStringLiteral("Log") << QStringLiteral("Log\U00010400");
}

void TestManipulation::affixes()
{
    QFETCH(QString, text);
    QFETCH(QString, affix);
    QFETCH(QString, withoutSuffix);
    QFETCH(QString, withoutPrefix);
    // Both helper families must remove suffixes and prefixes the same way for every row.
    QCOMPARE(Manipulation::zbStringByDeletingSuffix(text, affix), withoutSuffix);
    QCOMPARE(CorvaneExtras::stripSuffix(text, affix), withoutSuffix);
    QCOMPARE(Manipulation::zbStringByDeletingPrefix(text, affix), withoutPrefix);
    QCOMPARE(CorvaneExtras::stripPrefix(text, affix), withoutPrefix);
}

void TestManipulation::trimmedComponents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("components");
    // Pieces are trimmed after splitting, and a piece that is already empty, like the one between
    // ",,", is dropped.
    QTest::newRow("empty piece dropped") << QStringLiteral("a, b,,c") << QStringLiteral(",")
                                         << QStringList { QStringLiteral("a"), QStringLiteral("b"),
                                                QStringLiteral("c") };
    // " " is not empty before trimming, so it is kept and becomes "".
    QTest::newRow("blank piece kept empty") << QStringLiteral(
        "a, ,b") << QStringLiteral(",") << QStringList { QStringLiteral("a"), QStringLiteral(""), QStringLiteral("b") };
    // The empty pieces before the first and after the last separator are dropped.
    QTest::newRow("separators at both ends")
        << QStringLiteral(",a,") << QStringLiteral(",") << QStringList { QStringLiteral("a") };
    // A separator longer than one character works the same way, and trimming also removes the
    // trailing "\n" from "b".
    QTest::newRow("longer separator") << QStringLiteral("a :: b\n") << QStringLiteral("::")
                                      << QStringList { QStringLiteral("a"), QStringLiteral("b") };
    // Empty text gives an empty list, not a list holding one empty string.
    QTest::newRow("empty text") << QStringLiteral("") << QStringLiteral(",") << QStringList();
    // An empty separator splits nothing: the whole text is trimmed into a single piece.
    QTest::newRow("empty separator") << QStringLiteral(" a,b ") << QStringLiteral("")
                                     << QStringList { QStringLiteral("a,b") };
}

void TestManipulation::trimmedComponents()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, components);
    QCOMPARE(Manipulation::zbWhitespaceTrimmedComponentsSeparatedByString(text, separator), components);
}

void TestManipulation::lineEndings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("crlf");
    QTest::addColumn<QString>("lf");
    QTest::addColumn<QStringList>("lines");
    // CR LF, a lone CR, LF and NEL each count as one ending for the LF conversion and the split,
    // but the CRLF conversion leaves NEL as it is.
    QTest::newRow("CR LF, CR, LF and NEL")
        << QStringLiteral("a\r\nb\rc\nd\u0085e") << QStringLiteral("a\r\nb\r\nc\r\nd\u0085e")
        << QStringLiteral("a\nb\nc\nd\ne")
        << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
               QStringLiteral("e") };
    // A lone CR followed by a CR LF pair is two endings, so there are three empty lines; null
    // entries compare equal to empty strings.
    QTest::newRow("CR CR LF is two endings")
        << QStringLiteral("\r\r\n") << QStringLiteral("\r\n\r\n") << QStringLiteral("\n\n")
        << QStringList { QString(), QString(), QString() };
    // LF followed by CR is not a pair, so each is an ending of its own.
    QTest::newRow("LF CR is two endings")
        << QStringLiteral("x\n\ry") << QStringLiteral("x\r\n\r\ny") << QStringLiteral("x\n\ny")
        << QStringList { QStringLiteral("x"), QString(), QStringLiteral("y") };
    // A final ending yields a trailing empty line.
    QTest::newRow("final line feed") << QStringLiteral("a\n") << QStringLiteral("a\r\n") << QStringLiteral("a\n")
                                     << QStringList { QStringLiteral("a"), QString() };
    QTest::newRow("no line ending") << QStringLiteral("a b") << QStringLiteral("a b") << QStringLiteral("a b")
                                    << QStringList { QStringLiteral("a b") };
    // Empty text gives one empty line, unlike trimmedComponents, where empty text gives an empty
    // list.
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("")
                           << QStringList { QString() };
    // U+2028 is not treated as an ending by any of the three helpers.
    QTest::newRow("line separator is not an ending")
        << QStringLiteral("a\u2028b") << QStringLiteral("a\u2028b") << QStringLiteral("a\u2028b")
        << QStringList { QStringLiteral("a\u2028b") };
}

void TestManipulation::lineEndings()
{
    QFETCH(QString, text);
    QFETCH(QString, crlf);
    QFETCH(QString, lf);
    QFETCH(QStringList, lines);
    const QString convertedToCRLF = Manipulation::zbStringByReplacingLineEndingsWithCRLFCharacters(text);
    QCOMPARE(convertedToCRLF, crlf);
    // Independently of the crlf column, every CR in the output must be followed by LF and every LF
    // preceded by CR, so no lone ending survives.
    for (qsizetype index = 0; index < convertedToCRLF.size(); ++index) {
        if (convertedToCRLF.at(index) == u'\r')
            QVERIFY(index + 1 < convertedToCRLF.size() && convertedToCRLF.at(index + 1) == u'\n');
        if (convertedToCRLF.at(index) == u'\n')
            QVERIFY(index > 0 && convertedToCRLF.at(index - 1) == u'\r');
    }
    QCOMPARE(Manipulation::zbStringByReplacingLineEndingsWithLineFeedCharacters(text), lf);
    QCOMPARE(Manipulation::zbComponentsSeparatedByLineEndings(text), lines);
}

void TestManipulation::appending()
{
    QString text = QStringLiteral("log");
    // A null string and an empty string both leave text as "log".
    ZBExtensions::zbAppendStringIfNotNil(text, QString());
    ZBExtensions::zbAppendStringIfNotNil(text, QStringLiteral(""));
    CorvaneExtras::safeAppendString(text, QString());
    QCOMPARE(text, QStringLiteral("log"));
    // Non-empty strings are appended in call order: ".1", then ".gz".
    ZBExtensions::zbAppendStringIfNotNil(text, QStringLiteral(".1"));
    CorvaneExtras::safeAppendString(text, QStringLiteral(".gz"));
    QCOMPARE(text, QStringLiteral("log.1.gz"));
    QCOMPARE(ZBStringByAppending(QStringLiteral("crash"), QStringLiteral(".log")), QStringLiteral("crash.log"));
}

// Builds a main that runs the tests without a GUI application; the .moc include that follows is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestManipulation)
#include "tst_manipulation.moc"
