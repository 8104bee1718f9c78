/*
 * Data-driven tests check the string helpers of ZBInspection against their free-function and
 * CorvaneExtras counterparts, requiring each family of helpers to give the same answer on every
 * row. Rows cover null against empty text, Unicode whitespace, non-BMP characters counted as
 * UTF-16 code units, ranges that end early, run past the text or wrap around, search options, and
 * case folding. One test checks that a notification sent through CorvaneExtras reaches an observer
 * of the shared default ZBNotificationCenter before the send call returns.
 */
#include "CorvaneExtras.h"
#include "ZBInspection.h"
#include "ZBNotificationCenter.h"

#include <QTest>

#include <limits>

class TestZBInspection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stringIsEmpty_data();
    void stringIsEmpty();
    void containsSubstring_data();
    void containsSubstring();
    void sendNotificationReachesObserversBeforeReturning();
    void emptyOrAllWhitespace_data();
    void emptyOrAllWhitespace();
    void containsStringInRange_data();
    void containsStringInRange();
    void caseInsensitiveTests_data();
    void caseInsensitiveTests();
};

void TestZBInspection::stringIsEmpty_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");
    // Null and empty text both count as empty, but any character, even whitespace, makes the text
    // non-empty.
    QTest::newRow("null") << QString() << true;
    QTest::newRow("empty") << QStringLiteral("") << true;
    QTest::newRow("space") << QStringLiteral(" ") << false;
    QTest::newRow("line feed") << QStringLiteral("\n") << false;
    QTest::newRow("letter") << QStringLiteral("a") << false;
}

void TestZBInspection::stringIsEmpty()
{
    QFETCH(QString, text);
    QFETCH(bool, empty);
    QCOMPARE(ZBInspection::zbStringIsEmpty(text), empty);
}

void TestZBInspection::containsSubstring_data()
{
    QTest::addColumn<QString>("haystack");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("contains");
    QTest::newRow("inside") << QStringLiteral("a//b") << QStringLiteral("//") << true;
    QTest::newRow("absent") << QStringLiteral("a/b") << QStringLiteral("//") << false;
    QTest::newRow("whole text") << QStringLiteral("ab") << QStringLiteral("ab") << true;
    QTest::newRow("longer needle") << QStringLiteral("ab") << QStringLiteral("abc") << false;
    // An empty needle is never reported as contained, whereas QString::contains returns true for
    // it.
    QTest::newRow("empty needle") << QStringLiteral("ab") << QStringLiteral("") << false;
    // Without options the search is case-sensitive.
    QTest::newRow("case-sensitive") << QStringLiteral("ABC") << QStringLiteral("b") << false;
}

void TestZBInspection::containsSubstring()
{
    QFETCH(QString, haystack);
    QFETCH(QString, needle);
    QFETCH(bool, contains);
    QCOMPARE(ZBInspection::zbContainsSubstring(haystack, needle), contains);
    // The free function must agree with the member function on every row.
    QCOMPARE(ZBStringContains(haystack, needle), contains);
}

void TestZBInspection::sendNotificationReachesObserversBeforeReturning()
{
    QObject sender;
    int calls = 0;
    QObject *receivedSender = nullptr;
    // The direct connection runs the lambda inside the emitting call, so the counts can be checked
    // right after sendNotification without an event loop.
    const QMetaObject::Connection connection = connect(
        ZBNotificationCenter::defaultCenter(), &ZBNotificationCenter::notificationPosted, this,
        [&](const QString &name, QObject *object) {
            // The default center is shared, so only this name is counted; the second send, with
            // another name, must leave the count at one.
            if (name == QLatin1String("kTestNotification")) {
                ++calls;
                receivedSender = object;
            }
        },
        Qt::DirectConnection);
    CorvaneExtras::sendNotification(&sender, QStringLiteral("kTestNotification"));
    CorvaneExtras::sendNotification(&sender, QStringLiteral("kOtherNotification"));
    // Disconnecting before the checks keeps the lambda, which captures locals by reference, from
    // running after this function returns.
    disconnect(connection);
    QCOMPARE(calls, 1);
    QCOMPARE(receivedSender, &sender);
}

