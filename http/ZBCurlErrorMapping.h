#pragma once

#include "ZBStreamError.h"

#include <curl/curl.h>

// What curl knows about a failed transfer beyond its result code.
struct ZBCurlFailureDetails
{
    long osErrno = 0; // CURLINFO_OS_ERRNO: Linux numbering
    long sslVerifyResult = 0; // CURLINFO_SSL_VERIFYRESULT: OpenSSL's X509_V_ERR_* value
    long proxyError = 0; // CURLINFO_PROXY_ERROR: CURLproxycode of a SOCKS handshake
    bool reachedServer = false; // a connection was made (CURLINFO_PRIMARY_IP is known)
};

// Turns a failed curl transfer into the domain and code that the request reports.
ZBStreamError zbStreamErrorFromCurl(CURLcode result, const ZBCurlFailureDetails &details);

// The BSD number of a Linux errno value, as the POSIX domain reports it. Numbers
// without a BSD counterpart come back negated, so that they never read as the
// text of an unrelated BSD error.
qint64 zbBSDErrorNumber(long linuxErrno);
