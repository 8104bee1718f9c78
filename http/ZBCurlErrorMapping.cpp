#include "ZBCurlErrorMapping.h"

#include <cerrno>
#include <utility>

namespace {

// getaddrinfo's EAI_NONAME in BSD numbering: the name does not resolve.
constexpr qint64 kBSDEaiNoName = 8;

// Linux errno values that differ from their BSD counterpart. Values 1 to 34 agree
// on both systems except EAGAIN, which BSD numbers 35 and Linux 11.
constexpr std::pair<long, qint64> kLinuxToBSDErrno[] = {
    { EAGAIN, 35 },
    { EDEADLK, 11 },
    { ENAMETOOLONG, 63 },
    { ENOLCK, 77 },
    { ENOSYS, 78 },
    { ENOTEMPTY, 66 },
    { ELOOP, 62 },
    { ENOMSG, 91 },
    { EIDRM, 90 },
    { ENOSTR, 99 },
    { ENODATA, 96 },
    { ETIME, 101 },
    { ENOSR, 98 },
    { ENOLINK, 97 },
    { EPROTO, 100 },
    { EMULTIHOP, 95 },
    { EBADMSG, 94 },
    { EOVERFLOW, 84 },
    { EILSEQ, 92 },
    { EUSERS, 68 },
    { ENOTSOCK, 38 },
    { EDESTADDRREQ, 39 },
    { EMSGSIZE, 40 },
    { EPROTOTYPE, 41 },
    { ENOPROTOOPT, 42 },
    { EPROTONOSUPPORT, 43 },
    { ESOCKTNOSUPPORT, 44 },
    { EOPNOTSUPP, 102 },
    { EPFNOSUPPORT, 46 },
    { EAFNOSUPPORT, 47 },
    { EADDRINUSE, 48 },
    { EADDRNOTAVAIL, 49 },
    { ENETDOWN, 50 },
    { ENETUNREACH, 51 },
    { ENETRESET, 52 },
    { ECONNABORTED, 53 },
    { ECONNRESET, 54 },
    { ENOBUFS, 55 },
    { EISCONN, 56 },
    { ENOTCONN, 57 },
    { ESHUTDOWN, 58 },
    { ETOOMANYREFS, 59 },
    { ETIMEDOUT, 60 },
    { ECONNREFUSED, 61 },
    { EHOSTDOWN, 64 },
    { EHOSTUNREACH, 65 },
    { EALREADY, 37 },
    { EINPROGRESS, 36 },
    { ESTALE, 70 },
    { EDQUOT, 69 },
    { ECANCELED, 89 },
};

constexpr long kLastSharedErrno = ERANGE; // 34

// Secure Transport status codes, the SSL domain's table.
constexpr qint64 kSSLProtocol = -9800;
constexpr qint64 kSSLNegotiation = -9801;
constexpr qint64 kSSLClosedAbort = -9806;
constexpr qint64 kSSLXCertChainInvalid = -9807;
constexpr qint64 kSSLInternal = -9810;
constexpr qint64 kSSLUnknownRootCert = -9812;
constexpr qint64 kSSLNoRootCert = -9813;
constexpr qint64 kSSLCertExpired = -9814;
constexpr qint64 kSSLCertNotYetValid = -9815;
constexpr qint64 kSSLHostNameMismatch = -9843;

// OpenSSL's X509_V_ERR_* values, without a build dependency on OpenSSL's headers.
constexpr long kX509Ok = 0;
constexpr long kX509UnableToGetIssuerCert = 2;
constexpr long kX509CertNotYetValid = 9;
constexpr long kX509CertHasExpired = 10;
constexpr long kX509DepthZeroSelfSigned = 18;
constexpr long kX509SelfSignedInChain = 19;
constexpr long kX509UnableToGetIssuerLocally = 20;
constexpr long kX509UnableToVerifyLeaf = 21;
constexpr long kX509HostnameMismatch = 62;

qint64 sslCodeForVerifyResult(long verifyResult)
{
    switch (verifyResult) {
    case kX509Ok: // curl checks the host name itself and then leaves the result at 0
    case kX509HostnameMismatch:
        return kSSLHostNameMismatch;
    case kX509CertNotYetValid:
        return kSSLCertNotYetValid;
    case kX509CertHasExpired:
        return kSSLCertExpired;
    case kX509SelfSignedInChain:
        return kSSLUnknownRootCert;
    case kX509UnableToGetIssuerCert:
    case kX509DepthZeroSelfSigned:
    case kX509UnableToGetIssuerLocally:
    case kX509UnableToVerifyLeaf:
        return kSSLNoRootCert;
    default:
        return kSSLXCertChainInvalid;
    }
}

ZBStreamError posixError(long osErrno, qint64 fallback)
{
    return { kZBStreamErrorDomainPOSIX, osErrno != 0 ? zbBSDErrorNumber(osErrno) : fallback };
}

} // namespace

