#pragma once

#include <QtGlobal>

// The error domains and codes with which a transfer reports why it failed.
// The POSIX domain carries BSD error numbers, so that one table of sentences
// serves every platform; the other domains keep the numbers of the stream
// interface this client was first written against, none of them 0, 1 or 2.
namespace ZBStreamError {

enum Domain : qint64 {
    DomainNone = 0,
    DomainPOSIX = 1,
    DomainMacOSStatus = 2,
    DomainSSL = 3, // TLS handshake and certificate failures
    DomainHTTP = 4, // malformed answers, redirect loops, unusable URLs
    DomainSOCKS = 5,
    DomainNetServices = 10,
    DomainMach = 11,
    DomainNetDB = 12, // name resolution
};

// Codes of the HTTP domain.
enum HTTPCode : qint64 {
    HTTPParseFailure = -1,
    HTTPRedirectionLoop = -2,
    HTTPBadURL = -3,
};

// The BSD number of a Linux errno value, e.g. ECONNREFUSED 111 -> 61. A Linux
// error without a BSD counterpart comes back negated, so that it can never be
// read as a different BSD error.
qint64 bsdErrorNumber(int linuxErrno);

} // namespace ZBStreamError
