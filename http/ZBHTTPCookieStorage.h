#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>

// The process-wide cookie store that every request reads before sending and
// writes after a response. It lives in memory only: the reporter is short-lived
// and keeps no files. Used on the main thread.
class ZBHTTPCookieStorage : public QNetworkCookieJar
{
    Q_OBJECT
public:
    static ZBHTTPCookieStorage *sharedHTTPCookieStorage();

    void removeAllCookies();

private:
    using QNetworkCookieJar::QNetworkCookieJar;
};
