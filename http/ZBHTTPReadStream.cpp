#include "ZBHTTPReadStream.h"

#include "ZBCurlErrorMapping.h"
#include "ZBCurlMulti.h"

#include <QPointer>
#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// A client reads 8 KiB per event-loop turn; a faster server is paused once this
// much waits unread, so that a slow reader never makes memory grow without bound.
constexpr qsizetype kMaxBufferedBytes = 256 * 1024;
// ... and resumed once the reader has caught up to here.
constexpr qsizetype kResumeBelowBytes = 64 * 1024;
// Redirections followed before the transfer fails as a redirection loop.
constexpr long kMaxRedirections = 20;
// Far beyond any real answer's header (a few dozen lines, a few KiB), and below
// curl's own limits, so that a hostile header fails with its cause named.
constexpr qsizetype kMaxHeaderLines = 1000;
constexpr qsizetype kMaxHeaderBytes = 256 * 1024;
const QString kTooManyHeaderLines = QStringLiteral("too many header lines");
const QString kHeaderTooLarge = QStringLiteral("reply header too large");

// Fields curl adds on its own unless the message names them. Each is switched
// off ("Name:" tells curl to leave it out) when our message does not carry it.
const QByteArray kCurlDefaultFields[] = {
    QByteArrayLiteral("Accept"), // curl sends "Accept: */*"
    QByteArrayLiteral("Expect"), // curl asks for "100-continue" before larger bodies
    QByteArrayLiteral("Content-Type"), // curl labels a POST body as a form
};

bool isProxyField(const QByteArray &name)
{
    return name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0;
}

bool appendHeader(ZBCurlHeaderList &list, const QByteArray &line)
{
    curl_slist *extended = curl_slist_append(list.get(), line.constData());
    if (!extended)
        return false;
    (void)list.release();
    list.reset(extended);
    return true;
}

QByteArray proxyURL(const QNetworkProxy &proxy)
{
    // socks5h: the proxy resolves the server's name, as a SOCKS proxy does for a
    // client that may not see the server's name service.
    const QByteArray scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5h://" : "http://";
    QByteArray host = proxy.hostName().toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    return scheme + host + ':' + QByteArray::number(proxy.port());
}

} // namespace

ZBHTTPReadStream::ZBHTTPReadStream(const ZBHTTPMessage &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
{ }

ZBHTTPReadStream::~ZBHTTPReadStream()
{
    detach();
    // The easy handle refers to the header lists, so it goes first.
    m_easy.reset();
}

void ZBHTTPReadStream::setRequestMessage(const ZBHTTPMessage &request)
{
    if (!m_easy)
        m_request = request;
}

void ZBHTTPReadStream::setSpeedFloor(qint64 bytesPerSecond, qint64 windowSeconds)
{
    m_speedFloorBytesPerSecond = long(std::max<qint64>(bytesPerSecond, 0));
    m_speedFloorWindowSeconds = long(std::max<qint64>(windowSeconds, 0));
}

bool ZBHTTPReadStream::open()
{
    if (m_easy)
        return false;
    m_easy.reset(curl_easy_init());
    if (!m_easy || !configure(m_easy.get()))
        return false;
    m_multi = &ZBCurlMulti::shared();
    if (!m_multi->add(m_easy.get(), this))
        return false;
    m_attached = true;
    m_open = true;
    return true;
}

bool ZBHTTPReadStream::configure(CURL *easy)
{
    // Credentials travel only in the message's own Authorization field; a user
    // part left in the URL would make curl add one of its own.
    m_urlBytes = m_request.url().toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    const long version = m_request.version() == ZBHTTPMessage::http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;

    bool ok = true;
    const auto set
        = [&ok, easy](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, m_urlBytes.constData());
    // The address comes from settings: nothing but HTTP(S) may be reached through
    // it, nor through a redirection (no file:, no smtp: ...).
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The process has threads of its own; curl must not time out name look-ups with signals.
    set(CURLOPT_NOSIGNAL, 1L);
    // The request line carries the message's version, not curl's preference.
    set(CURLOPT_HTTP_VERSION, version);
    // The body reaches the client as the server encoded it; gzip is undone by the request.
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Redirections are followed only when the client asks for it.
    set(CURLOPT_FOLLOWLOCATION, m_followsRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirections);
    // A redirected POST goes out again as it was, so our Content-Length always
    // describes the body that follows it.
    set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    // Server certificates and names are checked (curl's defaults, stated).
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's answer to CONNECT belongs to the tunnel, not to the server's answer.
    // The answer to a proxy's CONNECT reaches the header callback too, so that a
    // proxy refusing the tunnel can be seen with its challenge.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
    set(CURLOPT_WRITEFUNCTION, &ZBHTTPReadStream::writeCallback);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &ZBHTTPReadStream::headerCallback);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_ERRORBUFFER, m_curlErrorText);
    // curl measures the speed of both directions together, so a drip in either
    // one cannot hold the transfer open for ever, while a slow but moving upload
    // goes on; the progress also tells the client that its body is moving.
    set(CURLOPT_LOW_SPEED_LIMIT, m_speedFloorBytesPerSecond);
    set(CURLOPT_LOW_SPEED_TIME, m_speedFloorBytesPerSecond > 0 ? m_speedFloorWindowSeconds : 0L);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &ZBHTTPReadStream::progressCallback);
    set(CURLOPT_XFERINFODATA, this);
    return ok && configureMethodAndBody(easy) && configureHeaders(easy) && configureProxy(easy);
}

