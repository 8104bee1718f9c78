/*
 * Tests ZBJournalQuery::gatherMessages against journal files the test writes into a fresh
 * temporary folder, reached through the ZB_JOURNAL_DIR variable. init and cleanup bracket each
 * test function: init makes the folder and points the variable at it, and cleanup removes the
 * variable and any TZ change. The cases cover which entries belong to an application and fall
 * within the last hour. They also cover an empty but present result, std::nullopt when no journal
 * can be read, and the UTC offset printed in each line's date.
 */
#include "TestJournal.h"
#include "ZBJournalQuery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace TestJournal;

// The cutoff is sixty kMinute before the current local time; the entries use the same kMinute
// unit, so their ages line up with it.
std::optional<QString> gatherLastHour(const QString &applicationName)
{
    return ZBJournalQuery::gatherMessages(applicationName, QDateTime::currentDateTime().addSecs(-60 * kMinute));
}

} // namespace

class TestZBJournalQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void gathersTheApplicationsLastHour();
    void nothingMatching_data();
    void nothingMatching();
    void journalThatCannotBeOpened_data();
    void journalThatCannotBeOpened();
    void dateInTimeZone_data();
    void dateInTimeZone();

private:
    // Also called inside journalThatCannotBeOpened to retarget the query at one of the prepared
    // subfolders.
    void pointAtJournal(const QString &directory) { qputenv("ZB_JOURNAL_DIR", directory.toUtf8()); }

    // Optional so that init can build a new folder for each test function; emplace destroys the
    // previous folder first.
    std::optional<QTemporaryDir> m_directory;
};

void TestZBJournalQuery::init()
{
    m_directory.emplace();
    QVERIFY(m_directory->isValid());
    pointAtJournal(m_directory->path());
}

void TestZBJournalQuery::cleanup()
{
    qunsetenv("ZB_JOURNAL_DIR");
    // tzset follows the unset so the C library drops the zone dateInTimeZone set before the next
    // function runs.
    qunsetenv("TZ");
    tzset();
}

void TestZBJournalQuery::gathersTheApplicationsLastHour()
{
    // Both lie outside the hour; justTooOld, sixty-one kMinute back, tests the boundary just past
    // the cutoff.
    const qint64 tooOld = secondsAgo(2 * 60 * kMinute), justTooOld = secondsAgo(61 * kMinute);
    const qint64 t1 = secondsAgo(50 * kMinute), t2 = secondsAgo(45 * kMinute), t3 = secondsAgo(40 * kMinute),
                 t4 = secondsAgo(30 * kMinute), t5 = secondsAgo(20 * kMinute), t6 = secondsAgo(10 * kMinute),
                 t7 = secondsAgo(5 * kMinute);
    // The lone byte 0xe9 is not valid UTF-8, and the entry carrying it is absent from the expected
    // text.
    const QByteArray notUtf8("caf\xe9 au lait");
    // The system's file and the user's own, interleaved in time, as journald splits them.
    writeJournal(m_directory->filePath(QStringLiteral("system.journal")),
        {
            logged(tooOld, "Editor", "6", "two hours ago"),
            logged(justTooOld, "Editor", "6", "an hour and a minute ago"),
            logged(t1, "kernel", "4", "usb 1-1: new device, Editor attached"),
            logged(t2, "editor", "6", "lower-case sender"),
            // The program named itself: the command name does not make it the application's.
            entry(t3, { { "SYSLOG_IDENTIFIER", "gnome-shell" }, { "PRIORITY", "4" }, { "MESSAGE", "not ours" } },
                "Editor"),
            entry(t4, { { "SYSLOG_IDENTIFIER", "Editor" }, { "MESSAGE", "no priority" } }, "Editor"),
            entry(t4, { { "SYSLOG_IDENTIFIER", "Editor" }, { "PRIORITY", "3" } }, "Editor"),
            logged(t4, "Editor", "3", notUtf8),
            // Only the kernel's command name says who sent it.
            entry(t5, { { "PRIORITY", "5" }, { "MESSAGE", "command name only" } }, "Editor"),
        });
    // t1, t3 and t4 occur in both files, and the expected text is ordered by time across the two,
    // not file by file.
    writeJournal(m_directory->filePath(QStringLiteral("user-1000.journal")),
        {
            logged(t1, "Editor", "3", "Editor started"),
            logged(t3, "Editor Agent", "5", "agent synced"),
            logged(t4, "NetworkManager", "6", "device state changed"),
            logged(t6, "Editor", "4", "Datei „Bericht.txt“ gespeichert – 😀 ✓"),
            logged(t7, "Editor", "2", "first line\nsecond line"),
        });

    const std::optional<QString> text = gatherLastHour(QStringLiteral("Editor"));
    QVERIFY(text);
    // Left out: the two old entries, the kernel line that only mentions Editor, gnome-shell
    // despite its command name, the t4 entries lacking a priority, a message or valid UTF-8, and
    // NetworkManager. Kept: the lower-case sender, Editor Agent, and the entry known only by its
    // command name.
    const QString expected = line(t1, "3", QStringLiteral("Editor started"))
        + line(t2, "6", QStringLiteral("lower-case sender")) + line(t3, "5", QStringLiteral("agent synced"))
        + line(t5, "5", QStringLiteral("command name only"))
        + line(t6, "4", QStringLiteral("Datei „Bericht.txt“ gespeichert – 😀 ✓"))
        + line(t7, "2", QStringLiteral("first line\nsecond line"));
    QCOMPARE(*text, expected);
    // Matching ignores case, and the longer name picks out only its own sender's entry.
    QCOMPARE(gatherLastHour(QStringLiteral("eDiToR aGeNt")), line(t3, "5", QStringLiteral("agent synced")));
}

