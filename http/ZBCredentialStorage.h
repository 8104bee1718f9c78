#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// The shared credential storage: one default credential per protection space
// (host, port, type). It answers from what this session stored, then from the
// system's Secret Service (through QtKeychain) for credentials kept across
// launches, then from the credentials Linux users write into their proxy address
// (http_proxy=http://user:pass@host:port). Nothing here ever logs a credential.
class ZBCredentialStorage : public QObject
{
    Q_OBJECT
public:
    enum class SpaceType { HTTPProxy, HTTPSProxy };
    struct ProtectionSpace
    {
        QString host;
        int port = 0;
        SpaceType type = SpaceType::HTTPProxy;
        // The space's name in the keychain and in this session's table.
        QString key() const;
    };
    enum class Persistence { ForSession, Permanent };
    struct Credential
    {
        QString user;
        QString password;
        Persistence persistence = Persistence::ForSession;
    };

    static ZBCredentialStorage *sharedCredentialStorage();

    // Waits for the Secret Service, a few seconds at most, when this session has
    // not stored a credential for the space and has not asked it before.
    std::optional<Credential> defaultCredentialForProtectionSpace(const ProtectionSpace &space);
    // A permanent credential also goes to the Secret Service; the write finishes
    // in the background.
    void setDefaultCredential(const Credential &credential, const ProtectionSpace &space);

Q_SIGNALS:
    // The Secret Service has taken (or refused) a permanent credential.
    void permanentCredentialSaved(bool stored);

private:
    using QObject::QObject;

    std::optional<Credential> readFromKeychain(const ProtectionSpace &space);
    static std::optional<Credential> credentialFromProxyEnvironment(const ProtectionSpace &space);

    // This session's answers, remembered absences from the keychain included.
    QHash<QString, std::optional<Credential>> m_known;
};
