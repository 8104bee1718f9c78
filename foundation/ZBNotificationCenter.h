#pragma once

#include <QObject>
#include <QString>

// The process-wide notification center: a name and a sender, delivered
// synchronously to every observer on the posting thread. Observers connect to
// notificationPosted with Qt::DirectConnection so that delivery never queues.
class ZBNotificationCenter : public QObject
{
    Q_OBJECT
public:
    static ZBNotificationCenter *defaultCenter();

    void postNotification(const QString &name, QObject *sender);

Q_SIGNALS:
    void notificationPosted(const QString &name, QObject *sender);

private:
    using QObject::QObject;
};
