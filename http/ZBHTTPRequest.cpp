#include "ZBHTTPRequest.h"

#include "CorvaneExtras.h"
#include "ZBCredentialStorage.h"
#include "ZBGzipDecoder.h"
#include "ZBHTTPCookieStorage.h"
#include "ZBHTTPReadStream.h"
#include "ZBHexDump.h"
#include "ZBInspection.h"
#include "ZBLog.h"
#include "ZBPasswordRequestInfo.h"
#include "ZBStreamError.h"
#include "ZBURLExtras.h"
#include "ZBUserDefaults.h"

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QNetworkProxyFactory>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// Pairs a numeric error code with its fixed English text; textForCode searches the tables below.
struct CodeText
{
    qint64 code;
    const char *text;
};

// Codes not listed here, such as 45, fall through to the unknown-error text in
// posixDomainErrorStringForCode.
const CodeText posixErrorTexts[] = {
    { 1, "Operation not permitted" },
    { 2, "No such file or directory" },
    { 3, "No such process" },
    { 4, "Interrupted system call" },
    { 5, "Input/output error" },
    { 6, "Device not configured" },
    { 7, "Argument list too long" },
    { 8, "Exec format error" },
    { 9, "Bad file descriptor" },
    { 10, "No child processes" },
    { 11, "Resource deadlock avoided" },
    { 12, "Cannot allocate memory" },
    { 13, "Permission denied" },
    { 14, "Bad address" },
    { 15, "Block device required" },
    { 16, "Device busy" },
    { 17, "File exists" },
    { 18, "Cross-device link" },
    { 19, "Operation not supported by device" },
    { 20, "Not a directory" },
    { 21, "Is a directory" },
    { 22, "Invalid argument" },
    { 23, "Too many open files in system" },
    { 24, "Too many open files" },
    { 25, "Inappropriate ioctl for device" },
    { 26, "Text file busy" },
    { 27, "File too large" },
    { 28, "No space left on device" },
    { 29, "Illegal seek" },
    { 30, "Read-only file system" },
    { 31, "Too many links" },
    { 32, "Broken pipe" },
    { 33, "Numerical argument out of domain" },
    { 34, "Result too large" },
    { 35, "Operation would block" },
    { 36, "Operation now in progress" },
    { 37, "Operation already in progress" },
    { 38, "Socket operation on non-socket" },
    { 39, "Destination address required" },
    { 40, "Message too long" },
    { 41, "Protocol wrong type for socket" },
    { 42, "Protocol not available" },
    { 43, "Protocol not supported" },
    { 44, "Socket type not supported" },
    { 46, "Protocol family not supported" },
    { 47, "Address family not supported by protocol family" },
    { 48, "Address already in use" },
    { 49, "Can't assign requested address" },
    { 50, "Network is down" },
    { 51, "Network is unreachable" },
    { 52, "Network dropped connection on reset" },
    { 53, "Software caused connection abort" },
    { 54, "Connection reset by peer" },
    { 55, "No buffer space available" },
    { 56, "Socket is already connected" },
    { 57, "Socket is not connected" },
    { 58, "Can't send after socket shutdown" },
    { 59, "Too many references: can't splice" },
    { 60, "Operation timed out" },
    { 61, "Connection refused" },
    { 62, "Too many levels of symbolic links" },
    { 63, "File name too long" },
    { 64, "Host is down" },
    { 65, "No route to host" },
    { 66, "Directory not empty" },
    { 102, "Operation not supported" },
};

// Negative codes for the SSL domain, read only by sslDomainErrorStringForCode.
const CodeText sslErrorTexts[] = {
    { -9800, "SSL protocol error" },
    { -9801, "Cipher Suite negotiation failure" },
    { -9802, "Fatal alert" },
    { -9803, "I/O would block (not fatal)" },
    { -9804, "attempt to restore an unknown session" },
    { -9805, "connection closed gracefully" },
    { -9806, "connection closed via error" },
    { -9807, "Invalid certificate chain" },
    { -9808, "bad certificate format" },
    { -9809, "underlying cryptographic error" },
    { -9810, "Internal error" },
    { -9811, "module attach failure" },
    { -9812, "valid cert chain, untrusted root" },
    { -9813, "cert chain not verified by root" },
    { -9814, "chain had an expired cert" },
    { -9815, "chain had a cert not yet valid" },
    { -9816, "server closed session with no notification" },
    { -9817, "insufficient buffer provided" },
    { -9818, "bad SSLCipherSuite" },
    { -9849, "end of range, to be deleted" },
};

// Searches linearly, with the table size deduced from the array type, and returns the first entry
// whose code matches, read as Latin-1; a code not in the table gives nullopt, so the caller
// supplies its own fallback text.
template<std::size_t size>
std::optional<QString> textForCode(const CodeText (&table)[size], qint64 code)
{
    const auto entry = std::find_if(
        std::begin(table), std::end(table), [code](const CodeText &candidate) { return candidate.code == code; });
    if (entry == std::end(table))
        return std::nullopt;
    return QString::fromLatin1(entry->text);
}

// Seconds cut towards zero; a value no integer holds is clamped rather than
// left to undefined conversion.
qint64 wholeSeconds(double seconds)
{
    // 9.0e18 lies below the qint64 maximum of about 9.22e18, so the clamped value always converts
    // exactly: 1e20 becomes 9000000000000000000, and -3.7 is truncated to -3.
    constexpr double limit = 9.0e18;
    if (std::isnan(seconds))
        return 0;
    return qint64(std::clamp(std::trunc(seconds), -limit, limit));
}