// The three tests that treat a text of whitespace as empty agree with each
// other, and the two that do not agree with each other.
void TestZBInspection::emptyOrAllWhitespace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("blank");
    QTest::newRow("null") << QString() << true;
    QTest::newRow("empty") << QStringLiteral("") << true;
    QTest::newRow("spaces and line feed") << QStringLiteral("  \n") << true;
    // Whitespace goes beyond ASCII: no-break space, next line and line separator all count.
    QTest::newRow("tab, no-break space, NEL, line separator") << QStringLiteral("\t\u00A0\u0085\u2028") << true;
    QTest::newRow("letter inside spaces") << QStringLiteral(" a ") << false;
    QTest::newRow("zero-width space is not whitespace") << QStringLiteral("\u200B") << false;
    // The letter is stored as a surrogate pair, and neither half may be taken for whitespace.
    QTest::newRow("non-BMP letter") << QStringLiteral(" \U0001D400 ") << false;
}

void TestZBInspection::emptyOrAllWhitespace()
{
    QFETCH(QString, text);
    QFETCH(bool, blank);
    QCOMPARE(ZBInspection::zbStringIsEmptyOrAllWhitespace(text), blank);
    QCOMPARE(ZBIsBlankString(text), blank);
    // The one-argument call is expected to match the call with true on every row.
    QCOMPARE(CorvaneExtras::stringIsEmpty(text), blank);
    QCOMPARE(CorvaneExtras::stringIsEmpty(text, true), blank);
    // The strict empty tests use QString::isEmpty as their reference, which is true only for null
    // or zero-length text.
    const bool empty = text.isEmpty();
    QCOMPARE(ZBIsEmptyString(text), empty);
    QCOMPARE(CorvaneExtras::stringIsEmpty(text, false), empty);
}

void TestZBInspection::containsStringInRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<quint64>("location");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<bool>("contains");
    // The option flags are bits and are combined with bitwise OR.
    const quint32 ignoreCase = ZBInspection::caseInsensitiveSearch;
    const quint32 anchored = ZBInspection::anchoredSearch;
    const quint32 backwards = ZBInspection::backwardsSearch;
    const QString text = QStringLiteral("crash log");
    // Location and length count UTF-16 code units: log starts at index 6, and the range 6 to 9
    // covers it exactly.
    QTest::newRow("inside the range") << text << QStringLiteral("log") << 0u << quint64(6) << quint64(3) << true;
    // The range 1 to 9 drops the leading c, so crash must not match even though the rest of it
    // lies inside.
    QTest::newRow("before the range") << text << QStringLiteral("crash") << 0u << quint64(1) << quint64(8) << false;
    // The range 0 to 8 stops one unit before the final g, so a match must lie wholly inside the
    // range.
    QTest::newRow("cut by the range end") << text << QStringLiteral("log") << 0u << quint64(0) << quint64(8) << false;
    QTest::newRow("empty needle") << text << QString() << 0u << quint64(0) << quint64(9) << false;
    QTest::newRow("case differs") << text << QStringLiteral("LOG") << 0u << quint64(0) << quint64(9) << false;
    QTest::newRow("case ignored") << text << QStringLiteral("LOG") << ignoreCase << quint64(0) << quint64(9) << true;
    QTest::newRow("anchored at start") << text << QStringLiteral("crash") << anchored << quint64(0) << quint64(9)
                                       << true;
    QTest::newRow("anchored, not at start")
        << text << QStringLiteral("log") << anchored << quint64(0) << quint64(9) << false;
    // With backwards added, the anchor moves to the end of the range: log ends at index 9, so it
    // matches.
    QTest::newRow("anchored backwards at end")
        << text << QStringLiteral("log") << (anchored | backwards) << quint64(0) << quint64(9) << true;
    // The range 6 to 10 reaches past the 9-unit text and must give false rather than be clipped.
    QTest::newRow("range past the end") << text << QStringLiteral("log") << 0u << quint64(6) << quint64(4) << false;
    QTest::newRow("location past the end") << text << QStringLiteral("log") << 0u << quint64(10) << quint64(0) << false;
    // Location 6 plus the largest quint64 wraps around to 5, and the result must still be false.
    QTest::newRow("length wraps around") << text << QStringLiteral("log") << 0u << quint64(6)
                                         << std::numeric_limits<quint64>::max() << false;
    // U+1D400 takes two code units, so "b" sits at index 3.
    const QString surrogates = QStringLiteral("a\U0001D400b");
    QTest::newRow("code units after non-BMP")
        << surrogates << QStringLiteral("b") << 0u << quint64(3) << quint64(1) << true;
    // The range 0 to 3 covers a and both surrogate halves but stops just before b.
    QTest::newRow("code units before it")
        << surrogates << QStringLiteral("b") << 0u << quint64(0) << quint64(3) << false;
}

