#pragma once

#include "ZBHTTPRequest.h"
#include "ZBNotificationCenter.h"

#include <QObject>
#include <QStringList>

// A callback target that records each call, and the request notifications in
// the order they were posted relative to those calls.
class RecordingTarget : public QObject
{
    Q_OBJECT
public:
    RecordingTarget()
    {
        connect(
            ZBNotificationCenter::defaultCenter(), &ZBNotificationCenter::notificationPosted, this,
            [this](const QString &name, QObject *) { events += name; }, Qt::DirectConnection);
    }

    int calls = 0;
    ZBHTTPRequest *lastRequest = nullptr;
    qint32 statusAtCall = -1;
    QStringList events;

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request)
    {
        ++calls;
        lastRequest = request;
        statusAtCall = request->status();
        events += QStringLiteral("callback");
    }
};
