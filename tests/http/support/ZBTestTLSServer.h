#pragma once

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QSslServer;

// A TLS listener on 127.0.0.1 with a self-signed certificate for the host name
// it is given: enough for a client to meet the certificate and fail on it.
class ZBTestTLSServer
{
public:
    ZBTestTLSServer();
    ~ZBTestTLSServer();
    ZBTestTLSServer(const ZBTestTLSServer &) = delete;
    ZBTestTLSServer &operator=(const ZBTestTLSServer &) = delete;

    // False, with the reason, when no certificate can be made or no port is free.
    bool listen(const QString &certificateHostName, QString *problem);
    QUrl url() const;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<QSslServer> m_server;
};
