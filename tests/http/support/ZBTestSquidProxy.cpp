#include "ZBTestSquidProxy.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kStartDeadlineMs = 15000;

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

ZBTestSquidProxy::ZBTestSquidProxy(const QString &user, const QString &password)
    : m_user(user)
    , m_password(password)
{ }

ZBTestSquidProxy::~ZBTestSquidProxy()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool ZBTestSquidProxy::start(QString *failure)
{
    const QString squid = QStandardPaths::findExecutable(QStringLiteral("squid"), { QStringLiteral("/usr/sbin") });
    if (squid.isEmpty()) {
        *failure = QStringLiteral("squid is not installed");
        return false;
    }
    m_port = freeLoopbackPort();
    if (!writeFiles(failure))
        return false;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(
        squid, { QStringLiteral("-N"), QStringLiteral("-f"), m_dir.filePath(QStringLiteral("squid.conf")) });
    const bool up = QTest::qWaitFor(
        [this] { return m_process.state() == QProcess::Running && acceptsConnections(m_port); }, kStartDeadlineMs);
    if (!up) {
        QFile cacheLog(m_dir.filePath(QStringLiteral("cache.log")));
        cacheLog.open(QIODevice::ReadOnly);
        *failure = QStringLiteral("squid did not start: ") + QString::fromLocal8Bit(m_process.readAll())
            + QString::fromLocal8Bit(cacheLog.readAll());
    }
    return up;
}

bool ZBTestSquidProxy::writeFiles(QString *failure)
{
    const QString dir = m_dir.path();
    QProcess htpasswd;
    htpasswd.start(QStringLiteral("htpasswd"),
        { QStringLiteral("-b"), QStringLiteral("-c"), dir + QStringLiteral("/passwd"), m_user, m_password });
    if (!htpasswd.waitForFinished(5000) || htpasswd.exitCode() != 0) {
        *failure = QStringLiteral("htpasswd failed");
        return false;
    }
    const QString config
        = QStringLiteral("http_port 127.0.0.1:%1\n"
                         "pid_filename %2/squid.pid\n"
                         "cache_log %2/cache.log\n"
                         "access_log stdio:%2/access.log\n"
                         "coredump_dir %2\n"
                         "netdb_filename none\n"
                         "cache deny all\n"
                         "pinger_enable off\n"
                         "shutdown_lifetime 0 seconds\n"
                         "visible_hostname zbtest.invalid\n"
                         // Names are never resolved: an empty hosts file and a name server that is not there.
                         "hosts_file %2/hosts\n"
                         "dns_nameservers 127.0.0.1\n"
                         "auth_param basic program /usr/lib/squid/basic_ncsa_auth %2/passwd\n"
                         "auth_param basic realm zbtest\n"
                         "acl loopback dst 127.0.0.1/32\n"
                         "acl authenticated proxy_auth REQUIRED\n"
                         "http_access deny !loopback\n"
                         "http_access allow authenticated\n"
                         "http_access deny all\n")
              .arg(m_port)
              .arg(dir);
    QFile file(dir + QStringLiteral("/squid.conf"));
    QFile hosts(dir + QStringLiteral("/hosts"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !hosts.open(QIODevice::WriteOnly)) {
        *failure = QStringLiteral("cannot write the squid configuration");
        return false;
    }
    file.close();
    hosts.close();
    // Started as root, squid drops to its own user, which must reach these files.
    if (geteuid() == 0) {
        if (const passwd *proxyUser = getpwnam("proxy")) {
            for (const QString &name :
                { QString(), QStringLiteral("/passwd"), QStringLiteral("/squid.conf"), QStringLiteral("/hosts") }) {
                if (chown(QFile::encodeName(dir + name).constData(), proxyUser->pw_uid, proxyUser->pw_gid) != 0) {
                    *failure = QStringLiteral("cannot hand the squid folder to the proxy user");
                    return false;
                }
            }
        }
    }
    return true;
}

QStringList ZBTestSquidProxy::handledRequests() const
{
    QFile log(m_dir.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList requests;
    for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("NONE_NONE/000")))
            requests.append(line);
    }
    return requests;
}
