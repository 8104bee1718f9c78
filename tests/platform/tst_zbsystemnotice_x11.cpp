#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

constexpr int kTimeoutMs = 15000;
constexpr int kPollIntervalMs = 50;

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(kTimeoutMs))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The first window whose title is the given one, polled until it is there.
QString waitForWindow(const QString &title)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTimeoutMs) {
        const QString windows = xdotool(
            { QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$') });
        if (!windows.isEmpty())
            return windows.section(QLatin1Char('\n'), 0, 0);
        QTest::qWait(kPollIntervalMs);
    }
    return QString();
}

// The exit status of an orphan that this process adopted as child subreaper.
std::optional<int> waitForExit(pid_t pid)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTimeoutMs) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QTest::qWait(kPollIntervalMs);
    }
    return std::nullopt;
}

} // namespace

// The notice as the user meets it: the real detached process on an X server
// (run under xvfb-run), outliving the process that displayed it, dismissed
// with the keyboard.
class TestZBSystemNoticeX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void noticeOutlivesItsStarterUntilDismissed_data();
    void noticeOutlivesItsStarterUntilDismissed();

private:
    QTemporaryDir m_folder;
};

void TestZBSystemNoticeX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("Needs an X server: run under xvfb-run");
    QVERIFY(m_folder.isValid());
    // The notice process is orphaned when its starter ends; as subreaper this
    // test adopts it and can read its exit status.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void TestZBSystemNoticeX11::noticeOutlivesItsStarterUntilDismissed_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    const QString hostile = QStringLiteral("-reverse\n-stylesheet=/nonexistent.qss\n<b>Danke</b> für den Bericht — ✓");
    QTest::newRow("Qt options, HTML and lines arrive as they are") << hostile << hostile;
    const QString line = QStringLiteral("0123456789abcdef").repeated(4) + QLatin1Char('\n');
    const QString huge = line.repeated(2000);
    QTest::newRow("reply over the limit is cut") << huge << huge.left(64 * 1024) + QStringLiteral("\n…");
}

void TestZBSystemNoticeX11::noticeOutlivesItsStarterUntilDismissed()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    const QString header = QStringLiteral("Important Message From Zebra Widgets");
    const QString reportPath = m_folder.filePath(QStringLiteral("shown.json"));
    QFile::remove(reportPath);
    QTemporaryDir temporaryFolder;

    // The starter's output goes to pipes that close when it ends, as when a
    // host reads the reporter's output: the notice must survive that.
    QProcess starter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("ZB_NOTICE_HEADER"), header);
    environment.insert(QStringLiteral("ZB_NOTICE_MESSAGE"), message);
    environment.insert(QStringLiteral("ZB_NOTICE_REPORT"), reportPath);
    environment.insert(QStringLiteral("TMPDIR"), temporaryFolder.path());
    starter.setProcessEnvironment(environment);
    starter.start(QStringLiteral(ZB_NOTICE_HOST_PATH), QStringList());
    // The starter returns at once, without waiting for the user.
    QVERIFY(starter.waitForFinished(kTimeoutMs));
    QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(starter.exitCode(), 0);
    // What carried the notice over is gone with the starter.
    QCOMPARE(QDir(temporaryFolder.path()).entryList({ QStringLiteral("ZBCrashReporter-*") }, QDir::AllEntries),
        QStringList());

    const QString window = waitForWindow(header);
    QVERIFY2(!window.isEmpty(), "no notice window appeared");
    const pid_t notice = pid_t(xdotool({ QStringLiteral("getwindowpid"), window }).toLongLong());
    QVERIFY(notice > 0);
    QVERIFY(notice != pid_t(starter.processId()));
    QCOMPARE(::kill(notice, 0), 0);

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(reportPath), kTimeoutMs);
    QFile report(reportPath);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QJsonObject dialog = QJsonDocument::fromJson(report.readAll()).object();
    QCOMPARE(dialog.value(QStringLiteral("title")).toString(), header);
    QCOMPARE(dialog.value(QStringLiteral("text")).toString(), header);
    QCOMPARE(dialog.value(QStringLiteral("informativeText")).toString(), shown);
    QCOMPARE(dialog.value(QStringLiteral("buttons")).toArray(), QJsonArray { QStringLiteral("OK") });
    QVERIFY(dialog.value(QStringLiteral("critical")).toBool());
    QVERIFY(dialog.value(QStringLiteral("staysOnTop")).toBool());

    // Still there a while after its starter ended: it waits for the user.
    QTest::qWait(500);
    QCOMPARE(::waitpid(notice, nullptr, WNOHANG), 0);

    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return") });
    const std::optional<int> status = waitForExit(notice);
    if (!status)
        ::kill(notice, SIGKILL);
    QVERIFY2(status, "the notice did not end when dismissed");
    QCOMPARE(*status, 0);
}

QTEST_GUILESS_MAIN(TestZBSystemNoticeX11)
#include "tst_zbsystemnotice_x11.moc"
