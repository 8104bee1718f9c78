#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : mName(name)
        , mWasSet(qEnvironmentVariableIsSet(name))
        , mOldValue(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (mWasSet)
            qputenv(mName, mOldValue);
        else
            qunsetenv(mName);
    }
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

private:
    const char *mName;
    bool mWasSet;
    QByteArray mOldValue;
};