bool ZBHTTPReadStream::configureMethodAndBody(CURL *easy)
{
    const QByteArray &method = m_request.method();
    const QByteArray &body = m_request.body();
    bool ok = true;
    const auto set
        = [&ok, easy](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    if (method == "HEAD") {
        // An answer to HEAD has no body; curl must not wait for one.
        set(CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && body.isEmpty()) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        // The body is sent from our own buffer, which m_request keeps alive for
        // the whole transfer: no copy, however large it is.
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, body.constData());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (method != "POST")
            set(CURLOPT_CUSTOMREQUEST, method.constData());
    }
    return ok;
}

bool ZBHTTPReadStream::configureHeaders(CURL *easy)
{
    for (const ZBHTTPMessage::HeaderField &field : m_request.headerFields()) {
        // "Name;" is curl's way to send a field with an empty value.
        const QByteArray line = field.second.isEmpty() ? field.first + ';' : field.first + ": " + field.second;
        if (!appendHeader(isProxyField(field.first) ? m_proxyHeaders : m_headers, line))
            return false;
    }
    for (const QByteArray &name : kCurlDefaultFields) {
        if (!m_request.headerField(name) && !appendHeader(m_headers, name + ':'))
            return false;
    }
    // curl adds this obsolete field (RFC 9112 appendix C.2.2) to requests sent through a proxy.
    if (!appendHeader(m_proxyHeaders, "Proxy-Connection:"))
        return false;
    // Our fields go to the server only, the proxy credentials to the proxy only:
    // a tunnelled request never shows the origin server the proxy's password.
    return curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers.get()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_PROXYHEADER, m_proxyHeaders.get()) == CURLE_OK;
}

bool ZBHTTPReadStream::configureProxy(CURL *easy)
{
    // The proxy given is the only one: no_proxy from the environment must not
    // override it, and without one the empty proxy keeps curl from reading http_proxy.
    if (curl_easy_setopt(easy, CURLOPT_NOPROXY, "") != CURLE_OK)
        return false;
    const QNetworkProxy::ProxyType type = m_proxy.type();
    const bool viaHTTP = type == QNetworkProxy::HttpProxy || type == QNetworkProxy::HttpCachingProxy;
    if (!viaHTTP && type != QNetworkProxy::Socks5Proxy)
        return curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;

    const QByteArray url = proxyURL(m_proxy);
    bool ok = curl_easy_setopt(easy, CURLOPT_PROXY, url.constData()) == CURLE_OK;
    if (!m_proxy.user().isEmpty()) {
        const QByteArray user = m_proxy.user().toUtf8();
        const QByteArray password = m_proxy.password().toUtf8();
        ok = ok && curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.constData()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.constData()) == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)) == CURLE_OK;
    }
    return ok;
}

size_t ZBHTTPReadStream::writeCallback(char *data, size_t size, size_t count, void *self)
{
    return static_cast<ZBHTTPReadStream *>(self)->receiveBody(data, size * count);
}

size_t ZBHTTPReadStream::headerCallback(char *data, size_t size, size_t count, void *self)
{
    // Anything but the length given makes curl end the transfer.
    const bool keep
        = static_cast<ZBHTTPReadStream *>(self)->receiveHeaderLine(QByteArray(data, qsizetype(size * count)));
    return keep ? size * count : 0;
}

int ZBHTTPReadStream::progressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    static_cast<ZBHTTPReadStream *>(self)->noteBodyBytesSent(uploaded);
    return 0;
}

void ZBHTTPReadStream::noteBodyBytesSent(curl_off_t uploaded)
{
    if (uploaded <= m_bodyBytesSent)
        return;
    m_bodyBytesSent = uploaded;
    if (m_bodyBytesSentPending)
        return;
    m_bodyBytesSentPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bodyBytesSentPending = false;
            if (m_open)
                Q_EMIT bodyBytesSent();
        },
        Qt::QueuedConnection);
}

size_t ZBHTTPReadStream::receiveBody(const char *data, size_t length)
{
    if (bufferedBytes() >= kMaxBufferedBytes) {
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (m_readOffset > 0 && m_readOffset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_readOffset);
        m_readOffset = 0;
    }
    m_buffer.append(data, qsizetype(length));
    scheduleEvent();
    return length;
}

