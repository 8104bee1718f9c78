#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real forward proxy for tests: Debian's squid on a free loopback port, with
// its own configuration, logs and pid file in a temporary folder, and Basic proxy
// authentication against one user. It reaches nothing but 127.0.0.1 and resolves
// no name.
class ZBTestSquidProxy
{
public:
    ZBTestSquidProxy(const QString &user, const QString &password);
    ~ZBTestSquidProxy();

    // Starts squid and waits until it accepts connections; the reason on failure.
    bool start(QString *failure);
    quint16 port() const { return m_port; }
    // The access log's lines of the requests squid handled, with their status;
    // bare connections (the start-up probe) left out.
    QStringList handledRequests() const;

private:
    bool writeFiles(QString *failure);

    QString m_user;
    QString m_password;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
