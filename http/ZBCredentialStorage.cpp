#include "ZBCredentialStorage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

const QString kKeychainService = QStringLiteral("crash-reporter proxy credentials");

// A Secret Service that does not answer within this time is treated as holding
// nothing, so that a broken desktop session never stalls an upload for long.
constexpr int kKeychainAnswerDeadlineMs = 5000;

// Proxy variables in the order they are asked for each type of space.
const char *const kHTTPProxyVariables[] = { "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" };
const char *const kHTTPSProxyVariables[] = { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" };

} // namespace

QString ZBCredentialStorage::ProtectionSpace::key() const
{
    const QLatin1String scheme
        = type == SpaceType::HTTPSProxy ? QLatin1String("https-proxy") : QLatin1String("http-proxy");
    return scheme + QLatin1String("://") + host.toLower() + QLatin1Char(':') + QString::number(port);
}

ZBCredentialStorage *ZBCredentialStorage::sharedCredentialStorage()
{
    static QPointer<ZBCredentialStorage> instance;
    if (!instance)
        instance = new ZBCredentialStorage(QCoreApplication::instance());
    return instance;
}

std::optional<ZBCredentialStorage::Credential> ZBCredentialStorage::defaultCredentialForProtectionSpace(
    const ProtectionSpace &space)
{
    const QString key = space.key();
    if (!m_known.contains(key))
        m_known.insert(key, readFromKeychain(space));
    if (const std::optional<Credential> &known = m_known.value(key))
        return known;
    return credentialFromProxyEnvironment(space);
}

void ZBCredentialStorage::setDefaultCredential(const Credential &credential, const ProtectionSpace &space)
{
    m_known.insert(space.key(), credential);
    if (credential.persistence != Persistence::Permanent)
        return;
    auto *job = new QKeychain::WritePasswordJob(kKeychainService, this);
    job->setKey(space.key());
    job->setInsecureFallback(false);
    const QJsonObject stored { { QStringLiteral("user"), credential.user },
        { QStringLiteral("password"), credential.password } };
    job->setTextData(QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    connect(job, &QKeychain::Job::finished, this,
        [this](QKeychain::Job *finished) { Q_EMIT permanentCredentialSaved(finished->error() == QKeychain::NoError); });
    job->start();
}

std::optional<ZBCredentialStorage::Credential> ZBCredentialStorage::readFromKeychain(const ProtectionSpace &space)
{
    // QtKeychain answers only through the event loop. The job outlives a missed
    // deadline and deletes itself when the answer finally comes.
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService, this);
    job->setKey(space.key());
    job->setInsecureFallback(false);
    auto answer = std::make_shared<std::optional<Credential>>();
    auto answered = std::make_shared<bool>(false);
    QEventLoop loop;
    connect(job, &QKeychain::Job::finished, &loop, [answer, answered, &loop](QKeychain::Job *finished) {
        *answered = true;
        const auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        const QJsonObject stored = QJsonDocument::fromJson(read->textData().toUtf8()).object();
        if (read->error() == QKeychain::NoError && stored.contains(QStringLiteral("user")))
            *answer = Credential { stored.value(QStringLiteral("user")).toString(),
                stored.value(QStringLiteral("password")).toString(), Persistence::Permanent };
        loop.quit();
    });
    QTimer::singleShot(kKeychainAnswerDeadlineMs, &loop, &QEventLoop::quit);
    job->start();
    if (!*answered)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *answer;
}

std::optional<ZBCredentialStorage::Credential> ZBCredentialStorage::credentialFromProxyEnvironment(
    const ProtectionSpace &space)
{
    const auto &variables = space.type == SpaceType::HTTPSProxy ? kHTTPSProxyVariables : kHTTPProxyVariables;
    for (const char *variable : variables) {
        const QString value = qEnvironmentVariable(variable);
        // Written without a scheme ("user:pass@host:port") the address still means HTTP.
        const QUrl address = QUrl::fromUserInput(value);
        if (value.isEmpty() || address.userName().isEmpty())
            continue;
        if (address.host().compare(space.host, Qt::CaseInsensitive) == 0 && address.port(80) == space.port)
            return Credential { address.userName(), address.password(), Persistence::ForSession };
    }
    return std::nullopt;
}