qint64 zbBSDErrorNumber(long linuxErrno)
{
    for (const auto &[linuxValue, bsdValue] : kLinuxToBSDErrno) {
        if (linuxValue == linuxErrno)
            return bsdValue;
    }
    return linuxErrno > 0 && linuxErrno <= kLastSharedErrno ? linuxErrno : -linuxErrno;
}

ZBStreamError zbStreamErrorFromCurl(CURLcode result, const ZBCurlFailureDetails &details)
{
    switch (result) {
    case CURLE_OK:
        return {};
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Said of a URL's scheme before connecting, and of an answer that is no
        // HTTP/1.x (HTTP/0.9, a foreign protocol) after.
        return { kZBStreamErrorDomainHTTP, details.reachedServer ? kZBHTTPErrorParseFailure : kZBHTTPErrorBadURL };
    case CURLE_URL_MALFORMAT:
        return { kZBStreamErrorDomainHTTP, kZBHTTPErrorBadURL };
    case CURLE_TOO_MANY_REDIRECTS:
        return { kZBStreamErrorDomainHTTP, kZBHTTPErrorRedirectionLoop };
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return { kZBStreamErrorDomainHTTP, kZBHTTPErrorParseFailure };
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return { kZBStreamErrorDomainNetDB, kBSDEaiNoName };
    case CURLE_COULDNT_CONNECT:
        return posixError(details.osErrno, zbBSDErrorNumber(ECONNREFUSED));
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        // The peer closed the connection before the answer was complete.
        return posixError(0, zbBSDErrorNumber(ENOTCONN));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return posixError(details.osErrno, zbBSDErrorNumber(ECONNRESET));
    case CURLE_OPERATION_TIMEDOUT:
        return posixError(0, zbBSDErrorNumber(ETIMEDOUT));
    case CURLE_OUT_OF_MEMORY:
        return posixError(0, zbBSDErrorNumber(ENOMEM));
    case CURLE_PEER_FAILED_VERIFICATION:
        return { kZBStreamErrorDomainSSL, sslCodeForVerifyResult(details.sslVerifyResult) };
    case CURLE_SSL_CONNECT_ERROR:
        return { kZBStreamErrorDomainSSL, kSSLProtocol };
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
        return { kZBStreamErrorDomainSSL, kSSLNegotiation };
    case CURLE_SSL_SHUTDOWN_FAILED:
        return { kZBStreamErrorDomainSSL, kSSLClosedAbort };
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return { kZBStreamErrorDomainSSL, kSSLXCertChainInvalid };
    case CURLE_SSL_ISSUER_ERROR:
        return { kZBStreamErrorDomainSSL, kSSLNoRootCert };
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
        return { kZBStreamErrorDomainSSL, kSSLInternal };
    case CURLE_PROXY:
        return { kZBStreamErrorDomainSOCKS, details.proxyError };
    default:
        return { kZBStreamErrorDomainCustom, result };
    }
}
