#include "ZBNotificationCenter.h"

ZBNotificationCenter *ZBNotificationCenter::defaultCenter()
{
    static ZBNotificationCenter center;
    return &center;
}

void ZBNotificationCenter::postNotification(const QString &name, QObject *sender)
{
    Q_EMIT notificationPosted(name, sender);
}
