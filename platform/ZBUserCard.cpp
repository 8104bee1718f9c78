#include "ZBUserCard.h"

#include "ZBKeyFile.h"

#include <QStandardPaths>
#include <QString>

namespace {

std::optional<QString> emailOfDefaultProfile(const QString &path)
{
    // KDE names the profile in use under [Defaults]; without one it is "Default".
    const QString profile
        = ZBKeyFile::stringValue(path, QStringLiteral("Defaults"), QStringLiteral("Profile")).value_or(QString());
    const QString group = QStringLiteral("PROFILE_") + (profile.isEmpty() ? QStringLiteral("Default") : profile);
    std::optional<QString> address = ZBKeyFile::stringValue(path, group, QStringLiteral("EmailAddress"));
    if (!address || address->isEmpty())
        return std::nullopt;
    return address;
}

} // namespace

std::optional<QString> ZBUserCard::primaryEmailAddress()
{
    // The user's own file comes first, as in KDE's configuration cascade.
    const QStringList files
        = QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, QStringLiteral("emaildefaults"));
    for (const QString &file : files) {
        if (std::optional<QString> address = emailOfDefaultProfile(file))
            return address;
    }
    const QString environment = qEnvironmentVariable("EMAIL").trimmed();
    if (!environment.isEmpty())
        return environment;
    return std::nullopt;
}