// A function-local static gives one default shared by every request, created on first use;
// setDefaultUserAgent writes through the returned reference.
QString &userAgentDefault()
{
    static QString userAgent = QStringLiteral("PostCourier");
    return userAgent;
}

// Credentials never appear in a diagnostic text.
bool isCredentialField(const QString &name)
{
    // Case-insensitive, so "authorization" and "PROXY-AUTHORIZATION" are hidden as well.
    return name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0;
}

// The length of the bytes up to their last complete UTF-8 sequence: a body cut
// inside a character would no longer read as text at all.
qsizetype lengthOfCompleteUTF8(const char *bytes, qsizetype count)
{
    // Steps back over at most four trailing bytes, skipping continuation bytes (10xxxxxx) until it
    // reaches a lead byte, then compares the length that lead announces with the number of bytes
    // that follow it. Example: a body ending E2 82 (two bytes of a three-byte character) finds the
    // lead at back 2, and 3 > 2 cuts it to count - 2. An ending E2 82 AC keeps count. An empty
    // input returns 0.
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, count); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[count - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype sequenceLength = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return sequenceLength > back ? count - back : count;
    }
    return count;
}

// Renders the map as a brace block with one quoted line per field, hiding credential values; a
// missing map prints "(null)". Used only by description().
QString describeHeaders(const std::optional<ZBHTTPRequest::HeaderMap> &headers)
{
    if (!headers)
        return QStringLiteral("(null)");
    QString text = QStringLiteral("{\n");
    for (auto field = headers->cbegin(); field != headers->cend(); ++field) {
        const QString value = isCredentialField(field.key()) ? QStringLiteral("<hidden>") : field.value();
        text += QStringLiteral("    \"%1\" = \"%2\";\n").arg(field.key(), value);
    }
    return text + QLatin1Char('}');
}

} // namespace

// The default user agent is copied when the request is constructed, so a later setDefaultUserAgent
// call leaves existing requests unchanged. An empty URL is skipped so that no credentials are
// taken from it, and the body starts as an empty byte array rather than a null one.
ZBHTTPRequest::ZBHTTPRequest(const QUrl &url, QObject *target, QObject *parent)
    : QObject(parent)
    , mTarget(target)
    , _httpMethod(QStringLiteral("GET"))
    , mResponseBody("")
{
    setUserAgent(defaultUserAgent());
    if (!url.isEmpty())
        setURL(url);
    mCallbackSelector = QByteArrayLiteral("downloadCallback");
}

// Stops the timer and releases the stream in the same way as cleanUpForClientRelease, but leaves
// the target pointer untouched.
ZBHTTPRequest::~ZBHTTPRequest()
{
    turnOffTimeoutTimer();
    cleanupAfterReadComplete();
}

// The new request has no target and no parent, so the caller owns it through the returned pointer.
std::unique_ptr<ZBHTTPRequest> ZBHTTPRequest::requestWithURL(const QUrl &url)
{
    return std::make_unique<ZBHTTPRequest>(url);
}

std::unique_ptr<ZBHTTPRequest> ZBHTTPRequest::requestWithURLString(const QString &text)
{
    // A string that cannot be made into a URL is logged and gives nullptr rather than a request.
    const std::optional<QUrl> url = ZBURLExtras::zbURLWithUnicodeString(text);
    if (!url) {
        ZBLog(QStringLiteral("ZBHTTPRequest - Couldn't make URL from string: %1").arg(text));
        return nullptr;
    }
    return requestWithURL(*url);
}

// Stops the timer, releases the stream and drops the target pointer, so that this request holds
// nothing of the client any more.
void ZBHTTPRequest::cleanUpForClientRelease()
{
    turnOffTimeoutTimer();
    cleanupAfterReadComplete();
    mTarget = nullptr;
}

void ZBHTTPRequest::setURL(const QUrl &url)
{
    // An unchanged URL returns at once, so credentials set since then are not overwritten from it
    // again.
    if (url == _url)
        return;
    _url = url;
    // A URL without user info leaves the earlier basic credentials as they were; decoded user and
    // password values replace them.
    if (!url.userName().isNull())
        setUsernameForBasicHTTPAuth(url.userName(QUrl::FullyDecoded));
    if (!url.password().isNull())
        setPasswordForBasicHTTPAuth(url.password(QUrl::FullyDecoded));
}

QMap<QString, QString> ZBHTTPRequest::keyValueDictionaryFromRequestParameters() const
{
    // Parses the URL's query in its percent-encoded form.
    return ZBURLExtras::keyValueDictionaryFromURLEncodedString(_url.query(QUrl::FullyEncoded));
}

QObject *ZBHTTPRequest::authenticationDelegate() const
{
    // Falls back to the target when no separate authentication delegate has been set.
    return mAuthenticationDelegate ? mAuthenticationDelegate.data() : mTarget.data();
}

void ZBHTTPRequest::callTarget()
{
    // The callback may delete this request; the completed signal is emitted only while the object
    // still exists.
    const QPointer<ZBHTTPRequest> alive(this);
    ZBPerformOperationIfOffered(mTarget.data(), mCallbackSelector.constData(), this);
    if (alive)
        Q_EMIT completed(this);
}

QString ZBHTTPRequest::defaultUserAgent()
{
    return userAgentDefault();
}

