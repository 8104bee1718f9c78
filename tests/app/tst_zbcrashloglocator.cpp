#include "ZBBedrock.h"
#include "ZBCrashLogLocator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// One log of the fixture: in which of the six folders, its name, its age
// relative to the search date, and its bytes (or a folder of that name).
struct LogFile
{
    int folder;
    QString name;
    qint64 secondsAfterSearchDate;
    QByteArray contents = "crash\n";
    bool isFolder = false;
};
using LogFiles = QList<LogFile>;
Q_DECLARE_METATYPE(LogFiles)

class TestZBCrashLogLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void searchesTheSixFoldersInOrder();
    void findsTheLogThatTheRulesChoose_data();
    void findsTheLogThatTheRulesChoose();
    void ofTwoLogsWithTheSameDateTheFirstListedWins();
    void absentDateQualifiesEveryLog();
    void contentsAreTheChosenLogsText_data();
    void contentsAreTheChosenLogsText();
    void nameThatIsNotUtf8IsPassedOver();
    void theWatchedProcessesOwnLogWins_data();
    void theWatchedProcessesOwnLogWins();
    void logsAnotherUserCouldHavePlantedArePassedOver_data();
    void logsAnotherUserCouldHavePlantedArePassedOver();

private:
    QString folderPath(int folder) const { return ZBCrashLogLocator::possibleCrashLogDirectories().at(folder); }
    void write(const LogFile &log);

    std::unique_ptr<QTemporaryDir> mRoot;
    // Whole seconds, so that file times and the date compare exactly.
    const QDateTime mSearchDate = QDateTime::fromSecsSinceEpoch(1'780'000'000);
};

void TestZBCrashLogLocator::init()
{
    mRoot = std::make_unique<QTemporaryDir>();
    qputenv("ZB_USER_LIBRARY_DIR", mRoot->filePath(QStringLiteral("user")).toUtf8());
    qputenv("ZB_LOCAL_LIBRARY_DIR", mRoot->filePath(QStringLiteral("local")).toUtf8());
}

