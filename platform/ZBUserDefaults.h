#pragma once

#include <QStringList>
#include <QVariant>

class QString;

// The user-defaults store: the argument domain ("-key value" pairs given on the
// command line) first, then the persistent settings (QSettings, ~/.config).
class ZBUserDefaults
{
public:
    // Takes the "-key value" pairs of a command line; everything else is ignored.
    static void setArguments(const QStringList &arguments);

    static QVariant objectForKey(const QString &key);
    // Absent or non-text values read as the null text.
    static QString stringForKey(const QString &key);
    // YES/NO, true/false and 1/0 in any case; anything else is false.
    static bool boolForKey(const QString &key);
    // A value that is not a whole number reads as 0, as does an absent one.
    static qint64 integerForKey(const QString &key);

    // Persistent settings, for hosts that configure the reporter ahead of time.
    static void setObject(const QString &key, const QVariant &value);
    static void removeObject(const QString &key);
};