void ZBHTTPRequest::setDefaultUserAgent(const QString &userAgent)
{
    userAgentDefault() = userAgent;
}

// Stored here and handed to each stream createStream builds later, retries included.
void ZBHTTPRequest::setSpeedFloor(qint64 bytesPerSecond, qint64 windowSeconds)
{
    mSpeedFloorBytesPerSecond = bytesPerSecond;
    mSpeedFloorWindowSeconds = windowSeconds;
}

void ZBHTTPRequest::setRequestHeaderValue(const QString &value, const QString &name)
{
    // A null name or value is ignored, while an empty string is stored as given.
    if (value.isNull() || name.isNull())
        return;
    mRequestHeaders.insert(name, value);
}

void ZBHTTPRequest::addRequestHeaders(const HeaderMap &headers)
{
    mRequestHeaders.insert(headers);
}

void ZBHTTPRequest::setContentType(const QString &contentType)
{
    setRequestHeaderValue(contentType, QStringLiteral("Content-Type"));
}

// Order matters: header fields set later replace earlier ones, so caller headers in
// mRequestHeaders can override User-Agent, Host and Accept-Encoding. The gzip request is what
// inflateGzipResponseBody relies on.
void ZBHTTPRequest::createRequest()
{
    // A user default switches the message to HTTP/1.0.
    const bool useHTTP10 = ZBUserDefaults::boolForKey(QStringLiteral("requestHTTPVersion1-0"));
    if (!preflightURL()) {
        handleRequestError(RequestErrorNoHost);
        return;
    }
    _request
        = ZBHTTPMessage::request(_httpMethod.toUtf8(), _url, useHTTP10 ? ZBHTTPMessage::http10 : ZBHTTPMessage::http11);
    if (!_request) {
        handleRequestError(RequestErrorCreatingRequest);
        return;
    }
    // This stores User-Agent in mRequestHeaders, not in the message; the loop below writes it to
    // the message together with the caller's fields.
    if (!_userAgent.isNull())
        setRequestHeaderValue(_userAgent, QStringLiteral("User-Agent"));
    setHostRequestHeader();
    setOneRequestHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    for (auto header = mRequestHeaders.cbegin(); header != mRequestHeaders.cend(); ++header)
        setOneRequestHeader(header.key(), header.value());
    // A caller-supplied Authorization field takes precedence over the stored basic credentials.
    if (!mRequestHeaders.contains(QStringLiteral("Authorization")))
        addBasicAuthenticationToHeader();
    _request->setBody(mPostData);
    // Content-Length is always set, to "0" for an empty body such as a plain GET.
    _request->setHeaderField("Content-Length", QByteArray::number(mPostData.size()));

    if (!mUsesSharedCookieStorage)
        return;
    // The matching cookies are joined as "a=1; b=2" with names and values only; when there are
    // none, no Cookie field is set at all.
    const QList<QNetworkCookie> cookies = ZBHTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForUrl(_url);
    QByteArray cookieField;
    QByteArray separator;
    for (const QNetworkCookie &cookie : cookies) {
        cookieField += separator + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        separator = QByteArrayLiteral("; ");
    }
    if (!cookies.isEmpty())
        _request->setHeaderField("Cookie", cookieField);
}

bool ZBHTTPRequest::preflightURL() const
{
    // A URL without a host, such as a relative one, fails here and becomes RequestErrorNoHost in
    // createRequest.
    return !_url.host().isEmpty();
}

void ZBHTTPRequest::setHostRequestHeader()
{
    const QString absoluteString = _url.toString();
    if (!_request || !ZBInspection::zbContainsSubstring(absoluteString, QStringLiteral("//")) || !preflightURL())
        return;
    QString host = _url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (_url.port() >= 0)
        host += QLatin1Char(':') + QString::number(_url.port());
    _request->setHeaderField("Host", host.toLatin1());
}

void ZBHTTPRequest::setOneRequestHeader(const QString &name, const QString &value)
{
    // Without a message nothing is written; a null value is skipped so that the field is left
    // unset.
    if (!_request || value.isNull())
        return;
    // A field that would break the message's framing is left out, not sent.
    if (!_request->setHeaderField(name.toUtf8(), value.toUtf8()))
        ZBLog(QStringLiteral("ZBHTTPRequest - Left out request header field \"%1\": not a valid HTTP field").arg(name));
}

void ZBHTTPRequest::addBasicAuthenticationToHeader()
{
    // Both username and password must be non-empty. The last argument selects origin (false) or
    // proxy (true) authentication, as it does in setProxyAuthenticationInHeader and
    // answerChallenge.
    if (!_request || ZBInspection::zbStringIsEmpty(_usernameForBasicHTTPAuth)
        || ZBInspection::zbStringIsEmpty(_passwordForBasicHTTPAuth))
        return;
    _request->addBasicAuthentication(_usernameForBasicHTTPAuth, _passwordForBasicHTTPAuth, false);
}

void ZBHTTPRequest::setProxyAuthenticationInHeader()
{
    if (!_request || ZBInspection::zbStringIsEmpty(_proxyUsername) || ZBInspection::zbStringIsEmpty(_proxyPassword))
        return;
    _request->addBasicAuthentication(_proxyUsername, _proxyPassword, true);
}

