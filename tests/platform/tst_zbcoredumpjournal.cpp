#include "TestJournal.h"
#include "ZBCoredumpJournal.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace TestJournal;

constexpr qint64 kWatched = 4242;
const QByteArray kExecutable = "/usr/bin/editor";

// systemd-coredump's text as 252 writes it: package modules by name, the others by build ID or without one, the
// thread that got the signal first.
const QByteArray kStackTrace = "Module libc.so.6 from deb libc6-2.36-9+deb12u4.amd64\n"
                               "Module libhelper.so.1 from deb helper.amd64, build-id=89abcdef89abcdef\n"
                               "Module libplugin.so without build-id.\n"
                               "Stack trace of thread 4242:\n"
                               "#0  0x00007f3c1a28aeec __pthread_kill_implementation (libc.so.6 + 0x8aeec)\n"
                               "#1  0x00007f3c1a23bfb2 raise (libc.so.6 + 0x3bfb2)\n"
                               "#2  0x000055d0c0de1234 _ZN6Editor4saveEv (editor + 0x1234)\n"
                               "#3  0x000055d0c0de1300 n/a (/usr/bin/editor + 0x1300)\n"
                               "#4  0x0000000000000000 n/a (n/a + 0x0)\n"
                               "\n"
                               "Stack trace of thread 4250:\n"
                               "#0  0x00007f3c1a2f5f5f __poll (libc.so.6 + 0xf5f5f)\n"
                               "ELF object binary architecture: AMD x86-64\n";

// The date as the client library writes it, in local time.
QString crashDate(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + 123).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
        + localDate(seconds).right(5);
}

QString header(qint64 seconds, const QString &crashedThread)
{
    return QStringLiteral("Process:         editor [4242]\n"
                          "Path:            /usr/bin/editor\n"
                          "Date/Time:       %1\n"
                          "Host Name:       desk\n")
               .arg(crashDate(seconds))
        + (crashedThread.isEmpty() ? QString() : QStringLiteral("Crashed Thread:  %1\n").arg(crashedThread))
        + QStringLiteral("\n"
                         "Signal:          SIGABRT (6), Aborted\n"
                         "Recorded By:     systemd-coredump\n"
                         "\n");
}

const QString kCrashLogOfTrace
    = QStringLiteral("Thread 4242 Crashed:\n"
                     "#0   0x00007f3c1a28aeec __pthread_kill_implementation (libc.so.6 + 0x8aeec)\n"
                     "#1   0x00007f3c1a23bfb2 raise (libc.so.6 + 0x3bfb2)\n"
                     "#2   0x000055d0c0de1234 _ZN6Editor4saveEv (editor + 0x1234)\n"
                     "#3   0x000055d0c0de1300 (editor + 0x1300)\n"
                     "#4   0x0000000000000000 ???\n"
                     "\n"
                     "Thread 4250:\n"
                     "#0   0x00007f3c1a2f5f5f __poll (libc.so.6 + 0xf5f5f)\n"
                     "\n"
                     "Binary Images:\n"
                     "0123456789abcdef0123456789abcdef01234567 libc.so.6\n"
                     "89abcdef89abcdef libhelper.so.1\n"
                     "no-build-id libplugin.so\n");

// Without a trace, the modules the package metadata names are all there is.
const QString kCrashLogWithoutTrace = QStringLiteral("(systemd-coredump recorded no stack trace)\n"
                                                     "\n"
                                                     "Binary Images:\n"
                                                     "0123456789abcdef0123456789abcdef01234567 libc.so.6\n");

} // namespace

class TestZBCoredumpJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void takesTheWatchedProcesssEntryOnly_data();
    void takesTheWatchedProcesssEntryOnly();
    void entryWrittenAfterTheFirstLookIsFound();
    void withoutJournalThereIsNoEntry_data();
    void withoutJournalThereIsNoEntry();

private:
    std::optional<QTemporaryDir> mDirectory;
};

void TestZBCoredumpJournal::init()
{
    mDirectory.emplace();
    QVERIFY(mDirectory->isValid());
    qputenv("ZB_JOURNAL_DIR", mDirectory->path().toUtf8());
}

void TestZBCoredumpJournal::cleanup()
{
    qunsetenv("ZB_JOURNAL_DIR");
}

