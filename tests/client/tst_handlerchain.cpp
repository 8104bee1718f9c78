#include "NoCoreFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// A host that has fatal-signal handlers of its own keeps them: the client's log comes first, then the host's
// handler runs once, and the process still ends by the crash's signal.
class TestHandlerChain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handsSignalToEarlierHandler_data();
    void handsSignalToEarlierHandler();
};

namespace {

constexpr int kCrashMilliseconds = 30000;

} // namespace

void TestHandlerChain::handsSignalToEarlierHandler_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitSignal");
    QTest::addColumn<int>("logs");

    // A handler that returns from a fault sees it again at once: the client lets the process die then.
    QTest::newRow("SIGSEGV, handler dies of it") << QStringLiteral("segv reraise before") << SIGSEGV << 1;
    QTest::newRow("SIGSEGV, handler returns") << QStringLiteral("segv return before") << SIGSEGV << 1;
    QTest::newRow("SIGABRT, handler dies of it") << QStringLiteral("abort reraise before") << SIGABRT << 1;
    QTest::newRow("SIGABRT, handler returns") << QStringLiteral("abort return before") << SIGABRT << 1;
    // Installed after the client's, the host's handler replaces it: no log.
    QTest::newRow("handler installed later") << QStringLiteral("segv reraise after") << SIGSEGV << 0;
}

void TestHandlerChain::handsSignalToEarlierHandler()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitSignal);
    QFETCH(int, logs);

    const QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), root.path());
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    leaveNoCoreFile(host);
    host.start(QStringLiteral(CHAINING_HOST), arguments.split(QLatin1Char(' ')));
    QVERIFY(host.waitForFinished(kCrashMilliseconds));

    // QProcess gives the terminating signal as the exit code of a crash exit.
    QCOMPARE(host.exitStatus(), QProcess::CrashExit);
    QCOMPARE(host.exitCode(), exitSignal);
    // One line: the host's handler ran once, and saw the client's log already written.
    QCOMPARE(host.readAllStandardOutput(),
        QStringLiteral("host handler: signal %1, logs %2\n").arg(exitSignal).arg(logs).toUtf8());
    const QStringList written = QDir(root.path() + QStringLiteral("/Logs/DiagnosticReports"))
                                    .entryList({ QStringLiteral("*.crash") }, QDir::Files);
    QCOMPARE(written.size(), logs);
}

QTEST_GUILESS_MAIN(TestHandlerChain)
#include "tst_handlerchain.moc"