std::optional<QString> ZBHTTPRequest::responseAsString() const
{
    // Stateless, so that a sequence cut off at the end counts as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Text that is not valid UTF-8 gives nullopt rather than text with replacement characters.
    QString text = decoder.decode(mResponseBody);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QMap<QString, QString> ZBHTTPRequest::responseAsDictionaryFromURLEncodedParameters() const
{
    // A body that is not valid UTF-8 is parsed as an empty string, which gives an empty map.
    return ZBURLExtras::keyValueDictionaryFromURLEncodedString(responseAsString().value_or(QString()));
}

std::optional<ZBHTTPMessage> ZBHTTPRequest::responseMessage()
{
    // The first call copies the header from the stream and keeps it in _response; once the stream
    // has been released, only that cached copy remains. didFinishReading caches it through
    // parseResponseHeaders before releasing the stream.
    if (!_response && _httpResponseStream)
        _response = copyResponseHeaderFromStream();
    return _response;
}

std::optional<ZBHTTPRequest::HeaderMap> ZBHTTPRequest::responseHeaders()
{
    const std::optional<ZBHTTPMessage> response = responseMessage();
    if (!response)
        return std::nullopt;
    // Field values are bytes; Latin-1 keeps every one of them.
    HeaderMap headers;
    for (const ZBHTTPMessage::HeaderField &field : response->headerFields())
        headers.insert(QString::fromLatin1(field.first), QString::fromLatin1(field.second));
    return headers;
}

QString ZBHTTPRequest::stringForResponseHeaderNamed(const QString &name) const
{
    // Being const, this reads only the cached _response: it returns a null string before the
    // header has been cached or after a read error.
    if (_flReadError || !_response)
        return QString();
    const std::optional<QByteArray> value = _response->headerField(name.toLatin1());
    return value ? QString::fromLatin1(*value) : QString();
}

void ZBHTTPRequest::parseResponseHeaders()
{
    const std::optional<ZBHTTPMessage> response = responseMessage();
    if (!response)
        return;
    // Caches the response header by way of responseMessage, records the status code that
    // didFinishReading tests for retries, and, with shared storage on, stores the cookies against
    // this URL.
    setResponseStatusCode(response->statusCode());
    if (!mUsesSharedCookieStorage)
        return;
    // One Set-Cookie value per line; each is parsed on its own so that one
    // malformed cookie does not cost the others.
    QList<QNetworkCookie> cookies;
    for (const QByteArray &line : response->headerField("Set-Cookie").value_or(QByteArray()).split('\n'))
        cookies += QNetworkCookie::parseCookies(line);
    if (!cookies.isEmpty())
        ZBHTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesFromUrl(cookies, _url);
}

void ZBHTTPRequest::setStatus(qint32 status)
{
    // Once a request is canceled, no later status overwrites that, so the handlers' status updates
    // cannot undo a cancel.
    if (_status != ZBHTTPStatusCanceled)
        _status = status;
}

bool ZBHTTPRequest::succeeded() const
{
    // Requires finished reading; a request that is still running, or that is waiting for
    // credentials, reports false.
    return !_flReadError && !_flTimedOut && !mRequestErrorDidOccur && _flFinishedReading;
}

// Shows the object's address in hex, the URL without its password and hex dumps of both bodies.
// Reading the response headers here may cache them from the stream.
QString ZBHTTPRequest::description()
{
    const std::optional<HeaderMap> headers = responseHeaders();
    return QStringLiteral(
        "[0x%1] HTTP %2 for URL %3, implemented by CFStream %4\nRequest Headers: %5\nRequest Data: %6\n"
        "Response Code: %7\nResponse Headers: %8\nResponse Data: %9")
        .arg(QString::number(quintptr(this), 16), _httpMethod, _url.toString(QUrl::RemovePassword), streamDescription(),
            describeHeaders(mRequestHeaders),
            mPostData.isNull() ? QStringLiteral("(null)") : ZBHexDump::description(mPostData),
            QString::number(mResponseStatusCode), describeHeaders(headers), ZBHexDump::description(responseData()));
}

// Used for failures before or while opening the stream. Setting mRequestErrorDidOccur first makes
// didFinishReading skip header parsing and retries, and _errorCode then holds a RequestError code
// that errorString turns into text through requestErrorStringForCode.
void ZBHTTPRequest::handleRequestError(qint64 code)
{
    setStatus(ZBHTTPStatusFailed);
    _flReadError = true;
    mRequestErrorDidOccur = true;
    _errorCode = code;
    didFinishReading(false);
}

QString ZBHTTPRequest::errorString() const
{
    // A time-out is reported ahead of the other errors; example: 2.9 seconds reads "timed out
    // after 2 seconds".
    if (_flTimedOut)
        return QStringLiteral("timed out after %1 seconds").arg(wholeSeconds(mTimeoutAfterSeconds));
    if (mRequestErrorDidOccur)
        return QStringLiteral("Create Request Error error: %1.").arg(requestErrorStringForCode(_errorCode));
    return streamErrorString(_errorDomain, _errorCode);
}

// The domain selects the label; only the HTTP, SSL, POSIX and NetDB domains replace the generic
// "Unknown error, code: N" detail. Example: DomainPOSIX with code 61 gives "POSIX error:
// Connection refused.".
QString ZBHTTPRequest::streamErrorString(qint64 domain, qint64 code)
{
    QString label;
    QString detail = QStringLiteral("Unknown error, code: %1").arg(code);
    switch (domain) {
    case ZBStreamError::DomainHTTP:
        label = QStringLiteral("HTTP error");
        detail = httpDomainErrorStringForCode(code);
        break;
    case ZBStreamError::DomainNetServices:
        label = QStringLiteral("Net Services");
        break;
    case ZBStreamError::DomainMach:
        label = QStringLiteral("Mach");
        break;
    case ZBStreamError::DomainSSL:
        label = QStringLiteral("SSL");
        detail = sslDomainErrorStringForCode(code);
        break;
    case ZBStreamError::DomainSOCKS:
        label = QStringLiteral("SOCKS");
        break;
    case ZBStreamError::DomainMacOSStatus:
        label = QStringLiteral("Mac OS Status");
        break;
    case ZBStreamError::DomainPOSIX:
        label = QStringLiteral("POSIX");
        detail = posixDomainErrorStringForCode(code);
        break;
    case ZBStreamError::DomainNetDB:
        label = QStringLiteral("NetDB");
        detail = netDBDomainErrorStringForCode(code);
        break;
    default:
        label = QStringLiteral("unknown");
        break;
    }
    return QStringLiteral("%1 error: %2.").arg(label, detail);
}

QString ZBHTTPRequest::requestErrorStringForCode(qint64 code)
{
    switch (code) {
    case RequestErrorCreatingRequest:
        return QStringLiteral("Error creating request");
    case RequestErrorCreatingStream:
        return QStringLiteral("Error creating stream");
    case RequestErrorOpeningStream:
        return QStringLiteral("Error opening stream");
    case RequestErrorNoHost:
        return QStringLiteral("Error getting the host from the URL");
    default:
        return QStringLiteral("Unknown request error, code: %1").arg(code);
    }
}

QString ZBHTTPRequest::httpDomainErrorStringForCode(qint64 code)
{
    switch (code) {
    case ZBStreamError::HTTPParseFailure:
        return QStringLiteral("Parse failure");
    case ZBStreamError::HTTPRedirectionLoop:
        return QStringLiteral("Redirection loop");
    case ZBStreamError::HTTPBadURL:
        return QStringLiteral("Bad URL");
    default:
        return QStringLiteral("Unknown CFStream HTTP error code: %1").arg(code);
    }
}

QString ZBHTTPRequest::sslDomainErrorStringForCode(qint64 code)
{
    return textForCode(sslErrorTexts, code).value_or(QStringLiteral("unknown SSL error: %1").arg(code));
}

QString ZBHTTPRequest::posixDomainErrorStringForCode(qint64 code)
{
    return textForCode(posixErrorTexts, code).value_or(QStringLiteral("unknown POSIX error: %1").arg(code));
}

// The code is ignored; every NetDB failure gets the same translatable sentence.
QString ZBHTTPRequest::netDBDomainErrorStringForCode(qint64)
{
    return tr("Could not connect to the specified web server");
}

// Every ending passes through here, and the _flFinishedReading guard makes only the first call
// count. A retry returns before that flag is set, so the target hears nothing until the final
// attempt. Headers and the body are processed only for an attempt that was neither canceled nor
// stopped by a request error.
void ZBHTTPRequest::didFinishReading(bool error)
{
    if (_flFinishedReading)
        return;
    turnOffTimeoutTimer();
    _flReadError = error;
    const bool answered = !canceled() && !mRequestErrorDidOccur;
    if (answered) {
        parseResponseHeaders();
        inflateGzipResponseBody();
    }
    cleanupAfterReadComplete();
    // Only an answer that arrived in this attempt decides on a retry: after a
    // stream error or a time-out the status code is an earlier attempt's.
    if (answered && !error) {
        // The 401, 407 and 408 retries share mRetriedRequestCount, which restartDownload
        // increases. Both the test here and the one in redownloadWithAuthentication allow retries
        // while the count is at most kRetriedRequestLimit, so a request makes at most
        // kRetriedRequestLimit + 1 retries in all.
        if (mResponseStatusCode == 401 && redownloadWithAuthentication(false, true))
            return;
        if (mResponseStatusCode == 407 && redownloadWithAuthentication(true, false))
            return;
        // Bounded like the authentication retries, so that a server answering
        // 408 for ever cannot keep the request (and the reporter) alive for ever.
        if (mResponseStatusCode == 408 && mRetriedRequestCount <= kRetriedRequestLimit) {
            restartDownload();
            return;
        }
    }
    _flFinishedReading = true;
    // The callback may delete this request, so the notification is sent only if it still exists.
    const QPointer<ZBHTTPRequest> alive(this);
    callTarget();
    if (alive)
        CorvaneExtras::sendNotification(this, kZBHTTPReplyReceivedNotification);
}

void ZBHTTPRequest::inflateGzipResponseBody()
{
    // Exact comparison: any other spelling is left to the target, compressed.
    if (stringForResponseHeaderNamed(QStringLiteral("Content-Encoding")) != QLatin1String("gzip"))
        return;
    ZBGzipDecoder decoder;
    decoder.setDataToDecode(mResponseBody);
    // If inflation fails, the body stays as it was received, still compressed.
    const std::optional<QByteArray> inflated = decoder.inflate();
    if (inflated)
        mResponseBody = *inflated;
}

void ZBHTTPRequest::turnOffTimeoutTimer()
{
    if (!_timeoutTimer)
        return;
    // release() leaves _timeoutTimer empty, so a second call returns at the check above.
    _timeoutTimer->stop();
    // The timer may be the one whose signal is being delivered right now.
    _timeoutTimer.release()->deleteLater();
}

void ZBHTTPRequest::cleanupAfterReadComplete()
{
    // Clearing the member first means that a re-entrant call finds nothing to release, and
    // disconnecting before close keeps any signal the stream emits from reaching this request's
    // handlers.
    ZBHTTPReadStream *stream = std::exchange(_httpResponseStream, nullptr);
    if (!stream)
        return;
    stream->disconnect(this);
    stream->close();
    // The stream may be the one whose event is being handled right now.
    stream->deleteLater();
}

void ZBHTTPRequest::downloadTimedOut()
{
    // The flag is set before didFinishReading so that the target's callback already reads the
    // time-out text from errorString; because error is true, no retry is made. The TimedOut status
    // is applied only after the callback has run, and a canceled status stays.
    _flTimedOut = true;
    didFinishReading(true);
    setStatus(ZBHTTPStatusTimedOut);
}

std::optional<ZBHTTPMessage> ZBHTTPRequest::copyResponseHeaderFromStream() const
{
    return _httpResponseStream ? _httpResponseStream->responseHeader() : std::nullopt;
}

QString ZBHTTPRequest::streamDescription() const
{
    return _httpResponseStream ? _httpResponseStream->description() : QStringLiteral("<Not Allocated>");
}

void ZBHTTPRequest::sendRequest(QObject *target, const QByteArray &callback, const QVariant &clientContext)
{
    // The target, callback name and context are set before any work is queued, so the later steps
    // read them.
    setTarget(target);
    setCallback(callback);
    setClientContext(clientContext);
    // Everything after this runs on the main thread, so the request lives there.
    QThread *mainThread = QCoreApplication::instance()->thread();
    // moveToThread is called from the thread that currently owns the object, as Qt requires.
    if (thread() != mainThread)
        moveToThread(mainThread);
    // Queued, so the send starts from the main thread's event loop and not inside this call.
    QMetaObject::invokeMethod(this, qOverload<>(&ZBHTTPRequest::sendRequest), Qt::QueuedConnection);
}

void ZBHTTPRequest::sendRequest(QObject *target, const QByteArray &callback)
{
    sendRequest(target, callback, QVariant());
}

void ZBHTTPRequest::sendRequest()
{
    // Marks the request as sending at once, then queues the download itself for a further pass of
    // the event loop.
    setStatus(ZBHTTPStatusSending);
    QMetaObject::invokeMethod(this, &ZBHTTPRequest::mainThreadDownload, Qt::QueuedConnection);
}

void ZBHTTPRequest::mainThreadDownload()
{
    // An empty URL is canceled, and the cancel still reports to the target through
    // didFinishReading.
    if (ZBInspection::zbStringIsEmpty(_url.toString())) {
        cancelDownload();
    } else {
        createRequest();
        if (!mRequestErrorDidOccur)
            createStream();
        if (!mRequestErrorDidOccur)
            beginReadingStream();
    }
    // Posted in every case, even after a cancel or a request error.
    CorvaneExtras::sendNotification(this, kZBHTTPRequestSentNotification);
}

void ZBHTTPRequest::createStream()
{
    if (!_request)
        return;
    // The stream takes a copy of the message and has this request as its parent. Redirects and the
    // speed floor are set before the stream is opened.
    _httpResponseStream = new ZBHTTPReadStream(*_request, this);
    _httpResponseStream->setFollowsRedirects(mFollowsRedirects);
    _httpResponseStream->setSpeedFloor(mSpeedFloorBytesPerSecond, mSpeedFloorWindowSeconds);
    addProxyInfoToStreamForURL(_url);
    connect(_httpResponseStream, &ZBHTTPReadStream::hasBytesAvailable, this,
        &ZBHTTPRequest::handleStreamEventHasBytesAvailable);
    connect(
        _httpResponseStream, &ZBHTTPReadStream::errorOccurred, this, &ZBHTTPRequest::handleStreamEventErrorOccurred);
    connect(
        _httpResponseStream, &ZBHTTPReadStream::endEncountered, this, &ZBHTTPRequest::handleStreamEventEndEncountered);
    // A long upload on a slow line receives nothing until its body is through.
    connect(_httpResponseStream, &ZBHTTPReadStream::bodyBytesSent, this, &ZBHTTPRequest::restartIdleTimer);
}

// Gives nullopt when the system lists no proxy or its first entry is a direct or default
// connection, so only a real proxy reaches the stream or the credential storage.
std::optional<QNetworkProxy> ZBHTTPRequest::systemProxyForURL(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return std::nullopt;
    // The first entry decides, a direct connection included.
    const QNetworkProxy &first = proxies.constFirst();
    if (first.type() == QNetworkProxy::NoProxy || first.type() == QNetworkProxy::DefaultProxy)
        return std::nullopt;
    return first;
}

void ZBHTTPRequest::addProxyInfoToStreamForURL(const QUrl &url)
{
    std::optional<QNetworkProxy> proxy = systemProxyForURL(url);
    if (!proxy || !_httpResponseStream)
        return;
    // Credentials written into the proxy address reach the message through the
    // credential storage, as every other proxy credential does.
    proxy->setUser(QString());
    proxy->setPassword(QString());
    _httpResponseStream->setProxy(*proxy);

    // Credentials are looked up by proxy host, port and the https or http proxy type. When nothing
    // is stored, empty strings make setProxyAuthenticationInHeader add nothing.
    const ZBCredentialStorage::ProtectionSpace space { proxy->hostName(), proxy->port(),
        url.scheme() == QLatin1String("https") ? ZBCredentialStorage::SpaceType::HTTPSProxy
                                               : ZBCredentialStorage::SpaceType::HTTPProxy };
    const std::optional<ZBCredentialStorage::Credential> credential
        = ZBCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space);
    setProxyPassword(credential ? credential->password : QString());
    setProxyUsername(credential ? credential->user : QString());
    setProxyAuthenticationInHeader();
    // The stream has not taken the message yet, so this attempt carries them.
    _httpResponseStream->setRequestMessage(*_request);
}