void TestZBCoredumpJournal::takesTheWatchedProcesssEntryOnly_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("expected"); // null: no entry is the process's
    const qint64 crashed = secondsAgo(2 * kMinute), beforeLaunch = secondsAgo(20 * kMinute);
    const QList<Entry> others {
        // The same program, another process.
        coredump(crashed, 4243, kExecutable, kStackTrace),
        // A process of the same identifier that crashed before the reporter started.
        coredump(beforeLaunch, kWatched, kExecutable, kStackTrace),
        // Another program under the same identifier.
        coredump(crashed, kWatched, "/usr/bin/editorial", kStackTrace),
        coredump(crashed, 4244, kExecutable, "\xff\xfe binary\n" + kStackTrace),
        coredump(crashed, 4245, kExecutable, QByteArray()),
        // Not a coredump entry at all, though it names the process.
        entry(crashed, { { "COREDUMP_PID", QByteArray::number(kWatched) }, { "MESSAGE", "editor 4242" } }, "editor"),
    };
    QTest::newRow("the process's entry among others")
        << (others + QList<Entry> { coredump(crashed, kWatched, kExecutable, kStackTrace) })
        << header(crashed, QStringLiteral("4242")) + kCrashLogOfTrace;
    QTest::newRow("only others") << others << QString();
    QTest::newRow("message that is not UTF-8")
        << QList<Entry> { coredump(crashed, kWatched, kExecutable, "\xff\xfe binary\n" + kStackTrace) }
        << header(crashed, QString()) + kCrashLogWithoutTrace;
    QTest::newRow("no stack trace") << QList<Entry> { coredump(crashed, kWatched, kExecutable, QByteArray()) }
                                    << header(crashed, QString()) + kCrashLogWithoutTrace;
    // A replaced executable; systemd before 252 named modules with their build IDs.
    QTest::newRow("deleted executable, older module lines")
        << QList<Entry> { coredump(crashed, kWatched, kExecutable + " (deleted)",
               "Module editor with build-id 5555aaaa5555aaaa\nStack trace of thread 4242:\n"
               "#0  0x000055d0c0de1234 n/a (editor + 0x1234)\n") }
        << header(crashed, QStringLiteral("4242"))
                .replace(QLatin1String("/usr/bin/editor\n"), QLatin1String("/usr/bin/editor (deleted)\n"))
            + QStringLiteral("Thread 4242 Crashed:\n"
                             "#0   0x000055d0c0de1234 (editor + 0x1234)\n"
                             "\n"
                             "Binary Images:\n"
                             "5555aaaa5555aaaa editor\n"
                             "0123456789abcdef0123456789abcdef01234567 libc.so.6\n");
}

void TestZBCoredumpJournal::takesTheWatchedProcesssEntryOnly()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, expected);
    writeJournal(mDirectory->filePath(QStringLiteral("system.journal")), entries);
    ZBCoredumpJournal journal(kWatched, QStringLiteral("editor"), QDateTime::currentDateTime().addSecs(-10 * kMinute));
    const std::optional<QString> crashLog = journal.crashLog();
    QCOMPARE(crashLog.value_or(QString()), expected);
    QCOMPARE(crashLog.has_value(), !expected.isNull());
    for (const QByteArray &secret : kCoredumpSecrets)
        QVERIFY2(!crashLog.value_or(QString()).contains(QLatin1String(secret)), secret.constData());
}

// The journal opened at the first look sees a file that appears later, as journald's rotation makes one.
void TestZBCoredumpJournal::entryWrittenAfterTheFirstLookIsFound()
{
    writeJournal(mDirectory->filePath(QStringLiteral("system.journal")),
        { logged(secondsAgo(kMinute), "editor", "6", "saving") });
    ZBCoredumpJournal journal(kWatched, QStringLiteral("editor"), QDateTime::currentDateTime().addSecs(-10 * kMinute));
    QCOMPARE(journal.crashLog(), std::nullopt);
    QCOMPARE(journal.crashLog(), std::nullopt);
    const qint64 crashed = secondsAgo(0);
    writeJournal(mDirectory->filePath(QStringLiteral("system@0001.journal")),
        { coredump(crashed, kWatched, kExecutable, kStackTrace) });
    QCOMPARE(journal.crashLog().value_or(QString()), header(crashed, QStringLiteral("4242")) + kCrashLogOfTrace);
    // Found once, the same answer for the report window.
    QCOMPARE(journal.crashLog().value_or(QString()), header(crashed, QStringLiteral("4242")) + kCrashLogOfTrace);
}

void TestZBCoredumpJournal::withoutJournalThereIsNoEntry_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("missing directory") << QStringLiteral("missing");
    QTest::newRow("directory without journal files") << QStringLiteral("empty");
    QTest::newRow("not a journal file") << QStringLiteral("garbage");
}

void TestZBCoredumpJournal::withoutJournalThereIsNoEntry()
{
    QFETCH(QString, journal);
    QVERIFY(QDir(mDirectory->path()).mkdir(QStringLiteral("empty")));
    QVERIFY(QDir(mDirectory->path()).mkdir(QStringLiteral("garbage")));
    QFile garbage(mDirectory->filePath(QStringLiteral("garbage/system.journal")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    qputenv("ZB_JOURNAL_DIR", mDirectory->filePath(journal).toUtf8());
    ZBCoredumpJournal coredumps(kWatched, QStringLiteral("editor"), QDateTime::currentDateTime().addSecs(-kMinute));
    QCOMPARE(coredumps.crashLog(), std::nullopt);
    QCOMPARE(coredumps.crashLog(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestZBCoredumpJournal)
#include "tst_zbcoredumpjournal.moc"
