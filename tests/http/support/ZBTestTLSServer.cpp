#include "ZBTestTLSServer.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>

ZBTestTLSServer::ZBTestTLSServer()
    : m_server(std::make_unique<QSslServer>())
{ }

ZBTestTLSServer::~ZBTestTLSServer() = default;

bool ZBTestTLSServer::listen(const QString &certificateHostName, QString *problem)
{
    const QString keyPath = m_folder.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = m_folder.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=") + certificateHostName,
            QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"),
            certificatePath });
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *problem = QStringLiteral("openssl cannot make a test certificate");
        return false;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("the test certificate's key cannot be read");
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(QSslCertificate::fromPath(certificatePath));
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    m_server->setSslConfiguration(configuration);
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        *problem = QStringLiteral("no loopback port for the TLS server");
        return false;
    }
    return true;
}

QUrl ZBTestTLSServer::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_server->serverPort()));
}