void ZBHTTPRequest::beginReadingStream()
{
    if (!_httpResponseStream)
        return;
    // A stream that fails to open becomes RequestErrorOpeningStream, and no timer is started.
    if (!_httpResponseStream->open()) {
        handleRequestError(RequestErrorOpeningStream);
        return;
    }
    // One single-shot timer, restarted on every delivered byte and every sent body chunk, serves
    // as an idle time-out rather than as a limit on the whole transfer.
    _timeoutTimer = std::make_unique<QTimer>();
    _timeoutTimer->setSingleShot(true);
    // QTimer counts whole milliseconds in an int: longer intervals wait as long as
    // it can; a negative or NaN interval fires at once.
    const double milliseconds = mTimeoutAfterSeconds > 0
        ? std::min(mTimeoutAfterSeconds * 1000.0, double(std::numeric_limits<int>::max()))
        : 0.0;
    _timeoutTimer->setInterval(int(milliseconds));
    connect(_timeoutTimer.get(), &QTimer::timeout, this, &ZBHTTPRequest::downloadTimedOut);
    _timeoutTimer->start();
}

// A stream event that was already queued when the idle timer ended the
// transfer finds nothing left to do.
void ZBHTTPRequest::handleStreamEventHasBytesAvailable()
{
    if (timedOut())
        return;
    // One read of at most kMaxReadSize bytes is taken per signal, into a stack buffer.
    char buffer[ZBHTTPReadStream::kMaxReadSize];
    const qsizetype count = _httpResponseStream->read(buffer, sizeof buffer);
    // A read of zero or fewer bytes stores nothing and leaves the idle deadline where it was.
    if (count > 0) {
        keepResponseBytes(buffer, count);
        // Every delivered byte pushes the idle deadline back.
        restartIdleTimer();
    }
    // The status turns to Receiving only once some body is held.
    if (!mResponseBody.isEmpty())
        setStatus(ZBHTTPStatusReceiving);
}

