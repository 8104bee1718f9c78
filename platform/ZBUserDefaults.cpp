/*
 * Looks up settings in two layers: "-key value" pairs from a command line, held in one
 * process-wide table, shadow values in a per-user INI QSettings store. The typed readers all go
 * through objectForKey and parse its text form. setObject and removeObject touch only the
 * persistent store, so an argument given on the command line keeps winning over them.
 */
#include "ZBUserDefaults.h"

#include <QHash>
#include <QSettings>

namespace {

QHash<QString, QString> &argumentDomain()
{
    static QHash<QString, QString> domain;
    return domain;
}

QSettings persistentSettings()
{
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("crash-reporter"), QStringLiteral("crash-reporter"));
}

} // namespace

void ZBUserDefaults::setArguments(const QStringList &arguments)
{
    QHash<QString, QString> &domain = argumentDomain();
    domain.clear();
    // Starts at 1 to skip the program name, and needs a following value. Example:
    // ["app","-x","1","--y","-z"] gives only x→"1": "--y" is skipped and "-z" has no value after
    // it.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1String("--"))) {
            domain.insert(argument.mid(1), arguments.at(i + 1));
            ++i;
        }
    }
}

QVariant ZBUserDefaults::objectForKey(const QString &key)
{
    const auto argument = argumentDomain().constFind(key);
    if (argument != argumentDomain().constEnd())
        return *argument;
    return persistentSettings().value(key);
}

QString ZBUserDefaults::stringForKey(const QString &key)
{
    const QVariant value = objectForKey(key);
    return value.canConvert<QString>() ? value.toString() : QString();
}

bool ZBUserDefaults::boolForKey(const QString &key)
{
    const QString value = stringForKey(key).trimmed();
    // " yes " is trimmed and matches case-insensitively, so it is true; "2" is false.
    return value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

qint64 ZBUserDefaults::integerForKey(const QString &key)
{
    bool ok = false;
    // "12abc" or an empty text fails to parse and gives 0.
    const qint64 value = stringForKey(key).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

void ZBUserDefaults::setObject(const QString &key, const QVariant &value)
{
    persistentSettings().setValue(key, value);
}

void ZBUserDefaults::removeObject(const QString &key)
{
    persistentSettings().remove(key);
}
