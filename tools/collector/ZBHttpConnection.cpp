/*
 * Each request moves the connection through phases: Idle until a byte arrives, Head until the
 * blank line that ends the head, Body while a POST's announced bytes are spooled to a temporary
 * file, and Answering while the collector works. After the answer it returns to Idle, or goes to
 * Lingering and then Closed. One single-shot timer is the deadline of whichever phase is current.
 * readAvailable feeds slices of at most 64 KiB through mUnread, so bytes read past a head's end
 * reach the body or the next request. Answers come back through respond, which either waits for
 * the next request or lingers and shuts down sending.
 */
#include "ZBHttpConnection.h"

#include "ZBLog.h"
#include "ZBReportCollector.h"
#include "ZBWebAnswer.h"

#include <QDir>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <sys/socket.h>

namespace {

// What is read from the socket at a time, and all the socket buffers: an
// upload's memory, whatever its size.
constexpr qint64 kSliceBytes = 64 * 1024;
// After an answer that ends the connection, the client's unread bytes are
// taken and dropped for a while: closing with them unread would reset the
// connection, and the client could lose the answer with it.
constexpr std::chrono::milliseconds kLingerTimeout = std::chrono::seconds(2);

// Only the statuses the collector's answers use have a phrase of their own; any other status gets
// the word "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// The connection is parented to the collector and starts Idle under the idle timeout, so a client
// that never sends anything is closed by timeOut.
ZBHttpConnection::ZBHttpConnection(QTcpSocket *socket, ZBReportCollector *collector)
    : QObject(collector)
    , mSocket(socket)
    , mCollector(collector)
{
    mSocket->setParent(this);
    // Qt then holds no more than one slice unread; past that the kernel's window slows the client
    // down.
    mSocket->setReadBufferSize(kSliceBytes);
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, &ZBHttpConnection::timeOut);
    connect(mSocket, &QTcpSocket::readyRead, this, &ZBHttpConnection::readAvailable);
    connect(mSocket, &QTcpSocket::disconnected, this, &ZBHttpConnection::close);
    connect(mSocket, &QTcpSocket::errorOccurred, this, &ZBHttpConnection::close);
    // While lingering, the answer may still be queued in the socket. Sending is shut down only
    // once its last byte has gone, so the end of the stream follows the whole answer.
    connect(mSocket, &QTcpSocket::bytesWritten, this, [this] {
        if (mPhase == Phase::Lingering && mSocket->bytesToWrite() == 0)
            shutDownSending();
    });
    waitFor(Phase::Idle, collector->limits().idleTimeout);
}

ZBHttpConnection::~ZBHttpConnection() = default;

QString ZBHttpConnection::peer() const
{
    return mSocket->peerAddress().toString();
}

// Loops until nothing is left to handle. Each pass either takes a fresh slice or hands mUnread to
// the current phase, which may use all of it or part, or switch phase. In Answering it stops, and
// bytes of a pipelined next request wait in mUnread or the socket until respond queues another
// call.
void ZBHttpConnection::readAvailable()
{
    for (;;) {
        if (mPhase == Phase::Answering || mPhase == Phase::Closed)
            return;
        if (mUnread.isEmpty()) {
            if (mSocket->bytesAvailable() <= 0)
                return;
            mUnread = mSocket->read(kSliceBytes);
        }
        switch (mPhase) {
        // Nothing is consumed here; the next pass hands the same bytes to readHead.
        case Phase::Idle:
            // The head's deadline runs from its first byte.
            waitFor(Phase::Head, mCollector->limits().headTimeout);
            break;
        case Phase::Head:
            readHead();
            break;
        case Phase::Body:
            readBody();
            break;
        case Phase::Lingering:
            mUnread.clear();
            break;
        case Phase::Answering:
        case Phase::Closed:
            return;
        }
    }
}