void ZBHTTPRequest::keepResponseBytes(const char *bytes, qsizetype count)
{
    // Once the body has been cut, every later byte is dropped, so the log line below appears once
    // per attempt.
    if (mResponseBodyCut)
        return;
    // The max with 0 keeps room from going negative. Example: with a limit of 10, a body of 8 and
    // a count of 5, room is 2; those 2 bytes are appended, the body is trimmed to a whole UTF-8
    // character and the cut is logged.
    const qsizetype room = std::max<qsizetype>(kResponseBodyLimit - mResponseBody.size(), 0);
    if (count <= room) {
        mResponseBody.append(bytes, count);
        return;
    }
    mResponseBody.append(bytes, room);
    mResponseBody.truncate(lengthOfCompleteUTF8(mResponseBody.constData(), mResponseBody.size()));
    mResponseBodyCut = true;
    ZBLog(QStringLiteral("HTTP reply body longer than %1 bytes, the rest is discarded -- URL: %2")
              .arg(QString::number(kResponseBodyLimit), _url.toString(QUrl::RemovePassword | QUrl::FullyEncoded)));
}

void ZBHTTPRequest::restartIdleTimer()
{
    // start() on a running timer begins the full interval again; without a timer this does
    // nothing.
    if (_timeoutTimer)
        _timeoutTimer->start();
}

