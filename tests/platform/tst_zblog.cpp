/*
 * Checks that ZBLog writes exactly one line to standard error: a millisecond timestamp, the
 * program name with the process id and a hexadecimal number in brackets, then the message. The
 * test function runs twice. The parent relaunches its own executable with ZB_LOG_CHILD set, and
 * the child, seeing the variable, logs and returns.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "ZBLog.h"

// The log line is checked as another process sees it on standard error.
class TestZBLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesOneStampedLine();
};

void TestZBLog::writesOneStampedLine()
{
    // Only the child logs, so the parent's own output stays out of the check.
    if (qEnvironmentVariableIsSet("ZB_LOG_CHILD")) {
        ZBLog(QStringLiteral("Überraschung -- %1").arg(42));
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_LOG_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // The function name as argument makes the child run only this test.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("writesOneStampedLine") });
    QVERIFY(child.waitForStarted());
    // Taken while the child runs, because the expected line must carry this pid.
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished(10000));
    const QString errorOutput = QString::fromUtf8(child.readAllStandardError());
    // Anchored at both ends, so any extra output, even a second line, fails the match.
    static const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tst_zblog\[%1:[0-9a-f]+\] Überraschung -- 42\n$)")
            .arg(pid));
    QVERIFY2(line.match(errorOutput).hasMatch(), qPrintable(errorOutput));
}

QTEST_GUILESS_MAIN(TestZBLog)
#include "tst_zblog.moc"
