#pragma once

#include <QtGlobal>

// Why a stream failed: a domain and a code within it. POSIX reports BSD error
// numbers, as the reporter's original platform did; the HTTP domain uses the
// codes of the HTTP table; curl's own result codes that fit no other domain
// travel in the custom domain.
struct ZBStreamError
{
    qint64 domain = 0;
    qint64 code = 0;

    friend bool operator==(const ZBStreamError &, const ZBStreamError &) = default;
};

inline constexpr qint64 kZBStreamErrorDomainCustom = -1;
inline constexpr qint64 kZBStreamErrorDomainPOSIX = 1;
inline constexpr qint64 kZBStreamErrorDomainMacOSStatus = 2;
inline constexpr qint64 kZBStreamErrorDomainSSL = 3;
inline constexpr qint64 kZBStreamErrorDomainHTTP = 4;
inline constexpr qint64 kZBStreamErrorDomainSOCKS = 5;
inline constexpr qint64 kZBStreamErrorDomainNetServices = 10;
inline constexpr qint64 kZBStreamErrorDomainMach = 11;
inline constexpr qint64 kZBStreamErrorDomainNetDB = 12;

inline constexpr qint64 kZBHTTPErrorParseFailure = -1;
inline constexpr qint64 kZBHTTPErrorRedirectionLoop = -2;
inline constexpr qint64 kZBHTTPErrorBadURL = -3;
