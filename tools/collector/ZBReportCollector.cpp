/*
 * Serves the crash-report endpoint. It accepts TCP connections as ZBHttpConnection objects up to a
 * limit, and refuses unfit requests before their bodies are read. Pages for GET and HEAD go to a
 * handler on mPageWorkers, and spooled uploads go to a queue run on mReportWorkers. Each upload is
 * read from its multipart body, symbolized when debug folders were given, stored, and answered on
 * the collector's thread through a queued call. Stopping closes the listener, lets each connection
 * finish its request, and ends serve's loop once no connection, waiting upload or upload in work
 * is left.
 */
#include "ZBReportCollector.h"

#include "ZBCollectedReport.h"
#include "ZBCrashLogSymbolicator.h"
#include "ZBDebugFileFinder.h"
#include "ZBHttpConnection.h"
#include "ZBLog.h"
#include "ZBMultipartFormReader.h"
#include "ZBReportStore.h"
#include "ZBRequestHead.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

namespace {

constexpr const char *kTextType = "text/plain; charset=utf-8";
// Connections that arrive at once wait in the kernel until they are taken.
constexpr int kListenBacklog = 1024;
constexpr std::chrono::milliseconds kAcceptRetryInterval(100);
// At most this many reports are read, symbolized and stored at once.
constexpr int kReportsAtOnce = 2;
// Beyond this much body at once, a report waits for the others to be stored.
constexpr qint64 kReportBytesAtOnce = 16 * 1024 * 1024;

constexpr qint64 kMebibyte = 1024 * 1024;

// Whole mebibytes read as "16 MiB" and anything else in bytes, so 1500000 gives "1500000 bytes".
QString sizeText(qint64 bytes)
{
    return bytes % kMebibyte == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMebibyte)
                                  : QStringLiteral("%1 bytes").arg(bytes);
}

ZBWebAnswer textAnswer(int status, const QString &text)
{
    return { status, kTextType, text.toUtf8(), {} };
}

QHostAddress hostAddress(const QString &address)
{
    // A literal address is used as it is; a host name is resolved, blocking, and its first address
    // used. When nothing resolves, the null address makes bind fail.
    const QHostAddress literal(address);
    if (!literal.isNull())
        return literal;
    const QList<QHostAddress> resolved = QHostInfo::fromName(address).addresses();
    return resolved.isEmpty() ? QHostAddress() : resolved.first();
}

} // namespace

ZBReportCollector::ZBReportCollector(const ZBReportStore &store, const std::optional<QStringList> &debugFolders)
    : mStore(store)
    , mDebugFolders(debugFolders)
    , mSpoolFolder(QDir::tempPath())
{
    // Only the report pool is capped here; the page pool keeps its default thread count.
    mReportWorkers.setMaxThreadCount(kReportsAtOnce);
}

ZBReportCollector::~ZBReportCollector()
{
    // Their tasks use this object.
    mReportWorkers.waitForDone();
    mPageWorkers.waitForDone();
}

// Returns the port actually bound, so port 0 gives the one the system chose, or -1 when listening
// fails.
int ZBReportCollector::bind(const QString &address, int port)
{
    mServer = new QTcpServer(this);
    mServer->setListenBacklogSize(kListenBacklog);
    const QHostAddress host = hostAddress(address);
    if (host.isNull() || !mServer->listen(host, quint16(port))) {
        ZBLog(QStringLiteral("Cannot listen on %1 port %2").arg(address).arg(port));
        return -1;
    }
    connect(mServer, &QTcpServer::newConnection, this, &ZBReportCollector::accept);
    // Out of descriptors, the server stops taking connections: one is made
    // free, and the server takes them again a moment later rather than spin.
    connect(mServer, &QTcpServer::acceptError, this, [this] {
        dropConnectionLongestWaiting();
        QTimer::singleShot(kAcceptRetryInterval, mServer, &QTcpServer::resumeAccepting);
    });
    return mServer->serverPort();
}

// Returns false when bind did not succeed. If stopping began before serve, the loop is not
// entered. Page tasks are awaited before returning so that no page handler is still running.
bool ZBReportCollector::serve()
{
    if (!mServer || !mServer->isListening())
        return false;
    QEventLoop loop;
    mLoop = &loop;
    if (!mStopping)
        loop.exec();
    mPageWorkers.waitForDone();
    return true;
}

// The call is queued, so the caller does not wait; beginStopping runs later in the collector's
// event loop.
void ZBReportCollector::stop()
{
    QMetaObject::invokeMethod(this, &ZBReportCollector::beginStopping, Qt::QueuedConnection);
}

