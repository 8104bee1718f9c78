#pragma once

#include "ZBCurlErrorMapping.h"
#include "ZBCurlHandles.h"
#include "ZBCurlTransfer.h"
#include "ZBHTTPMessage.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>

#include <optional>

// One HTTP transfer over libcurl, seen as a read stream: it sends our request
// message exactly as built, and reports what happens through three events on the
// main thread, one per event-loop turn: bytes available, error, end. The answer's
// body is read from it in pieces; its final header is a ZBHTTPMessage.
class ZBCurlMulti;

class ZBHTTPReadStream : public QObject, private ZBCurlTransfer
{
    Q_OBJECT
public:
    // The most a client reads in one has-bytes-available event.
    static constexpr qsizetype kMaxReadSize = 8192;

    explicit ZBHTTPReadStream(const ZBHTTPMessage &request, QObject *parent = nullptr);
    ~ZBHTTPReadStream() override;

    // Until the stream is opened the message may still change (the proxy step adds
    // its credentials after the stream was made); what is on hand at open() is sent.
    void setRequestMessage(const ZBHTTPMessage &request);
    void setFollowsRedirects(bool follows) { m_followsRedirects = follows; }
    // The only proxy used; QNetworkProxy::NoProxy (the default) connects directly,
    // whatever the environment says.
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    // A transfer moving fewer bytes per second than this, sent and received
    // together, for a whole window fails as timed out. 0 turns the floor off.
    void setSpeedFloor(qint64 bytesPerSecond, qint64 windowSeconds);

    // Starts the transfer; false when it cannot be started. A stream opens once.
    bool open();
    // Copies at most min(maxSize, kMaxReadSize) received body bytes; 0 when none wait.
    qsizetype read(char *buffer, qsizetype maxSize);
    // Stops the transfer; no event follows.
    void close();

    bool isOpen() const { return m_open; }
    // The final answer's header (interim 1xx answers skipped), once it has arrived.
    const std::optional<ZBHTTPMessage> &responseHeader() const { return m_responseHeader; }
    ZBStreamFailure error() const { return m_error; }
    // The failure was a time-out: the speed floor, or curl's own connect time-out.
    bool timedOut() const { return m_timedOut; }
    // What went wrong in words: the header limit that was hit, else curl's own
    // error text. Empty unless the stream failed.
    const QString &errorDetail() const { return m_errorDetail; }
    QString description() const;

Q_SIGNALS:
    void hasBytesAvailable();
    // More of the request's body has gone out; at most one per event-loop turn.
    void bodyBytesSent();
    void errorOccurred();
    void endEncountered();

private:
    static size_t writeCallback(char *data, size_t size, size_t count, void *self);
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static int progressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    bool configure(CURL *easy);
    bool configureMethodAndBody(CURL *easy);
    bool configureHeaders(CURL *easy);
    bool configureProxy(CURL *easy);
    size_t receiveBody(const char *data, size_t length);
    bool receiveHeaderLine(const QByteArray &line);
    void recordFailure(CURLcode result);
    void noteBodyBytesSent(curl_off_t uploaded);
    void curlTransferDone(CURLcode result) override;
    bool tunnelWasRefused() const;
    void detach();
    void scheduleEvent();
    void deliverEvent();
    qsizetype bufferedBytes() const { return m_buffer.size() - m_readOffset; }

    ZBHTTPMessage m_request;
    bool m_followsRedirects = false;
    QNetworkProxy m_proxy { QNetworkProxy::NoProxy };
    long m_speedFloorBytesPerSecond = 0;
    long m_speedFloorWindowSeconds = 0;

    // The multi handle driving the transfer; gone when the application is.
    QPointer<ZBCurlMulti> m_multi;
    ZBCurlEasyHandle m_easy;
    ZBCurlHeaderList m_headers;
    ZBCurlHeaderList m_proxyHeaders;
    QByteArray m_urlBytes;
    bool m_open = false;
    bool m_attached = false;
    bool m_paused = false;
    bool m_finished = false;
    bool m_finalEventDelivered = false;
    bool m_eventPending = false;
    bool m_readDuringEvent = false;

    QByteArray m_buffer;
    qsizetype m_readOffset = 0;
    QByteArray m_headerBlock;
    qsizetype m_headerLineCount = 0;
    std::optional<ZBHTTPMessage> m_responseHeader;
    std::optional<ZBHTTPMessage> m_tunnelAnswer;
    curl_off_t m_bodyBytesSent = 0;
    bool m_bodyBytesSentPending = false;
    ZBStreamFailure m_error;
    bool m_timedOut = false;
    QString m_errorDetail;
    // Set when the stream itself ended the transfer over the answer's header.
    QString m_headerFault;
    char m_curlErrorText[CURL_ERROR_SIZE] = {};
};
