#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The client installed on its own, then found by a host's build through its CMake package and through pkg-config.
class TestClientPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void buildsWithCMakePackage();
    void buildsWithPkgConfig();

private:
    // Runs a program to its end; its output goes to the test's log when it fails.
    bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
        QByteArray *output = nullptr);
    QProcessEnvironment hostEnvironment() const;

    QTemporaryDir mRoot;
    QString mPrefix;
};

namespace {

constexpr int kStepTimeoutMilliseconds = 240000;

} // namespace

bool TestClientPackage::run(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(kStepTimeoutMilliseconds);
    const QByteArray text = process.readAll();
    if (output)
        *output = text;
    const bool succeeded = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!succeeded)
        qWarning("%s %s:\n%s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))), text.constData());
    return succeeded;
}

QProcessEnvironment TestClientPackage::hostEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), mRoot.path() + QStringLiteral("/library"));
    return environment;
}

void TestClientPackage::initTestCase()
{
    QVERIFY(mRoot.isValid());
    mPrefix = mRoot.path() + QStringLiteral("/prefix");
    QVERIFY(run(QStringLiteral(CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(PROJECT_BUILD_DIR), QStringLiteral("--component"),
            QStringLiteral("client"), QStringLiteral("--prefix"), mPrefix },
        QProcessEnvironment::systemEnvironment()));
}

void TestClientPackage::buildsWithCMakePackage()
{
    const QString build = mRoot.path() + QStringLiteral("/cmake-consumer");
    QVERIFY(run(QStringLiteral(CMAKE_COMMAND),
        { QStringLiteral("-S"), QStringLiteral(CONSUMER_SOURCE_DIR), QStringLiteral("-B"), build,
            QStringLiteral("-DCMAKE_PREFIX_PATH=") + mPrefix, QStringLiteral("-DCMAKE_CXX_COMPILER=" CXX_COMPILER) },
        QProcessEnvironment::systemEnvironment()));
    QVERIFY(run(
        QStringLiteral(CMAKE_COMMAND), { QStringLiteral("--build"), build }, QProcessEnvironment::systemEnvironment()));
    QByteArray output;
    QVERIFY(run(build + QStringLiteral("/consumer"), {}, hostEnvironment(), &output));
    QCOMPARE(output, QByteArray("The crash reporter is running\n"));
    QVERIFY(QDir(mRoot.path() + QStringLiteral("/library/Logs/DiagnosticReports")).exists());
}

void TestClientPackage::buildsWithPkgConfig()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // lib, or the multiarch folder when the prefix is /usr.
    QString libraryFolder;
    for (const QString &candidate : { QStringLiteral("/lib"), QStringLiteral("/lib/x86_64-linux-gnu") }) {
        if (QFile::exists(mPrefix + candidate + QStringLiteral("/pkgconfig/crash-reporter-client.pc")))
            libraryFolder = mPrefix + candidate;
    }
    QVERIFY(!libraryFolder.isEmpty());
    environment.insert(QStringLiteral("PKG_CONFIG_PATH"), libraryFolder + QStringLiteral("/pkgconfig"));
    QByteArray flags;
    QVERIFY(run(QStringLiteral("pkg-config"),
        { QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("crash-reporter-client") }, environment,
        &flags));
    const QString program = mRoot.path() + QStringLiteral("/c-consumer");
    QStringList arguments { QStringLiteral("-std=c99"), QStringLiteral("-Wall"), QStringLiteral("-Werror"),
        QStringLiteral(CONSUMER_SOURCE_DIR "/consumer.c"), QStringLiteral("-o"), program };
    arguments += QString::fromUtf8(flags).simplified().split(QLatin1Char(' '));
    QVERIFY(run(QStringLiteral(C_COMPILER), arguments, environment));

    QProcessEnvironment host = hostEnvironment();
    host.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder);
    QByteArray output;
    QVERIFY(run(program, {}, host, &output));
    QCOMPARE(output, QByteArray("The crash reporter executable was not found: /nonexistent/crash-reporter\n"));
}

QTEST_GUILESS_MAIN(TestClientPackage)
#include "tst_clientpackage.moc"