void TestZBCrashLogLocator::write(const LogFile &log)
{
    const QString path = folderPath(log.folder) + QLatin1Char('/') + log.name;
    QVERIFY(QDir().mkpath(log.isFolder ? path : folderPath(log.folder)));
    if (!log.isFolder) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(log.contents), log.contents.size());
    }
    const struct timespec times[2]
        = { { 0, UTIME_OMIT }, { time_t(mSearchDate.toSecsSinceEpoch() + log.secondsAfterSearchDate), 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void TestZBCrashLogLocator::searchesTheSixFoldersInOrder()
{
    const QString user = mRoot->filePath(QStringLiteral("user"));
    const QString local = mRoot->filePath(QStringLiteral("local"));
    QCOMPARE(ZBCrashLogLocator::possibleCrashLogDirectories(),
        (QStringList {
            user + QStringLiteral("/Logs/DiagnosticReports"),
            user + QStringLiteral("/Logs/CrashReporter"),
            user + QStringLiteral("/Logs/HangReporter"),
            local + QStringLiteral("/Logs/DiagnosticReports"),
            local + QStringLiteral("/Logs/CrashReporter"),
            local + QStringLiteral("/Logs/HangReporter"),
        }));
    // None of them exists yet.
    QVERIFY(!ZBCrashLogLocator::pathToCrashLogForApplication(QStringLiteral("Editor"), mSearchDate));
    QVERIFY(!ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(QStringLiteral("Editor"), QDateTime()));
}

void TestZBCrashLogLocator::findsTheLogThatTheRulesChoose_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<LogFiles>("logs");
    QTest::addColumn<int>("expected"); // index into logs, -1 for none

    const auto s = [](const char *name) { return QString::fromUtf8(name); };
    QTest::newRow("modified exactly at the date: not taken")
        << s("Editor") << LogFiles { { 0, s("Editor_2026-01-01.crash"), 0 } } << -1;
    QTest::newRow("modified a second later: taken")
        << s("Editor") << LogFiles { { 0, s("Editor_2026-01-01.crash"), 1 } } << 0;
    QTest::newRow("newest of three") << s("Editor")
                                     << LogFiles { { 0, s("Editor_a.crash"), 5 }, { 0, s("Editor_b.crash"), 9 },
                                            { 0, s("Editor_c.crash"), 7 } }
                                     << 1;
    QTest::newRow("prefix is case-sensitive and needs the underscore")
        << s("Editor")
        << LogFiles { { 0, s("editor_a.crash"), 5 }, { 0, s("EditorAgent_b.crash"), 5 }, { 0, s("Editor.crash"), 5 } }
        << -1;
    QTest::newRow("Edit takes Edit_Pro's newer log")
        << s("Edit") << LogFiles { { 0, s("Edit_2026.crash"), 5 }, { 0, s("Edit_Pro_2026.crash"), 8 } } << 1;
    // Only a regular file can be a log: a newer folder with the prefix is passed over.
    QTest::newRow("a folder with the prefix is no log")
        << s("Editor") << LogFiles { { 0, s("Editor_a.crash"), 2 }, { 0, s("Editor_dir"), 3, {}, true } } << 0;
    QTest::newRow("earlier folder wins over a newer log in a later one")
        << s("Editor") << LogFiles { { 0, s("Editor_a.crash"), 2 }, { 1, s("Editor_b.crash"), 50 } } << 0;
    QTest::newRow("stale log in an earlier folder does not stop the search")
        << s("Editor") << LogFiles { { 0, s("Editor_a.crash"), -50 }, { 2, s("Editor_b.hang"), 3 } } << 1;
    QTest::newRow("machine folders after the user's three")
        << s("Editor") << LogFiles { { 5, s("Editor_b.hang"), 3 } } << 0;
    QTest::newRow("hang log newer than crash log in one folder")
        << s("Editor") << LogFiles { { 2, s("Editor_a.crash"), 3 }, { 2, s("Editor_b.hang"), 4 } } << 1;
    QTest::newRow("single-file log when no dated log qualifies")
        << s("Editor") << LogFiles { { 1, s("Editor.crash.log"), 3 }, { 1, s("Editor_old.crash"), -3 } } << 0;
    QTest::newRow("dated log wins over a newer single-file log in its folder")
        << s("Editor") << LogFiles { { 1, s("Editor.crash.log"), 9 }, { 1, s("Editor_a.crash"), 3 } } << 1;
    QTest::newRow("single-file log at the date: not taken")
        << s("Editor") << LogFiles { { 1, s("Editor.crash.log"), 0 } } << -1;
}

void TestZBCrashLogLocator::findsTheLogThatTheRulesChoose()
{
    QFETCH(QString, application);
    QFETCH(LogFiles, logs);
    QFETCH(int, expected);
    for (const LogFile &log : logs)
        write(log);
    const std::optional<QString> path = ZBCrashLogLocator::pathToCrashLogForApplication(application, mSearchDate);
    if (expected < 0) {
        QCOMPARE(path, std::nullopt);
        return;
    }
    const LogFile &chosen = logs.at(expected);
    QCOMPARE(path, std::optional(folderPath(chosen.folder) + QLatin1Char('/') + chosen.name));
}

void TestZBCrashLogLocator::ofTwoLogsWithTheSameDateTheFirstListedWins()
{
    write({ 0, QStringLiteral("Editor_a.crash"), 4 });
    write({ 0, QStringLiteral("Editor_b.crash"), 4 });
    write({ 0, QStringLiteral("Editor_c.crash"), 1 });
    const QStringList listed = *ZBBedrock::zbSimpleArrayOfFilenamesInFolder(folderPath(0));
    const QString first
        = listed.indexOf(QStringLiteral("Editor_a.crash")) < listed.indexOf(QStringLiteral("Editor_b.crash"))
        ? QStringLiteral("Editor_a.crash")
        : QStringLiteral("Editor_b.crash");
    QCOMPARE(
        ZBCrashLogLocator::pathToLeopardStyleCrashLogForAppName(QStringLiteral("Editor"), folderPath(0), mSearchDate),
        std::optional(folderPath(0) + QLatin1Char('/') + first));
}

void TestZBCrashLogLocator::absentDateQualifiesEveryLog()
{
    write({ 3, QStringLiteral("Editor_ancient.crash"), -2'000'000'000 });
    write({ 3, QStringLiteral("Editor_old.crash"), -1'000'000'000 });
    const QString expected = folderPath(3) + QStringLiteral("/Editor_old.crash");
    QCOMPARE(ZBCrashLogLocator::pathToCrashLogForApplication(QStringLiteral("Editor"), folderPath(3), QDateTime()),
        std::optional(expected));
    QCOMPARE(ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(QStringLiteral("Editor"), QDateTime()),
        std::optional(QStringLiteral("crash\n")));
}

void TestZBCrashLogLocator::contentsAreTheChosenLogsText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("UTF-8") << QByteArray("Thread 0 Crashed: \xc3\xa9\n")
                           << std::optional(QStringLiteral("Thread 0 Crashed: \u00e9\n"));
    QTest::newRow("empty file") << QByteArray() << std::optional(QString());
    QTest::newRow("not UTF-8") << QByteArray("Thread 0 \xff\xfe Crashed\n") << std::optional<QString>();
    QTest::newRow("cut UTF-8 sequence at the end") << QByteArray("Crashed \xc3") << std::optional<QString>();
}

void TestZBCrashLogLocator::contentsAreTheChosenLogsText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<QString>, expected);
    write({ 0, QStringLiteral("Editor_a.crash"), 3, bytes });
    const std::optional<QString> contents
        = ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(QStringLiteral("Editor"), mSearchDate);
    QCOMPARE(contents.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*contents, *expected);
}

// A name that is not UTF-8 cannot be turned into a path again; it is passed
// over like an entry whose date cannot be read, and the search goes on.
void TestZBCrashLogLocator::nameThatIsNotUtf8IsPassedOver()
{
    write({ 0, QStringLiteral("Editor_good.crash"), 2 });
    const QByteArray badName = QFile::encodeName(folderPath(0)) + "/Editor_\xff\xfe.crash";
    FILE *bad = std::fopen(badName.constData(), "w");
    QVERIFY(bad);
    std::fclose(bad);
    // QTemporaryDir cannot name it either.
    const auto removeBad = qScopeGuard([&] { ::unlink(badName.constData()); });
    QCOMPARE(ZBCrashLogLocator::pathToCrashLogForApplication(QStringLiteral("Editor"), mSearchDate),
        std::optional(folderPath(0) + QStringLiteral("/Editor_good.crash")));
}

void TestZBCrashLogLocator::theWatchedProcessesOwnLogWins_data()
{
    QTest::addColumn<LogFiles>("logs");
    QTest::addColumn<QString>("expected"); // the chosen log's name; empty for none

    // Two instances of Editor crashed together; the newer log is the other one's.
    QTest::newRow("two instances of one program")
        << LogFiles { { 0, QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash"), 2 },
               { 0, QStringLiteral("Editor_2026-12-16-101500_host_pid43.crash"), 3 } }
        << QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash");
    // Editor_Helper's log begins with "Editor_" too.
    QTest::newRow("a program whose name begins alike")
        << LogFiles { { 0, QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash"), 2 },
               { 0, QStringLiteral("Editor_Helper_2026-12-16-101500_host_pid43.crash"), 3 } }
        << QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash");
    QTest::newRow("in a later folder, beside a newer log of another instance")
        << LogFiles { { 0, QStringLiteral("Editor_2026-12-16-101500_host_pid43.crash"), 3 },
               { 4, QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash"), 2 } }
        << QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash");
    // A pid is only the end of the name: pid 142 is not pid 42.
    QTest::newRow("none of its own: the newest, as without a pid")
        << LogFiles { { 0, QStringLiteral("Editor_2026-12-16-101500_host_pid142.crash"), 3 },
               { 0, QStringLiteral("Editor_from_another_writer.crash"), 2 } }
        << QStringLiteral("Editor_2026-12-16-101500_host_pid142.crash");
    QTest::newRow("its own, but from before the date")
        << LogFiles { { 0, QStringLiteral("Editor_2026-12-16-101500_host_pid42.crash"), 0 },
               { 0, QStringLiteral("Editor_from_another_writer.crash"), 2 } }
        << QStringLiteral("Editor_from_another_writer.crash");
}

void TestZBCrashLogLocator::theWatchedProcessesOwnLogWins()
{
    QFETCH(LogFiles, logs);
    QFETCH(QString, expected);
    for (LogFile &log : logs) {
        log.contents = log.name.toUtf8();
        write(log);
    }
    QCOMPARE(ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(QStringLiteral("Editor"), mSearchDate, 42),
        std::optional(expected));
}

void TestZBCrashLogLocator::logsAnotherUserCouldHavePlantedArePassedOver_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link to the user's private file, in a folder others can write") << QStringLiteral("link");
    QTest::newRow("a file of another user") << QStringLiteral("foreign");
}

// The machine's folders may be shared by every user. What another user can
// have put there is passed over as if it were missing: an older log of the
// user's own is taken, and the private file is never read.
void TestZBCrashLogLocator::logsAnotherUserCouldHavePlantedArePassedOver()
{
    QFETCH(QString, planted);
    if (planted == QLatin1String("foreign") && ::getuid() != 0)
        QSKIP("Making a file another user owns needs root; this suite runs as an ordinary user");
    write({ 3, QStringLiteral("Editor_own.crash"), 1 });
    QVERIFY(::chmod(QFile::encodeName(folderPath(3)).constData(), 01777) == 0);
    const QString plantedPath = folderPath(3) + QStringLiteral("/Editor_planted.crash");
    if (planted == QLatin1String("link")) {
        const QString secret = mRoot->filePath(QStringLiteral("id_rsa"));
        QFile key(secret);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("PRIVATE KEY\n");
        key.close();
        QVERIFY(QFile::link(secret, plantedPath));
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(mSearchDate.toSecsSinceEpoch() + 5), 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(plantedPath).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    } else {
        write({ 3, QStringLiteral("Editor_planted.crash"), 5, "invented lines\n" });
        QCOMPARE(::chown(QFile::encodeName(plantedPath).constData(), 65534, 65534), 0);
    }
    QCOMPARE(ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(QStringLiteral("Editor"), mSearchDate),
        std::optional(QStringLiteral("crash\n")));
}

QTEST_GUILESS_MAIN(TestZBCrashLogLocator)
#include "tst_zbcrashloglocator.moc"
