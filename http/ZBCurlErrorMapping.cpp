#include "ZBCurlErrorMapping.h"

#include <cerrno>

namespace {

// getaddrinfo's EAI_NONAME in BSD numbering: the name does not resolve.
constexpr qint64 kBSDEaiNoName = 8;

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
    // A certificate issued for another name is a chain the trust evaluation
    // rejects, as Secure Transport reports it; its own status for the case has
    // no sentence. curl checks the name itself and then leaves the result at 0.
    case kX509Ok:
    case kX509HostnameMismatch:
        return kSSLXCertChainInvalid;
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

ZBStreamFailure posixError(long osErrno, qint64 fallback)
{
    return { ZBStreamError::DomainPOSIX, osErrno != 0 ? ZBStreamError::bsdErrorNumber(int(osErrno)) : fallback };
}

} // namespace

ZBStreamFailure zbStreamFailureFromCurl(CURLcode result, const ZBCurlFailureDetails &details)
{
    switch (result) {
    case CURLE_OK:
        return {};
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Said of a URL's scheme before connecting, and of an answer that is no
        // HTTP/1.x (HTTP/0.9, a foreign protocol) after.
        return { ZBStreamError::DomainHTTP,
            details.reachedServer ? ZBStreamError::HTTPParseFailure : ZBStreamError::HTTPBadURL };
    case CURLE_URL_MALFORMAT:
        return { ZBStreamError::DomainHTTP, ZBStreamError::HTTPBadURL };
    case CURLE_TOO_MANY_REDIRECTS:
        return { ZBStreamError::DomainHTTP, ZBStreamError::HTTPRedirectionLoop };
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return { ZBStreamError::DomainHTTP, ZBStreamError::HTTPParseFailure };
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return { ZBStreamError::DomainNetDB, kBSDEaiNoName };
    case CURLE_COULDNT_CONNECT:
        return posixError(details.osErrno, ZBStreamError::bsdErrorNumber(ECONNREFUSED));
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        // The peer closed the connection before the answer was complete.
        return posixError(0, ZBStreamError::bsdErrorNumber(ENOTCONN));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return posixError(details.osErrno, ZBStreamError::bsdErrorNumber(ECONNRESET));
    case CURLE_OPERATION_TIMEDOUT:
        return posixError(0, ZBStreamError::bsdErrorNumber(ETIMEDOUT));
    case CURLE_OUT_OF_MEMORY:
        return posixError(0, ZBStreamError::bsdErrorNumber(ENOMEM));
    case CURLE_PEER_FAILED_VERIFICATION:
        return { ZBStreamError::DomainSSL, sslCodeForVerifyResult(details.sslVerifyResult) };
    case CURLE_SSL_CONNECT_ERROR:
        return { ZBStreamError::DomainSSL, kSSLProtocol };
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
        return { ZBStreamError::DomainSSL, kSSLNegotiation };
    case CURLE_SSL_SHUTDOWN_FAILED:
        return { ZBStreamError::DomainSSL, kSSLClosedAbort };
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return { ZBStreamError::DomainSSL, kSSLXCertChainInvalid };
    case CURLE_SSL_ISSUER_ERROR:
        return { ZBStreamError::DomainSSL, kSSLNoRootCert };
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
        return { ZBStreamError::DomainSSL, kSSLInternal };
    case CURLE_PROXY:
        return { ZBStreamError::DomainSOCKS, details.proxyError };
    default:
        return { kZBStreamErrorDomainCurl, result };
    }
}
