#pragma once

#include <QDateTime>
#include <QString>

// The reports of one crash signature, as the store counts them.
struct ZBCrashGroup
{
    QString id;
    QString signature;
    qint64 count = 0;
    QDateTime firstSeen;
    QDateTime lastSeen;
};
