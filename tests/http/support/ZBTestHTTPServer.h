#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

// One request as it crossed the socket: the raw bytes, and the parts a test asks about.
struct ZBTestReceivedRequest
{
    QByteArray raw;
    QByteArray method;
    QByteArray target;
    QByteArray body;
    std::optional<QByteArray> header(const QByteArray &name) const;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// One scripted answer: byte pieces, each sent after its delay, then the
// connection is kept for the next request, closed, or held open silently.
struct ZBTestReply
{
    enum class Ending { KeepAlive, Close, Hold };
    struct Piece
    {
        QByteArray bytes;
        int delayMs = 0;
    };

    QList<Piece> pieces;
    Ending ending = Ending::KeepAlive;

    // A complete answer with Content-Length; extra header lines end in "\r\n".
    static ZBTestReply answer(int status, const QByteArray &body = {}, const QByteArray &extraHeaderLines = {});
    static QByteArray headerBytes(int status, const QByteArray &extraHeaderLines);
    ZBTestReply &then(const QByteArray &bytes, int delayMs = 0);
    // The bytes one at a time, each after the delay.
    ZBTestReply &trickle(const QByteArray &bytes, int delayMs);
    ZBTestReply &endWith(Ending how);
};

// A scripted HTTP/1.1 server on 127.0.0.1, port chosen by the system. It records
// every request exactly as received and answers each with the next scripted
// reply (the last one repeats), or with what a responder function returns.
class ZBTestHTTPServer : public QObject
{
    Q_OBJECT
public:
    using Responder = std::function<ZBTestReply(const ZBTestReceivedRequest &request, int index)>;

    explicit ZBTestHTTPServer(QObject *parent = nullptr);
    ~ZBTestHTTPServer() override;

    // On a port of the system's choosing unless one is named.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    // A loopback URL whose port nobody listens on: connecting is refused.
    static QUrl refusingURL(const QString &pathAndQuery = QStringLiteral("/"));

    void enqueue(const ZBTestReply &reply) { m_script.append(reply); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    const QList<ZBTestReceivedRequest> &requests() const { return m_requests; }
    bool waitForRequests(qsizetype count, int timeoutMs = 5000);
    // Closes every connection, held ones included.
    void closeConnections();

private:
    struct Connection;
    void acceptConnections();
    void readFrom(const std::shared_ptr<Connection> &connection);
    std::optional<ZBTestReceivedRequest> takeRequest(QByteArray &buffer) const;
    ZBTestReply replyFor(const ZBTestReceivedRequest &request);
    void sendPiece(const std::shared_ptr<Connection> &connection, const ZBTestReply &reply, qsizetype index);
    void finishReply(const std::shared_ptr<Connection> &connection, const ZBTestReply &reply);

    QTcpServer *m_server = nullptr;
    QList<ZBTestReply> m_script;
    Responder m_responder;
    QList<ZBTestReceivedRequest> m_requests;
};
