#pragma once

class QObject;
class QString;

// Conveniences available to every object.
class CorvaneExtras
{
public:
    // Posts the named notification with the sender as its object; every observer
    // has run when this returns.
    static void sendNotification(QObject *sender, const QString &name);
};