void ZBHTTPRequest::handleStreamEventErrorOccurred()
{
    if (timedOut())
        return;
    // The failure, the detail and the stream's own time-out flag are read before anything else,
    // because didFinishReading releases the stream and leaves _httpResponseStream null.
    const ZBStreamFailure failure = _httpResponseStream->error();
    const QString detail = _httpResponseStream->errorDetail();
    const QPointer<ZBHTTPRequest> alive(this);
    if (_httpResponseStream->timedOut()) {
        // Too slow for the speed floor: the same end as the idle time-out.
        downloadTimedOut();
    } else {
        _errorDomain = failure.domain;
        _errorCode = failure.code;
        didFinishReading(true);
        // The status is set after the target's callback has run, and only when the request still
        // exists and was not canceled.
        if (alive && !canceled())
            setStatus(ZBHTTPStatusFailed);
    }
    if (!alive)
        return;
    // The URL goes to the log without its password; the detail says in the
    // transport's own words what the sentence can only sum up.
    ZBLog(QStringLiteral("HTTP download error -- %1 -- URL: %2 code: %3 -- %4")
              .arg(errorString(), _url.toString(QUrl::RemovePassword | QUrl::FullyEncoded),
                  QString::number(errorCode()), detail));
}

void ZBHTTPRequest::handleStreamEventEndEncountered()
{
    if (timedOut())
        return;
    // A clean end passes error false to didFinishReading, which is what allows the 401, 407 and
    // 408 retries.
    if (!canceled())
        setStatus(ZBHTTPStatusFinished);
    didFinishReading(false);
}

