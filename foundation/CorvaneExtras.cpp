#include "CorvaneExtras.h"

#include "ZBNotificationCenter.h"

void CorvaneExtras::sendNotification(QObject *sender, const QString &name)
{
    ZBNotificationCenter::defaultCenter()->postNotification(name, sender);
}