void ZBReportCollector::beginStopping()
{
    if (mStopping)
        return;
    mStopping = true;
    if (mServer)
        mServer->close();
    // The list is copied because a connection closed here emits closed, and forget removes it from
    // mConnections at once.
    for (ZBHttpConnection *connection : QList(mConnections))
        connection->finishAfterRequest();
    quitWhenIdle();
}

void ZBReportCollector::quitWhenIdle()
{
    // Reports whose clients left before the answer are stored all the same.
    if (mStopping && mConnections.isEmpty() && mWaitingUploads.empty() && mUploadsInWork == 0 && mLoop)
        mLoop->quit();
}

void ZBReportCollector::accept()
{
    while (mServer->hasPendingConnections()) {
        QTcpSocket *socket = mServer->nextPendingConnection();
        // At the limit, the connection waiting longest for a request makes room. Its close emits
        // closed, and forget removes it at once, so the check below sees the new count.
        if (mConnections.size() >= mLimits.maximumConnections)
            dropConnectionLongestWaiting();
        if (mConnections.size() >= mLimits.maximumConnections) {
            // Every connection has a request under way.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection is parented to the collector and takes the socket as its own child.
        auto *connection = new ZBHttpConnection(socket, this);
        connect(connection, &ZBHttpConnection::closed, this, &ZBReportCollector::forget);
        mConnections.append(connection);
    }
}

void ZBReportCollector::dropConnectionLongestWaiting()
{
    ZBHttpConnection *longest = nullptr;
    for (ZBHttpConnection *connection : std::as_const(mConnections)) {
        // Only connections that are idle or still reading a head are candidates, so uploads,
        // answers under way and lingering connections are never dropped.
        if (connection->isWaitingForRequest() && (!longest || connection->waitingFor() > longest->waitingFor()))
            longest = connection;
    }
    if (longest)
        longest->close();
}

// Called from the connection's own signal, so it is deleted later from the event loop rather than
// here.
void ZBReportCollector::forget(ZBHttpConnection *connection)
{
    mConnections.removeOne(connection);
    connection->deleteLater();
    quitWhenIdle();
}

ZBWebAnswer ZBReportCollector::refusal(int status) const
{
    switch (status) {
    case 400:
        return textAnswer(
            status, QStringLiteral("Not a crash report: the body is not well-formed multipart/form-data."));
    case 404:
        return textAnswer(status, QStringLiteral("Not found: crash reports are posted to /."));
    case 405: {
        ZBWebAnswer answer
            = textAnswer(status, QStringLiteral("Method not allowed: crash reports are posted with POST."));
        // Lists exactly the methods this method lets through.
        answer.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD, POST")));
        return answer;
    }
    case 411:
        return textAnswer(
            status, QStringLiteral("Length required: send the crash report with a Content-Length header."));
    case 413:
        // With a limit of 16 MiB the text reads "the limit is 16 MiB.".
        return textAnswer(
            status, QStringLiteral("Crash report too large: the limit is %1.").arg(sizeText(mLimits.maximumBodyBytes)));
    case 500:
        return textAnswer(status, QStringLiteral("The crash report could not be stored. Please try again later."));
    default:
        return textAnswer(status, QStringLiteral("The request was refused (HTTP status %1).").arg(status));
    }
}

// The checks run in a fixed order: method, then length, then size, then path. A POST to /x without
// a Content-Length therefore gets 411, not 404.
std::optional<ZBWebAnswer> ZBReportCollector::refusalBeforeBody(const ZBRequestHead &head) const
{
    const QByteArray method = head.method();
    if (method == "GET" || method == "HEAD")
        return std::nullopt;
    if (method != "POST")
        return refusal(405);
    // The reporter always sends a Content-Length; a chunked body would have to
    // be read before its size is known.
    if (head.hasTransferEncoding() || !head.contentLength())
        return refusal(411);
    // Spares the client sending an oversized body it announced.
    if (*head.contentLength() > mLimits.maximumBodyBytes)
        return refusal(413);
    if (head.path() != "/")
        return refusal(404);
    return std::nullopt;
}

void ZBReportCollector::answerPage(ZBHttpConnection *connection, const ZBRequestHead &head)
{
    if (!mPageHandler) {
        connection->respond(refusal(404));
        return;
    }
    // The handler runs on a worker with copies of the target and authorization. The QPointer shows
    // whether the connection still exists when the answer comes back.
    mPageWorkers.start([this, client = QPointer(connection), handler = mPageHandler, target = head.target(),
                           authorization = head.header("Authorization")] {
        const ZBWebAnswer answer = handler(target, authorization);
        // The answer goes back to the collector's thread, where the connection lives.
        QMetaObject::invokeMethod(
            this,
            [client, answer] {
                if (client)
                    client->respond(answer);
            },
            Qt::QueuedConnection);
    });
}

void ZBReportCollector::answerUpload(
    ZBHttpConnection *connection, const QByteArray &contentType, std::shared_ptr<QTemporaryFile> body)
{
    // The size is read from the file, and the received time is when the body was complete.
    const qint64 size = body->size();
    mWaitingUploads.push_back(
        { connection, contentType, std::move(body), QDateTime::currentDateTimeUtc(), connection->peer(), size });
    startWaitingUploads();
}

void ZBReportCollector::startWaitingUploads()
{
    // Uploads start first in, first out. One always starts when none is in work, however large it
    // is. Another joins only while both the count and the 16 MiB total allow it. For example, a 20
    // MiB upload runs alone, while with 10 MiB in work a 5 MiB upload starts and an 8 MiB one
    // waits.
    while (!mWaitingUploads.empty()
        && (mUploadsInWork == 0
            || (mUploadsInWork < kReportsAtOnce
                && mUploadBytesInWork + mWaitingUploads.front().size <= kReportBytesAtOnce))) {
        Upload upload = std::move(mWaitingUploads.front());
        mWaitingUploads.pop_front();
        ++mUploadsInWork;
        mUploadBytesInWork += upload.size;
        mReportWorkers.start([this, upload = std::move(upload)]() mutable {
            const ZBWebAnswer answer = receiveReport(*upload.body, upload.contentType, upload.received, upload.peer);
            // The spooled body is gone before the answer says the report is stored.
            upload.body.reset();
            // The upload is copied into the queued call after its body has been released, so the
            // collector's thread only sees the counts and the client.
            QMetaObject::invokeMethod(
                this, [this, upload, answer] { finishUpload(upload, answer); }, Qt::QueuedConnection);
        });
    }
}

void ZBReportCollector::finishUpload(const Upload &upload, const ZBWebAnswer &answer)
{
    --mUploadsInWork;
    mUploadBytesInWork -= upload.size;
    // A client that has already gone gets no answer, but its report has been stored all the same.
    if (upload.client)
        upload.client->respond(answer);
    // Freed capacity starts the next waiting uploads before the collector may quit.
    startWaitingUploads();
    quitWhenIdle();
}

// Runs on a report worker, and reads only members that do not change while it runs.
ZBWebAnswer ZBReportCollector::receiveReport(
    QTemporaryFile &body, const QByteArray &contentType, const QDateTime &received, const QString &peer) const
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return textAnswer(400, QStringLiteral("Not a crash report: expected a multipart/form-data body."));
    const QByteArray boundary = ZBMultipartFormReader::boundaryOf(contentType);
    // The file's position is at its end after spooling, so it is rewound before reading.
    if (boundary.isEmpty() || !body.seek(0))
        return refusal(400);
    QString problem;
    std::optional<ZBCollectedReport> report;
    {
        // The raw sections go before the report is stored: only one copy of the fields stays.
        const std::optional<QMultiHash<QString, QByteArray>> sections
            = ZBMultipartFormReader(body, boundary).read(ZBCollectedReport::fieldNames);
        if (!sections)
            return refusal(400);
        report = ZBCollectedReport::fromFormSections(*sections, received, &problem);
    }
    if (!report)
        return textAnswer(400, QStringLiteral("Not a crash report: %1.").arg(problem));
    if (mDebugFolders) {
        // One symbolizer per report: reports are stored on several threads,
        // and a report's modules are opened once however many frames use them.
        ZBDebugFileFinder finder(*mDebugFolders);
        ZBCrashLogSymbolicator symbolicator(finder);
        // Without debug folders the symbolized log stays null.
        report->setSymbolizedCrashLog(symbolicator.symbolicated(report->field(QStringLiteral("crashLog"))));
    }
    // Without an identifier the report was not stored, and the client is told to try again later.
    const std::optional<QString> identifier = mStore.store(*report);
    if (!identifier)
        return refusal(500);
    ZBLog(QStringLiteral("Stored report %1 from %2").arg(*identifier, peer));
    return textAnswer(200, QStringLiteral("Thank you! Your crash report was received as report %1.").arg(*identifier));
}