void TestZBInspection::containsStringInRange()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(quint32, options);
    QFETCH(quint64, location);
    QFETCH(quint64, length);
    QFETCH(bool, contains);
    QCOMPARE(ZBInspection::zbContainsString(text, needle, options, ZBRange { location, length }), contains);
    // Rows whose range spans the whole text also go through the overload without a range, which
    // must give the same answer.
    if (location == 0 && length == quint64(text.size()))
        QCOMPARE(ZBInspection::zbContainsSubstring(text, needle, options), contains);
}

void TestZBInspection::caseInsensitiveTests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("contains");
    QTest::addColumn<bool>("hasPrefix");
    QTest::addColumn<bool>("equal");
    // Each row gives the expected result of contains, prefix and whole-string equality, all
    // ignoring case.
    QTest::newRow("prefix") << QStringLiteral("Crash.log") << QStringLiteral("crash") << true << true << false;
    QTest::newRow("not a prefix") << QStringLiteral("My crash") << QStringLiteral("crash") << true << false << false;
    QTest::newRow("equal but for case") << QStringLiteral("MAIL") << QStringLiteral("mail") << true << true << true;
    QTest::newRow("absent") << QStringLiteral("Mail") << QStringLiteral("mails") << false << false << false;
    QTest::newRow("empty needle") << QStringLiteral("Mail") << QStringLiteral("") << false << false << false;
    // Case folding reaches beyond ASCII, so Ä and ä compare equal.
    QTest::newRow("non-ASCII") << QStringLiteral("ÄRGER") << QStringLiteral("ärger") << true << true << true;
    // The Deseret capital and small letters lie outside the BMP, so folding must work on whole
    // surrogate pairs, not single code units.
    QTest::newRow("non-BMP (Deseret)") << QStringLiteral("\U00010400x") << QStringLiteral("\U00010428X") << true << true
                                       << true;
}

void TestZBInspection::caseInsensitiveTests()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(bool, contains);
    QFETCH(bool, hasPrefix);
    QFETCH(bool, equal);
    QCOMPARE(ZBInspection::zbContainsSubstringIgnoringCase(text, needle), contains);
    QCOMPARE(ZBStringContainsIgnoringCase(text, needle), contains);
    QCOMPARE(ZBInspection::zbHasPrefixIgnoringCase(text, needle), hasPrefix);
    QCOMPARE(ZBInspection::zbIsEqualToStringIgnoringCase(text, needle), equal);
    // A case-sensitive match implies a case-insensitive one, so ZBStringContains may be true only
    // on rows where contains is.
    QVERIFY(!ZBStringContains(text, needle) || contains);
}

QTEST_GUILESS_MAIN(TestZBInspection)
#include "tst_zbinspection.moc"