bool ZBHTTPReadStream::receiveHeaderLine(const QByteArray &line)
{
    m_headerBlock += line;
    ++m_headerLineCount;
    if (m_headerLineCount > kMaxHeaderLines)
        m_headerFault = kTooManyHeaderLines;
    else if (m_headerBlock.size() > kMaxHeaderBytes)
        m_headerFault = kHeaderTooLarge;
    if (!m_headerFault.isEmpty())
        return false;
    if (line != "\r\n" && line != "\n")
        return true;
    // Every answer's header ends with an empty line. Interim 1xx answers and the
    // trailer of a chunked body (no status line) do not replace the answer's header.
    std::optional<ZBHTTPMessage> header = ZBHTTPMessage::responseHeader(m_headerBlock);
    m_headerBlock.clear();
    m_headerLineCount = 0;
    if (!header || header->statusCode() < 200)
        return true;
    // curl records the status of the server's answers only; a header whose status
    // it has not recorded is a proxy's answer to CONNECT.
    long serverStatus = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &serverStatus);
    if (serverStatus == header->statusCode())
        m_responseHeader = std::move(header);
    else
        m_tunnelAnswer = std::move(header);
    return true;
}

qsizetype ZBHTTPReadStream::read(char *buffer, qsizetype maxSize)
{
    const qsizetype count = std::min({ maxSize, kMaxReadSize, bufferedBytes() });
    if (count <= 0)
        return 0;
    std::memcpy(buffer, m_buffer.constData() + m_readOffset, size_t(count));
    m_readOffset += count;
    if (m_readOffset == m_buffer.size()) {
        m_buffer.resize(0);
        m_readOffset = 0;
    }
    m_readDuringEvent = true;
    if (m_paused && m_attached && bufferedBytes() < kResumeBelowBytes) {
        m_paused = false;
        curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
    }
    return count;
}

void ZBHTTPReadStream::close()
{
    m_open = false;
    detach();
}

void ZBHTTPReadStream::detach()
{
    if (m_attached && m_multi)
        m_multi->remove(m_easy.get());
    m_attached = false;
}

void ZBHTTPReadStream::curlTransferDone(CURLcode result)
{
    m_attached = false;
    m_finished = true;
    if (result != CURLE_OK) {
        if (tunnelWasRefused()) {
            // A proxy that refuses the tunnel (407 asking for credentials) has
            // answered; the client sees its answer as it would for plain HTTP.
            m_responseHeader = m_tunnelAnswer;
        } else {
            recordFailure(result);
        }
    }
    scheduleEvent();
}

void ZBHTTPReadStream::recordFailure(CURLcode result)
{
    // curl refuses a single header line over its own limit as if memory had run out.
    if (m_headerFault.isEmpty() && result == CURLE_OUT_OF_MEMORY && !m_headerBlock.isEmpty())
        m_headerFault = kHeaderTooLarge;
    if (!m_headerFault.isEmpty()) {
        // An answer whose header cannot be taken is one that cannot be parsed.
        m_error = { ZBStreamError::DomainHTTP, ZBStreamError::HTTPParseFailure };
        m_errorDetail = m_headerFault;
        return;
    }
    ZBCurlFailureDetails details;
    curl_easy_getinfo(m_easy.get(), CURLINFO_OS_ERRNO, &details.osErrno);
    curl_easy_getinfo(m_easy.get(), CURLINFO_SSL_VERIFYRESULT, &details.sslVerifyResult);
    curl_easy_getinfo(m_easy.get(), CURLINFO_PROXY_ERROR, &details.proxyError);
    char *peerAddress = nullptr;
    curl_easy_getinfo(m_easy.get(), CURLINFO_PRIMARY_IP, &peerAddress);
    details.reachedServer = peerAddress && *peerAddress;
    m_error = zbStreamFailureFromCurl(result, details);
    m_timedOut = result == CURLE_OPERATION_TIMEDOUT;
    m_errorDetail = QString::fromUtf8(*m_curlErrorText ? m_curlErrorText : curl_easy_strerror(result));
}

bool ZBHTTPReadStream::tunnelWasRefused() const
{
    long connectStatus = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    return connectStatus >= 300 && m_tunnelAnswer && m_tunnelAnswer->statusCode() == connectStatus;
}

void ZBHTTPReadStream::scheduleEvent()
{
    if (m_eventPending)
        return;
    m_eventPending = true;
    // Events reach the client from the event loop, never from inside curl, and
    // one per turn, so a client may close or drop the stream in any handler.
    QMetaObject::invokeMethod(this, &ZBHTTPReadStream::deliverEvent, Qt::QueuedConnection);
}

void ZBHTTPReadStream::deliverEvent()
{
    m_eventPending = false;
    if (!m_open)
        return;
    const QPointer<ZBHTTPReadStream> alive(this);
    if (bufferedBytes() > 0) {
        m_readDuringEvent = false;
        Q_EMIT hasBytesAvailable();
        if (alive && m_open && m_readDuringEvent && (bufferedBytes() > 0 || m_finished))
            scheduleEvent();
        return;
    }
    if (m_finished && !m_finalEventDelivered) {
        m_finalEventDelivered = true;
        if (m_error.domain != 0)
            Q_EMIT errorOccurred();
        else
            Q_EMIT endEncountered();
    }
}

QString ZBHTTPReadStream::description() const
{
    return QStringLiteral("<ZBHTTPReadStream %1 %2 %3>")
        .arg(QString::number(quintptr(this), 16), QString::fromUtf8(m_request.method()),
            m_request.url().toString(QUrl::RemoveUserInfo));
}
