#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The collector's answer to a request for one of its own pages rather than an
// upload: status, body type, body, and further headers (WWW-Authenticate, ...).
struct ZBWebAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};
