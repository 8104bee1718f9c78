/*
 * One store, built on first call; clearing sets an empty cookie list.
 */
#include "ZBHTTPCookieStorage.h"

ZBHTTPCookieStorage *ZBHTTPCookieStorage::sharedHTTPCookieStorage()
{
    static ZBHTTPCookieStorage storage;
    return &storage;
}

void ZBHTTPCookieStorage::removeAllCookies()
{
    setAllCookies({});
}