// Keeps _request, including any authentication added to it, clears the previous attempt's response
// state and builds a fresh stream from the message. mRequestErrorDidOccur and _flTimedOut are not
// reset here.
void ZBHTTPRequest::restartDownload()
{
    turnOffTimeoutTimer();
    _response.reset();
    mResponseBody = QByteArray("");
    mResponseBodyCut = false;
    _flFinishedReading = false;
    _flReadError = false;
    createStream();
    beginReadingStream();
    ++mRetriedRequestCount;
}

void ZBHTTPRequest::cancelDownload()
{
    // The status is set first so that didFinishReading sees the cancel and skips header parsing
    // and retries before calling the target. The following cleanup is a no-op when the stream was
    // already released.
    setStatus(ZBHTTPStatusCanceled);
    didFinishReading(false);
    cleanupAfterReadComplete();
}

// Returning false past the limit lets didFinishReading finish with the 401 or 407 as the final
// answer. Within the limit this always returns true: either the delegate took the request and will
// call continueWithAuthenticationInfo later, or the request continues at once with what it has,
// empty credentials included.
bool ZBHTTPRequest::redownloadWithAuthentication(bool forProxy, bool forHTTPAuth)
{
    if (mRetriedRequestCount > kRetriedRequestLimit)
        return false;
    // What the request holds is offered once; later rounds start empty.
    QString userName = QStringLiteral("");
    QString password = QStringLiteral("");
    if (mRetriedRequestCount == 0) {
        userName = forProxy ? _proxyUsername : _usernameForBasicHTTPAuth;
        password = forProxy ? _proxyPassword : _passwordForBasicHTTPAuth;
    }
    mPasswordRequestInfo = ZBPasswordRequestInfo::passwordRequestInfo();
    mPasswordRequestInfo->setForProxy(forProxy);
    mPasswordRequestInfo->setForBasicHTTPAuth(forHTTPAuth);
    mPasswordRequestInfo->setUserName(userName);
    mPasswordRequestInfo->setPassword(password);

    const bool lacksCredentials = ZBInspection::zbStringIsEmpty(userName) || ZBInspection::zbStringIsEmpty(password);
    if (lacksCredentials
        && ZBPerformOperationIfOffered(
            authenticationDelegate(), "usernameAndPasswordNeededCallback", this, mPasswordRequestInfo.get()))
        return true;
    continueWithAuthenticationInfo(mPasswordRequestInfo.get());
    return true;
}

// The entry point for a delegate that has collected credentials; a null info is ignored. Null
// strings become empty ones. Proxy credentials are stored on the request, while origin credentials
// go only into the message through answerChallenge.
void ZBHTTPRequest::continueWithAuthenticationInfo(ZBPasswordRequestInfo *info)
{
    if (!info)
        return;
    if (info->userCanceled()) {
        abandonAuthentication();
        return;
    }
    const QString userName = info->userName().isNull() ? QStringLiteral("") : info->userName();
    const QString password = info->password().isNull() ? QStringLiteral("") : info->password();
    const bool forProxy = info->isForProxy();
    if (forProxy) {
        setProxyUsername(userName);
        setProxyPassword(password);
    }
    // Without a cached response there is no challenge to read, so the download restarts without
    // adding any credentials.
    if (!_response) {
        restartDownload();
        return;
    }
    if (answerChallenge(userName, password, forProxy))
        restartDownload();
    else
        abandonAuthentication();
}

bool ZBHTTPRequest::answerChallenge(const QString &userName, const QString &password, bool forProxy)
{
    // Basic (RFC 7617) is the one scheme answered; a challenge offering only
    // others cannot be met.
    const QByteArray field = forProxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    // Example: "Digest realm=x, Basic realm=y" splits at the comma, and " Basic realm=y", trimmed
    // and lowercased, starts with "basic", so Basic is offered. Every comma-separated piece is
    // tested, parameters included.
    const QByteArray challenges = _response->headerField(field).value_or(QByteArray());
    bool offersBasic = false;
    for (const QByteArray &challenge : challenges.split(','))
        offersBasic = offersBasic || challenge.trimmed().toLower().startsWith("basic");
    if (!_request || !offersBasic)
        return false;
    _request->addBasicAuthentication(userName, password, forProxy);
    return true;
}

void ZBHTTPRequest::abandonAuthentication()
{
    // mRequestErrorDidOccur makes succeeded() false. Unlike didFinishReading, this path posts no
    // reply-received notification.
    mRequestErrorDidOccur = true;
    // The target hears of this send now, so no later completion (a cancel) may
    // call it a second time.
    _flFinishedReading = true;
    callTarget();
}

void ZBHTTPRequest::saveProxyNameAndPasswordToKeychain()
{
    // Saved for the space the proxy step looks up for this URL, so that a later
    // launch finds it again.
    const std::optional<QNetworkProxy> proxy = systemProxyForURL(_url);
    if (!proxy)
        return;
    const ZBCredentialStorage::ProtectionSpace space { proxy->hostName(), proxy->port(),
        _url.scheme() == QLatin1String("https") ? ZBCredentialStorage::SpaceType::HTTPSProxy
                                                : ZBCredentialStorage::SpaceType::HTTPProxy };
    // Stored permanently under the same host, port and type that addProxyInfoToStreamForURL looks
    // up.
    ZBCredentialStorage::sharedCredentialStorage()->setDefaultCredential(
        { _proxyUsername, _proxyPassword, ZBCredentialStorage::Persistence::Permanent }, space);
}