void ZBHttpConnection::readHead()
{
    // The search starts three bytes before the new data, so an end split across slices is found: a
    // head ending in "\r\n\r" followed by a slice starting with "\n".
    const qsizetype searchFrom = std::max<qsizetype>(0, mHead.size() - 3);
    mHead += mUnread;
    mUnread.clear();
    const qsizetype end = mHead.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        // With no blank line yet, an oversized head is refused with 431. The refusal sets
        // Answering, so the loop stops reading.
        if (mHead.size() > ZBRequestHead::kMaximumBytes)
            refuse(431);
        return;
    }
    // Bytes after the blank line belong to the body or to the next request and stay in mUnread.
    mUnread = mHead.sliced(end + 4);
    mHead.truncate(end + 4);
    int status = 0;
    const std::optional<ZBRequestHead> head = ZBRequestHead::parse(mHead, &status);
    mHead.clear();
    if (!head) {
        refuse(status);
        return;
    }
    startRequest(*head);
}

void ZBHttpConnection::startRequest(const ZBRequestHead &head)
{
    mRequest = head;
    mCloseAfterAnswer = !head.keepsAlive();
    // A body that is not read cannot be told from the next request.
    const bool hasBody = head.contentLength().value_or(0) > 0 || head.hasTransferEncoding();
    // For example, a POST announcing more than the body limit gets 413, and because it has a body
    // the connection closes after that answer.
    if (const std::optional<ZBWebAnswer> refusal = mCollector->refusalBeforeBody(head)) {
        mCloseAfterAnswer = mCloseAfterAnswer || hasBody;
        mPhase = Phase::Answering;
        respond(*refusal);
        return;
    }
    if (head.method() == "POST") {
        startBody(head);
        return;
    }
    mCloseAfterAnswer = mCloseAfterAnswer || hasBody;
    mPhase = Phase::Answering;
    // The page handler's time counts against no deadline.
    mTimer.stop();
    mCollector->answerPage(this, head);
}

void ZBHttpConnection::startBody(const ZBRequestHead &head)
{
    // QTemporaryFile removes the file when the last shared owner releases it.
    mBody
        = std::make_shared<QTemporaryFile>(QDir(mCollector->spoolFolder()).filePath(QStringLiteral(".upload-XXXXXX")));
    if (!mBody->open()) {
        ZBLog(QStringLiteral("Cannot keep an upload in %1: %2").arg(mCollector->spoolFolder(), mBody->errorString()));
        refuse(500);
        return;
    }
    mBodyBytesLeft = head.contentLength().value_or(0);
    // Only a client that asked for it waits for this interim answer before sending its body.
    if (head.expectsContinue())
        mSocket->write("HTTP/1.1 100 Continue\r\n\r\n");
    // This timeout limits stalls, not the whole upload: readBody restarts it on every slice, so a
    // slow but steady upload is not cut off.
    waitFor(Phase::Body, mCollector->limits().bodyStallTimeout);
    // A zero length finishes at once, and the collector receives an empty file.
    if (mBodyBytesLeft == 0)
        finishBody();
}

void ZBHttpConnection::readBody()
{
    // No more than the announced length is taken; bytes past it stay in mUnread as the next
    // request's.
    const qsizetype taken = qsizetype(std::min<qint64>(mUnread.size(), mBodyBytesLeft));
    if (mBody->write(mUnread.constData(), taken) != taken) {
        ZBLog(QStringLiteral("Cannot keep an upload in %1: %2").arg(mCollector->spoolFolder(), mBody->errorString()));
        refuse(500);
        return;
    }
    mUnread.remove(0, taken);
    mBodyBytesLeft -= taken;
    // Without an argument the timer restarts with the interval that waitFor set.
    mTimer.start();
    if (mBodyBytesLeft == 0)
        finishBody();
}

void ZBHttpConnection::finishBody()
{
    // Flushing here turns a full disk into a 500 before the collector reads the file.
    if (!mBody->flush()) {
        ZBLog(QStringLiteral("Cannot keep an upload in %1: %2").arg(mCollector->spoolFolder(), mBody->errorString()));
        refuse(500);
        return;
    }
    mPhase = Phase::Answering;
    mTimer.stop();
    // The file passes to the collector, and mBody is left empty.
    mCollector->answerUpload(this, mRequest->header("Content-Type"), std::move(mBody));
}

