#pragma once

#include "ZBHTTPMessage.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class QNetworkProxy;
class QTimer;
class ZBHTTPReadStream;
class ZBPasswordRequestInfo;

// Transfer states of a request; no state has the value 1, and 7 is final.
enum ZBHTTPStatus : qint32 {
    ZBHTTPStatusNotStarted = 0,
    ZBHTTPStatusSending = 2,
    ZBHTTPStatusReceiving = 3,
    ZBHTTPStatusFinished = 4,
    ZBHTTPStatusFailed = 5,
    ZBHTTPStatusTimedOut = 6,
    ZBHTTPStatusCanceled = 7,
};

// Posted by every request, with the request as the sender.
inline const QString kZBHTTPRequestSentNotification = QStringLiteral("kZBHTTPRequestSentNotification");
inline const QString kZBHTTPReplyReceivedNotification = QStringLiteral("kZBHTTPReplyReceivedNotification");

// One asynchronous HTTP transfer: what to send (URL, method, headers, body,
// credentials, time-out, redirect and cookie policy, User-Agent), what came back
// (status code, header fields, body) and why it failed. When the transfer has
// ended the request hands itself to a named slot of its callback target and
// emits completed(). Target and authentication delegate are only referred to;
// one that has gone away is never called. A receiver that drops the request
// from its callback uses deleteLater(), as with any QObject that is still on
// the call stack.
class ZBHTTPRequest : public QObject
{
    Q_OBJECT
public:
    using HeaderMap = QMap<QString, QString>;

    // Codes of local failures, recorded in errorCode() with requestErrorDidOccur().
    enum RequestError : qint64 {
        RequestErrorCreatingRequest = 0,
        RequestErrorCreatingStream = 1,
        RequestErrorOpeningStream = 2,
        RequestErrorNoHost = 3,
    };

    explicit ZBHTTPRequest(const QUrl &url = QUrl(), QObject *target = nullptr, QObject *parent = nullptr);
    ~ZBHTTPRequest() override;

    static std::unique_ptr<ZBHTTPRequest> requestWithURL(const QUrl &url);
    // Null, after a log line, when the text makes no URL.
    static std::unique_ptr<ZBHTTPRequest> requestWithURLString(const QString &text);

    // For a client that lets go of a request before it has completed: no
    // callback follows.
    void cleanUpForClientRelease();

