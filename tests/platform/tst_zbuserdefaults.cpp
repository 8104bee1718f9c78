/*
 * Tests two things. First, that ZBUserDefaults takes values from "-key value" command-line pairs
 * ahead of stored settings, and parses those arguments as booleans and integers. Second, that
 * ZBLibraryFolders picks its folders from environment variables with fallbacks. initTestCase
 * points XDG_CONFIG_HOME at a temporary folder before any test runs, so stored settings land
 * there. Each test calls setArguments itself, because the argument domain persists between tests.
 * Environment changes are not undone at the end.
 */
#include "ZBLibraryFolders.h"
#include "ZBUserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

class TestZBUserDefaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void argumentsOverridePersistentSettings();
    void booleans_data();
    void booleans();
    void integers_data();
    void integers();
    void libraryFoldersFollowEnvironment();

private:
    // Deleted with the test object, taking any stored settings with it.
    QTemporaryDir m_home;
};

void TestZBUserDefaults::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
}

void TestZBUserDefaults::argumentsOverridePersistentSettings()
{
    ZBUserDefaults::setObject(QStringLiteral("company"), QStringLiteral("Stored"));
    ZBUserDefaults::setObject(QStringLiteral("serverPostURL"), QStringLiteral("http://127.0.0.1/"));
    // The first entry is skipped as the program name. "-pidToWatch 4242" gives 4242, and the
    // trailing "-userInfo" has no value, so it is not set.
    ZBUserDefaults::setArguments({ QStringLiteral("crash-reporter"), QStringLiteral("-pidToWatch"),
        QStringLiteral("4242"), QStringLiteral("-company"), QStringLiteral("Acme Inc."), QStringLiteral("--verbose"),
        QStringLiteral("-userInfo") });
    QCOMPARE(ZBUserDefaults::integerForKey(QStringLiteral("pidToWatch")), 4242);
    QCOMPARE(ZBUserDefaults::stringForKey(QStringLiteral("company")), QStringLiteral("Acme Inc."));
    // This key is absent from the arguments, so the stored value shows through.
    QCOMPARE(ZBUserDefaults::stringForKey(QStringLiteral("serverPostURL")), QStringLiteral("http://127.0.0.1/"));
    // A key without a value is not part of the argument domain.
    QVERIFY(ZBUserDefaults::stringForKey(QStringLiteral("userInfo")).isNull());
    // With nothing stored and no arguments, the result is a null string, not an empty one.
    ZBUserDefaults::removeObject(QStringLiteral("company"));
    ZBUserDefaults::setArguments({});
    QVERIFY(ZBUserDefaults::stringForKey(QStringLiteral("company")).isNull());
}

void TestZBUserDefaults::booleans_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");
    // YES, yes, true and 1 read as true; every other spelling, including garbage, reads as false.
    QTest::newRow("YES") << QStringLiteral("YES") << true;
    QTest::newRow("yes") << QStringLiteral("yes") << true;
    QTest::newRow("true") << QStringLiteral("true") << true;
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("NO") << QStringLiteral("NO") << false;
    QTest::newRow("false") << QStringLiteral("false") << false;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("garbage") << QStringLiteral("maybe") << false;
}

void TestZBUserDefaults::booleans()
{
    QFETCH(QString, value);
    QFETCH(bool, expected);
    // The key contains a hyphen after its leading one; the whole remainder after the first '-'
    // must be taken as the key name.
    ZBUserDefaults::setArguments({ QStringLiteral("app"), QStringLiteral("-requestHTTPVersion1-0"), value });
    QCOMPARE(ZBUserDefaults::boolForKey(QStringLiteral("requestHTTPVersion1-0")), expected);
}

void TestZBUserDefaults::integers_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("number") << QStringLiteral("4242") << qint64(4242);
    // "-1" follows a key, so it is taken as that key's value, not as another key.
    QTest::newRow("negative") << QStringLiteral("-1") << qint64(-1);
    QTest::newRow("not a number") << QStringLiteral("abc") << qint64(0);
    // The whole string must be a number: "12abc" gives 0, not 12.
    QTest::newRow("trailing text") << QStringLiteral("12abc") << qint64(0);
}

void TestZBUserDefaults::integers()
{
    QFETCH(QString, value);
    QFETCH(qint64, expected);
    ZBUserDefaults::setArguments({ QStringLiteral("app"), QStringLiteral("-pidToWatch"), value });
    QCOMPARE(ZBUserDefaults::integerForKey(QStringLiteral("pidToWatch")), expected);
}

void TestZBUserDefaults::libraryFoldersFollowEnvironment()
{
    // A trailing slash is dropped, as the expected "/tmp/user-lib" shows.
    qputenv("ZB_USER_LIBRARY_DIR", "/tmp/user-lib/");
    qputenv("ZB_LOCAL_LIBRARY_DIR", "/tmp/local-lib");
    QCOMPARE(ZBLibraryFolders::userLibraryFolder(), QStringLiteral("/tmp/user-lib"));
    QCOMPARE(ZBLibraryFolders::localLibraryFolder(), QStringLiteral("/tmp/local-lib"));
    // Once the overrides are gone, the user folder falls back to XDG_STATE_HOME.
    qunsetenv("ZB_USER_LIBRARY_DIR");
    qunsetenv("ZB_LOCAL_LIBRARY_DIR");
    qputenv("XDG_STATE_HOME", "/tmp/state");
    QCOMPARE(ZBLibraryFolders::userLibraryFolder(), QStringLiteral("/tmp/state"));
    // A relative XDG_STATE_HOME is ignored and the folder falls back to ~/.local/state.
    qputenv("XDG_STATE_HOME", "relative/state");
    QCOMPARE(ZBLibraryFolders::userLibraryFolder(), QDir::homePath() + QStringLiteral("/.local/state"));
    // The local folder has a fixed fallback that does not depend on XDG variables.
    QCOMPARE(ZBLibraryFolders::localLibraryFolder(), QStringLiteral("/var/lib/crash-reporter"));
}

QTEST_GUILESS_MAIN(TestZBUserDefaults)
#include "tst_zbuserdefaults.moc"
