#pragma once

#include "ZBStreamError.h"

#include <curl/curl.h>

// Why a stream failed: a domain of ZBStreamError and a code within it.
struct ZBStreamFailure
{
    qint64 domain = ZBStreamError::DomainNone;
    qint64 code = 0;
};

// curl's own result codes that fit no other domain; no sentence table knows it,
// so they read as an unknown error with curl's number.
inline constexpr qint64 kZBStreamErrorDomainCurl = -1;

// What curl knows about a failed transfer beyond its result code.
struct ZBCurlFailureDetails
{
    long osErrno = 0; // CURLINFO_OS_ERRNO: Linux numbering
    long sslVerifyResult = 0; // CURLINFO_SSL_VERIFYRESULT: OpenSSL's X509_V_ERR_* value
    long proxyError = 0; // CURLINFO_PROXY_ERROR: CURLproxycode of a SOCKS handshake
    bool reachedServer = false; // a connection was made (CURLINFO_PRIMARY_IP is known)
};

// Turns a failed curl transfer into the domain and code that the request reports.
ZBStreamFailure zbStreamFailureFromCurl(CURLcode result, const ZBCurlFailureDetails &details);