    // URL and credentials. A user or password part of a new URL becomes the
    // Basic credential; a missing part leaves the stored one alone.
    const QUrl &url() const { return _url; }
    void setURL(const QUrl &url);
    const QString &usernameForBasicHTTPAuth() const { return _usernameForBasicHTTPAuth; }
    void setUsernameForBasicHTTPAuth(const QString &username) { _usernameForBasicHTTPAuth = username; }
    const QString &passwordForBasicHTTPAuth() const { return _passwordForBasicHTTPAuth; }
    void setPasswordForBasicHTTPAuth(const QString &password) { _passwordForBasicHTTPAuth = password; }
    const QString &proxyUsername() const { return _proxyUsername; }
    void setProxyUsername(const QString &username) { _proxyUsername = username; }
    const QString &proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password) { _proxyPassword = password; }
    QMap<QString, QString> keyValueDictionaryFromRequestParameters() const;

    // Target, callback and context. The callback is the name of a slot or
    // Q_INVOKABLE of the target taking the request, "downloadCallback" unless set.
    QObject *target() const { return mTarget.data(); }
    void setTarget(QObject *target) { mTarget = target; }
    const QByteArray &callback() const { return mCallbackSelector; }
    void setCallback(const QByteArray &slotName) { mCallbackSelector = slotName; }
    QObject *authenticationDelegate() const;
    void setAuthenticationDelegate(QObject *delegate) { mAuthenticationDelegate = delegate; }
    const QVariant &clientContext() const { return mClientContext; }
    void setClientContext(const QVariant &context) { mClientContext = context; }

    // Transfer settings. The idle time-out counts from the last byte received
    // or sent.
    double timeoutAfterSeconds() const { return mTimeoutAfterSeconds; }
    void setTimeoutAfterSeconds(double seconds) { mTimeoutAfterSeconds = seconds; }
    // A transfer slower than the floor, both directions together, for a whole
    // window ends as timed out: a server that drips its answer cannot hold the
    // request for ever, while an upload on a slow line still goes through.
    static constexpr qint64 kSpeedFloorBytesPerSecond = 1024;
    static constexpr qint64 kSpeedFloorWindowSeconds = 60;
    // 0 bytes per second turns the floor off.
    void setSpeedFloor(qint64 bytesPerSecond, qint64 windowSeconds);
    bool followsRedirects() const { return mFollowsRedirects; }
    void setFollowsRedirects(bool follows) { mFollowsRedirects = follows; }
    bool usesSharedCookieStorage() const { return mUsesSharedCookieStorage; }
    void setUsesSharedCookieStorage(bool uses) { mUsesSharedCookieStorage = uses; }
    const QString &userAgent() const { return _userAgent; }
    void setUserAgent(const QString &userAgent) { _userAgent = userAgent; }
    static QString defaultUserAgent();
    static void setDefaultUserAgent(const QString &userAgent);
    const QString &httpMethod() const { return _httpMethod; }
    void setHTTPMethod(const QString &method) { _httpMethod = method; }
    // A null array is no post data.
    const QByteArray &postData() const { return mPostData; }
    void setPostData(const QByteArray &data) { mPostData = data; }
    void setPostDataFromString(const QString &text) { setPostData(text.toUtf8()); }

    // The caller's request headers; names match exactly, case included. A null
    // value or name changes nothing.
    void setRequestHeaderValue(const QString &value, const QString &name);
    void addRequestHeaders(const HeaderMap &headers);
    HeaderMap requestHeaders() const { return mRequestHeaders; }
    QString stringForRequestHeaderName(const QString &name) const { return mRequestHeaders.value(name); }
    void setContentType(const QString &contentType);

    // The request message, built anew by each send and kept across restarts;
    // building it alone sends nothing.
    virtual void createRequest();
    const std::optional<ZBHTTPMessage> &requestMessage() const { return _request; }

    // The response. Of a longer body only this much is kept; the rest is read
    // and dropped as it arrives, and the status code still decides.
    static constexpr qsizetype kResponseBodyLimit = 1024 * 1024;
    const QByteArray &responseBody() const { return mResponseBody; }
    QByteArray responseData() const { return mResponseBody; }
    // Absent when the body is not valid UTF-8.
    std::optional<QString> responseAsString() const;
    QMap<QString, QString> responseAsDictionaryFromURLEncodedParameters() const;
    qint64 responseStatusCode() const { return mResponseStatusCode; }
    // The response header, taken from the transfer on first use.
    std::optional<ZBHTTPMessage> responseMessage();
    std::optional<HeaderMap> responseHeaders();
    // Null after a stream error or a time-out, and before a header was taken.
    QString stringForResponseHeaderNamed(const QString &name) const;

    // State and outcome.
    qint32 status() const { return _status; }
    bool canceled() const { return _status == ZBHTTPStatusCanceled; }
    bool timedOut() const { return _flTimedOut; }
    qint64 retriedRequestCount() const { return mRetriedRequestCount; }
    bool requestErrorDidOccur() const { return mRequestErrorDidOccur; }
    qint64 errorDomain() const { return _errorDomain; }
    qint64 errorCode() const { return _errorCode; }
    // True after a completed transfer, whatever its status code.
    virtual bool succeeded() const;
    QString description();

    // Readable failures.
    QString errorString() const;
    // The sentence for a stream error of that domain and code.
    static QString streamErrorString(qint64 domain, qint64 code);
    static QString requestErrorStringForCode(qint64 code);
    static QString httpDomainErrorStringForCode(qint64 code);
    static QString sslDomainErrorStringForCode(qint64 code);
    static QString posixDomainErrorStringForCode(qint64 code);
    static QString netDBDomainErrorStringForCode(qint64 code);

    // Sending. These three may be called from any thread: they record target,
    // callback and context there, move the request to the main thread (it must
    // have no parent then) and queue the rest there without waiting. The target
    // is called exactly once per send, on the main thread.
    void sendRequest(QObject *target, const QByteArray &callback, const QVariant &clientContext);
    void sendRequest(QObject *target, const QByteArray &callback);
    // Main thread only: completed() is all a caller hears.
    void sendRequest();
    void cancelDownload();

    // Restarts after 401, 407 and 408 are made while retriedRequestCount() is at
    // most this; the answer that finds the count above it is final.
    static constexpr qint64 kRetriedRequestLimit = 3;
    // Continues a retry that answers a 401 or 407 with the record's credentials,
    // or abandons it when the user declined. The authentication delegate calls
    // it on the main thread with the record it was handed by its slot
    // usernameAndPasswordNeededCallback(ZBHTTPRequest*, ZBPasswordRequestInfo*).
    void continueWithAuthenticationInfo(ZBPasswordRequestInfo *info);
    // Keeps the proxy credentials for the proxy this request's URL goes through,
    // across launches, in the Secret Service.
    void saveProxyNameAndPasswordToKeychain();

