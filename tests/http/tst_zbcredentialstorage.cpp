#include "ZBCredentialStorage.h"
#include "ZBHTTPRequest.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// The child mode: a later launch of this program looks the credential up.
const char *const kProbeVariable = "ZB_CREDENTIAL_PROBE";

int probeLaterLaunch()
{
    const QStringList hostAndPort = qEnvironmentVariable(kProbeVariable).split(QLatin1Char(':'));
    const ZBCredentialStorage::ProtectionSpace space { hostAndPort.value(0), hostAndPort.value(1).toInt(),
        ZBCredentialStorage::SpaceType::HTTPProxy };
    const std::optional<ZBCredentialStorage::Credential> found
        = ZBCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space);
    // Compared here, so that no credential travels through the test's output.
    return found && found->user == qEnvironmentVariable("ZB_PROBE_USER")
            && found->password == qEnvironmentVariable("ZB_PROBE_PASSWORD")
        ? 0
        : 1;
}

void clearProxyVariables()
{
    for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        qunsetenv(name);
}

} // namespace

class TestZBCredentialStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { clearProxyVariables(); }
    void credentialsInTheProxyAddress_data();
    void credentialsInTheProxyAddress();
    void sessionCredentialComesFirst();
    void savedProxyCredentialIsFoundByALaterLaunch();
};

void TestZBCredentialStorage::credentialsInTheProxyAddress_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("matching space, encoded password")
        << QByteArray("http_proxy") << QByteArray("http://ann:p%40ss@proxy.test:3128") << 3128 << false
        << QStringLiteral("ann") << QStringLiteral("p@ss");
    QTest::newRow("other port") << QByteArray("http_proxy") << QByteArray("http://ann:pw@proxy.test:3128") << 8080
                                << false << QString() << QString();
    QTest::newRow("https space does not read http_proxy")
        << QByteArray("http_proxy") << QByteArray("http://ann:pw@proxy.test:3128") << 3128 << true << QString()
        << QString();
    QTest::newRow("https_proxy written without scheme")
        << QByteArray("https_proxy") << QByteArray("bob:pw@proxy.test:3129") << 3129 << true << QStringLiteral("bob")
        << QStringLiteral("pw");
    QTest::newRow("all_proxy serves both") << QByteArray("all_proxy") << QByteArray("http://cy:pw@proxy.test:3130")
                                           << 3130 << true << QStringLiteral("cy") << QStringLiteral("pw");
    QTest::newRow("no user in the address")
        << QByteArray("http_proxy") << QByteArray("http://proxy.test:3131") << 3131 << false << QString() << QString();
}

void TestZBCredentialStorage::credentialsInTheProxyAddress()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, address);
    QFETCH(int, port);
    QFETCH(bool, https);
    QFETCH(QString, user);
    QFETCH(QString, password);
    qputenv(variable.constData(), address);
    const ZBCredentialStorage::ProtectionSpace space { QStringLiteral("PROXY.test"), port,
        https ? ZBCredentialStorage::SpaceType::HTTPSProxy : ZBCredentialStorage::SpaceType::HTTPProxy };
    const std::optional<ZBCredentialStorage::Credential> found
        = ZBCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space);
    QCOMPARE(found.has_value(), !user.isEmpty());
    if (found) {
        QCOMPARE(found->user, user);
        QCOMPARE(found->password, password);
    }
}

void TestZBCredentialStorage::sessionCredentialComesFirst()
{
    qputenv("http_proxy", "http://fromaddress:pw@session.test:8000");
    const ZBCredentialStorage::ProtectionSpace space { QStringLiteral("session.test"), 8000,
        ZBCredentialStorage::SpaceType::HTTPProxy };
    ZBCredentialStorage *storage = ZBCredentialStorage::sharedCredentialStorage();
    QCOMPARE(storage->defaultCredentialForProtectionSpace(space)->user, QStringLiteral("fromaddress"));
    storage->setDefaultCredential({ QStringLiteral("stored"), QStringLiteral("pw2") }, space);
    QCOMPARE(storage->defaultCredentialForProtectionSpace(space)->user, QStringLiteral("stored"));
}

void TestZBCredentialStorage::savedProxyCredentialIsFoundByALaterLaunch()
{
    qputenv("http_proxy", "http://127.0.0.1:3999");
    ZBHTTPRequest request(QUrl(QStringLiteral("http://reports.test/submit")));
    request.setProxyUsername(QStringLiteral("keeper"));
    request.setProxyPassword(QStringLiteral("kept across launches"));
    QSignalSpy saved(ZBCredentialStorage::sharedCredentialStorage(), &ZBCredentialStorage::permanentCredentialSaved);
    request.saveProxyNameAndPasswordToKeychain();
    QVERIFY(saved.wait(10000));
    if (!saved.constFirst().constFirst().toBool()) {
        if (qEnvironmentVariableIsSet("ZB_TEST_KEYRING_STARTED"))
            QFAIL("run-with-keyring.sh started a Secret Service, yet the credential was not saved in it");
        QSKIP("no Secret Service in this session (run through run-with-keyring.sh)");
    }

    // The later launch has no proxy address with credentials: only the keychain can answer.
    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("http_proxy"));
    environment.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("127.0.0.1:3999"));
    environment.insert(QStringLiteral("ZB_PROBE_USER"), request.proxyUsername());
    environment.insert(QStringLiteral("ZB_PROBE_PASSWORD"), request.proxyPassword());
    later.setProcessEnvironment(environment);
    later.start(QCoreApplication::applicationFilePath());
    QVERIFY(later.waitForFinished(20000));
    QCOMPARE(later.exitCode(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kProbeVariable))
        return probeLaterLaunch();
    TestZBCredentialStorage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zbcredentialstorage.moc"