// The waiting clock restarts only on Idle, so waitingFor runs from the end of the last answer
// through the arrival of the next head.
void ZBHttpConnection::waitFor(Phase phase, std::chrono::milliseconds timeout)
{
    if (phase == Phase::Idle)
        mWaiting.start();
    mPhase = phase;
    mTimer.start(timeout);
}

void ZBHttpConnection::timeOut()
{
    // A head or body that is too slow gets 408, while idle and lingering connections just close.
    // In Answering the timer has been stopped, so this case does nothing.
    switch (mPhase) {
    case Phase::Head:
    case Phase::Body:
        refuse(408);
        break;
    case Phase::Idle:
    case Phase::Lingering:
        close();
        break;
    case Phase::Answering:
    case Phase::Closed:
        break;
    }
}

// Every refusal ends the connection, since what follows in the stream cannot be told apart from a
// next request.
void ZBHttpConnection::refuse(int status)
{
    mCloseAfterAnswer = true;
    mPhase = Phase::Answering;
    respond(mCollector->refusal(status));
}

void ZBHttpConnection::respond(const ZBWebAnswer &answer)
{
    // A late answer, such as a page finished after the connection was closed, does nothing.
    if (mPhase != Phase::Answering)
        return;
    const bool closing = mCloseAfterAnswer || mCollector->isStopping();
    // A HEAD answer carries the headers but no body. A refusal before any head was parsed has no
    // mRequest, so its body is sent.
    writeAnswer(answer, !mRequest || mRequest->method() != "HEAD", closing);
    mRequest.reset();
    mBody.reset();
    if (closing) {
        linger();
        return;
    }
    // The connection returns to Idle with a fresh idle deadline.
    waitFor(Phase::Idle, mCollector->limits().idleTimeout);
    // Bytes of the next request may wait already; read them from the event loop, not from within this answer.
    QMetaObject::invokeMethod(this, &ZBHttpConnection::readAvailable, Qt::QueuedConnection);
}

void ZBHttpConnection::writeAnswer(const ZBWebAnswer &answer, bool withBody, bool closing)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty())
        bytes += "Content-Type: " + answer.contentType + "\r\n";
    // Content-Length always gives the full body's size, for HEAD as well; a body of 42 bytes
    // writes "Content-Length: 42".
    bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        bytes += name + ": " + value + "\r\n";
    if (closing)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (withBody)
        bytes += answer.body;
    mSocket->write(bytes);
}

void ZBHttpConnection::finishAfterRequest()
{
    if (mPhase == Phase::Idle)
        close();
    else
        mCloseAfterAnswer = true;
}

// Bytes still arriving are drained and dropped by readAvailable, so that closing does not reset
// the connection; after two seconds timeOut closes it.
void ZBHttpConnection::linger()
{
    mPhase = Phase::Lingering;
    mUnread.clear();
    mTimer.start(kLingerTimeout);
    // If the flush empties the socket, sending is shut down now; otherwise the bytesWritten
    // handler does it later.
    mSocket->flush();
    if (mSocket->bytesToWrite() == 0)
        shutDownSending();
    QMetaObject::invokeMethod(this, &ZBHttpConnection::readAvailable, Qt::QueuedConnection);
}

void ZBHttpConnection::shutDownSending()
{
    // The client reads the end of the answer, and closes its side in turn.
    ::shutdown(int(mSocket->socketDescriptor()), SHUT_WR);
}

void ZBHttpConnection::close()
{
    // A second call does nothing, so the socket's disconnected and error signals may both arrive.
    if (mPhase == Phase::Closed)
        return;
    mPhase = Phase::Closed;
    mTimer.stop();
    mBody.reset();
    // abort drops any unsent data. The closed signal lets the collector forget this connection and
    // delete it.
    mSocket->abort();
    Q_EMIT closed(this);
}