Q_SIGNALS:
    // Once per send, right after the callback target was called, whatever ended
    // the transfer: an answer, an error, a time-out, a cancel or abandoned
    // authentication.
    void completed(ZBHTTPRequest *request);

protected:
    // Hands the request to the target's callback, then emits completed().
    virtual void callTarget();

private Q_SLOTS:
    void downloadTimedOut();
    void handleStreamEventHasBytesAvailable();
    void handleStreamEventErrorOccurred();
    void handleStreamEventEndEncountered();

private:
    bool preflightURL() const;
    void setHostRequestHeader();
    void setOneRequestHeader(const QString &name, const QString &value);
    void addBasicAuthenticationToHeader();
    void setProxyAuthenticationInHeader();

    void setResponseStatusCode(qint64 statusCode) { mResponseStatusCode = statusCode; }
    // Takes the status code and stores the cookies received.
    void parseResponseHeaders();
    void inflateGzipResponseBody();
    std::optional<ZBHTTPMessage> copyResponseHeaderFromStream() const;

    void setStatus(qint32 status);
    void handleRequestError(qint64 code);

    void mainThreadDownload();
    void createStream();
    void addProxyInfoToStreamForURL(const QUrl &url);
    // The first proxy the system settings name for the URL; none for a direct connection.
    static std::optional<QNetworkProxy> systemProxyForURL(const QUrl &url);
    void beginReadingStream();
    void keepResponseBytes(const char *bytes, qsizetype count);
    void restartIdleTimer();
    // Sends the same message again on a new stream; counts the restart.
    void restartDownload();

    // The one completion of a transfer, whatever ended it.
    void didFinishReading(bool error);
    void turnOffTimeoutTimer();
    void cleanupAfterReadComplete();
    // Starts a retry that answers a 401 or 407; false once the limit is reached.
    bool redownloadWithAuthentication(bool forProxy, bool forHTTPAuth);
    bool answerChallenge(const QString &userName, const QString &password, bool forProxy);
    void abandonAuthentication();
    QString streamDescription() const;

    QUrl _url;
    QString _usernameForBasicHTTPAuth;
    QString _passwordForBasicHTTPAuth;
    QString _proxyUsername;
    QString _proxyPassword;
    QPointer<QObject> mTarget;
    QByteArray mCallbackSelector;
    QPointer<QObject> mAuthenticationDelegate;
    double mTimeoutAfterSeconds = 90.0;
    qint64 mSpeedFloorBytesPerSecond = kSpeedFloorBytesPerSecond;
    qint64 mSpeedFloorWindowSeconds = kSpeedFloorWindowSeconds;
    HeaderMap mRequestHeaders;
    std::optional<ZBHTTPMessage> _request;
    std::optional<ZBHTTPMessage> _response;
    ZBHTTPReadStream *_httpResponseStream = nullptr;
    QString _httpMethod;
    bool _flFinishedReading = false;
    bool _flReadError = false;
    bool _flTimedOut = false;
    bool mFollowsRedirects = true;
    qint32 _status = ZBHTTPStatusNotStarted;
    bool mRequestErrorDidOccur = false;
    qint64 mResponseStatusCode = -1;
    qint64 _errorDomain = 0;
    qint64 _errorCode = 0;
    qint64 mRetriedRequestCount = 0;
    QByteArray mPostData;
    QByteArray mResponseBody;
    // The body reached its limit in this attempt; later bytes are dropped.
    bool mResponseBodyCut = false;
    std::unique_ptr<QTimer> _timeoutTimer;
    QVariant mClientContext;
    QString _userAgent;
    bool mUsesSharedCookieStorage = true;
    // The record handed to the authentication delegate, until it answers.
    std::unique_ptr<ZBPasswordRequestInfo> mPasswordRequestInfo;
};
