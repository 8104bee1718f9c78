#include "ZBProcessWatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestZBProcessWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsTheEndOnceWithThePathReadWhileRunning_data();
    void reportsTheEndOnceWithThePathReadWhileRunning();
    void refusesWhatNamesNoProcess_data();
    void refusesWhatNamesNoProcess();
    void filesWrittenByANewProcessAreNewerThanItsCreation();
};

void TestZBProcessWatcher::reportsTheEndOnceWithThePathReadWhileRunning_data()
{
    QTest::addColumn<bool>("deleteBinary");
    QTest::newRow("binary in place") << false;
    // A package update replaces the host's binary while it runs.
    QTest::newRow("binary deleted while running") << true;
}

void TestZBProcessWatcher::reportsTheEndOnceWithThePathReadWhileRunning()
{
    QFETCH(bool, deleteBinary);
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("Editor.bin"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess host;
    host.start(program, { QStringLiteral("30") });
    QVERIFY(host.waitForStarted());
    if (deleteBinary)
        QVERIFY(QFile::remove(program));

    const qint64 pid = host.processId();
    ZBProcessWatcher watcher;
    QSignalSpy terminated(&watcher, &ZBProcessWatcher::applicationTerminated);
    QCOMPARE(watcher.watchProcess(pid), ZBProcessWatcher::WatchResult::Watching);
    QCOMPARE(watcher.watchedExecutablePath(), program);
    QTest::qWait(200);
    QCOMPARE(terminated.size(), 0);

    host.kill();
    QVERIFY(terminated.wait(5000));
    const QVariantMap userInfo = terminated.first().first().toMap();
    QCOMPARE(userInfo.value(ZBProcessWatcher::applicationProcessIdentifierKey).toLongLong(), pid);
    QCOMPARE(userInfo.value(ZBProcessWatcher::applicationPathKey).toString(), program);
    QTest::qWait(200);
    QCOMPARE(terminated.size(), 1);
    host.waitForFinished();
}

void TestZBProcessWatcher::refusesWhatNamesNoProcess_data()
{
    QTest::addColumn<qint64>("processIdentifier");
    QTest::addColumn<ZBProcessWatcher::WatchResult>("expected");
    QTest::newRow("zero") << qint64(0) << ZBProcessWatcher::WatchResult::InvalidProcessIdentifier;
    QTest::newRow("negative") << qint64(-1) << ZBProcessWatcher::WatchResult::InvalidProcessIdentifier;
    QTest::newRow("beyond pid_t") << qint64(0x1'0000'0001) << ZBProcessWatcher::WatchResult::InvalidProcessIdentifier;
    // The kernel's pid_max is at most 2^22.
    QTest::newRow("no such process") << qint64(0x7fff'fff0) << ZBProcessWatcher::WatchResult::NoSuchProcess;
}

void TestZBProcessWatcher::refusesWhatNamesNoProcess()
{
    QFETCH(qint64, processIdentifier);
    QFETCH(ZBProcessWatcher::WatchResult, expected);
    ZBProcessWatcher watcher;
    QCOMPARE(watcher.watchProcess(processIdentifier), expected);
}

// The reporter takes only logs newer than its own process: a host that
// crashes right after starting it writes its log a moment after that
// process's fork. The kernel keeps the start in 10 ms ticks and stamps files
// with a coarse clock; neither may put such a file before the creation date.
void TestZBProcessWatcher::filesWrittenByANewProcessAreNewerThanItsCreation()
{
    QTemporaryDir root;
    for (int run = 0; run < 20; ++run) {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QString file = root.filePath(QStringLiteral("log%1").arg(run));
        QProcess writer;
        writer.start(
            QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral(": > \"$0\"; exec sleep 30"), file });
        QVERIFY(writer.waitForStarted());
        QTRY_VERIFY(QFile::exists(file));
        const QDateTime created = ZBProcessWatcher::creationDateOfProcess(writer.processId());
        writer.kill();
        writer.waitForFinished();
        QVERIFY(created.isValid());
        const QDateTime written = QFileInfo(file).lastModified().toUTC();
        QVERIFY2(created < written,
            qPrintable(created.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + written.toString(Qt::ISODateWithMs)));
        // Not earlier than the start by more than the two ticks it gives away.
        QVERIFY2(created.msecsTo(before) <= 25, qPrintable(QString::number(created.msecsTo(before))));
    }
    QVERIFY(!ZBProcessWatcher::creationDateOfProcess(0x7fff'fff0).isValid());
}

QTEST_GUILESS_MAIN(TestZBProcessWatcher)
#include "tst_zbprocesswatcher.moc"