void TestZBJournalQuery::nothingMatching_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    // The kernel's text contains Editor, and Edit is shorter than the application's name; neither
    // counts.
    QTest::newRow("other senders only") << QList<Entry> { logged(secondsAgo(kMinute), "kernel", "6", "Editor"),
        logged(secondsAgo(kMinute), "Edit", "6", "a shorter name") };
    QTest::newRow("older than an hour") << QList<Entry> { logged(secondsAgo(90 * kMinute), "Editor", "6", "old") };
    // An entry with an identifier but neither PRIORITY nor MESSAGE is dropped.
    QTest::newRow("neither level nor text")
        << QList<Entry> { entry(secondsAgo(kMinute), { { "SYSLOG_IDENTIFIER", "Editor" } }, "Editor") };
}

void TestZBJournalQuery::nothingMatching()
{
    QFETCH(QList<Entry>, entries);
    writeJournal(m_directory->filePath(QStringLiteral("system.journal")), entries);
    const std::optional<QString> text = gatherLastHour(QStringLiteral("Editor"));
    // Finding nothing still yields a value, an empty string, unlike the std::nullopt of an
    // unreadable journal.
    QVERIFY(text);
    QCOMPARE(*text, QString());
}

void TestZBJournalQuery::journalThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("missing directory") << QStringLiteral("missing");
    QTest::newRow("directory without journal files") << QStringLiteral("empty");
    QTest::newRow("a file, not a directory") << QStringLiteral("file");
    QTest::newRow("not a journal file") << QStringLiteral("garbage");
}

void TestZBJournalQuery::journalThatCannotBeOpened()
{
    QFETCH(QString, journal);
    // All targets are prepared in every row, so only the path pointed at differs; missing is never
    // created, and file is a copy of the garbage journal.
    QVERIFY(QDir(m_directory->path()).mkdir(QStringLiteral("empty")));
    QVERIFY(QDir(m_directory->path()).mkdir(QStringLiteral("garbage")));
    QFile garbage(m_directory->filePath(QStringLiteral("garbage/system.journal")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x', which the row treats as not being a journal file.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    QVERIFY(QFile::copy(garbage.fileName(), m_directory->filePath(QStringLiteral("file"))));
    pointAtJournal(m_directory->filePath(journal));
    QCOMPARE(gatherLastHour(QStringLiteral("Editor")), std::nullopt);
}

void TestZBJournalQuery::dateInTimeZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("offset");
    // POSIX TZ strings carry the opposite sign to the printed offset: IST-5:30 is five and a half
    // hours east and prints as +0530.
    QTest::newRow("UTC") << QByteArray("UTC0") << QStringLiteral("+0000");
    QTest::newRow("east, half hour") << QByteArray("IST-5:30") << QStringLiteral("+0530");
    QTest::newRow("west, half hour") << QByteArray("NST+3:30") << QStringLiteral("-0330");
}

void TestZBJournalQuery::dateInTimeZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, offset);
    qputenv("TZ", zone);
    // Makes the C library reread TZ before the query formats its dates.
    tzset();
    const qint64 time = secondsAgo(kMinute);
    writeJournal(m_directory->filePath(QStringLiteral("system.journal")), { logged(time, "Editor", "6", "hello") });
    const std::optional<QString> text = gatherLastHour(QStringLiteral("Editor"));
    QVERIFY(text);
    QCOMPARE(*text, line(time, "6", QStringLiteral("hello")));
    // chopped(5) drops the last five characters of the test's own date text, the length of an
    // offset such as +0530, so the check pins the offset the query printed for this zone and the
    // '[' that follows it.
    QVERIFY(text->startsWith(localDate(time).chopped(5) + offset + u'['));
}

QTEST_GUILESS_MAIN(TestZBJournalQuery)
#include "tst_zbjournalquery.moc"
