#include "ZBTestHTTPServer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

std::optional<QByteArray> ZBTestReceivedRequest::header(const QByteArray &name) const
{
    for (const auto &[fieldName, value] : headers) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray ZBTestReply::headerBytes(int status, const QByteArray &extraHeaderLines)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n" + extraHeaderLines;
}

ZBTestReply ZBTestReply::answer(int status, const QByteArray &body, const QByteArray &extraHeaderLines)
{
    ZBTestReply reply;
    reply.then(headerBytes(status, extraHeaderLines) + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body);
    return reply;
}

ZBTestReply &ZBTestReply::then(const QByteArray &bytes, int delayMs)
{
    pieces.append({ bytes, delayMs });
    return *this;
}

ZBTestReply &ZBTestReply::trickle(const QByteArray &bytes, int delayMs)
{
    for (const char byte : bytes)
        pieces.append({ QByteArray(1, byte), delayMs });
    return *this;
}

ZBTestReply &ZBTestReply::endWith(Ending how)
{
    ending = how;
    return *this;
}

struct ZBTestHTTPServer::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool answering = false;
};

ZBTestHTTPServer::ZBTestHTTPServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ZBTestHTTPServer::acceptConnections);
}

ZBTestHTTPServer::~ZBTestHTTPServer()
{
    closeConnections();
}

bool ZBTestHTTPServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 ZBTestHTTPServer::port() const
{
    return m_server->serverPort();
}

QUrl ZBTestHTTPServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

QUrl ZBTestHTTPServer::refusingURL(const QString &pathAndQuery)
{
    ZBTestHTTPServer closed;
    closed.listen();
    return closed.url(pathAndQuery);
}

bool ZBTestHTTPServer::waitForRequests(qsizetype count, int timeoutMs)
{
    return QTest::qWaitFor([this, count] { return m_requests.size() >= count; }, timeoutMs);
}

void ZBTestHTTPServer::closeConnections()
{
    const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

void ZBTestHTTPServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ZBTestHTTPServer::readFrom(const std::shared_ptr<Connection> &connection)
{
    if (!connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    if (connection->answering)
        return;
    std::optional<ZBTestReceivedRequest> request = takeRequest(connection->buffer);
    if (!request)
        return;
    m_requests.append(*request);
    connection->answering = true;
    sendPiece(connection, replyFor(*request), 0);
}

std::optional<ZBTestReceivedRequest> ZBTestHTTPServer::takeRequest(QByteArray &buffer) const
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    ZBTestReceivedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.constFirst().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({ lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed() });
    }
    const qsizetype bodyLength = request.header("Content-Length").value_or("0").toLongLong();
    const qsizetype total = headerEnd + 4 + bodyLength;
    if (buffer.size() < total)
        return std::nullopt;
    request.raw = buffer.left(total);
    request.body = buffer.mid(headerEnd + 4, bodyLength);
    buffer.remove(0, total);
    return request;
}

ZBTestReply ZBTestHTTPServer::replyFor(const ZBTestReceivedRequest &request)
{
    const int index = int(m_requests.size()) - 1;
    if (m_responder)
        return m_responder(request, index);
    if (m_script.isEmpty())
        return ZBTestReply::answer(200);
    return m_script.at(std::min<qsizetype>(index, m_script.size() - 1));
}

void ZBTestHTTPServer::sendPiece(
    const std::shared_ptr<Connection> &connection, const ZBTestReply &reply, qsizetype index)
{
    if (index == reply.pieces.size()) {
        finishReply(connection, reply);
        return;
    }
    QTimer::singleShot(reply.pieces.at(index).delayMs, this, [this, connection, reply, index] {
        QTcpSocket *socket = connection->socket;
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(reply.pieces.at(index).bytes);
        socket->flush();
        sendPiece(connection, reply, index + 1);
    });
}

void ZBTestHTTPServer::finishReply(const std::shared_ptr<Connection> &connection, const ZBTestReply &reply)
{
    switch (reply.ending) {
    case ZBTestReply::Ending::KeepAlive:
        connection->answering = false;
        readFrom(connection);
        break;
    case ZBTestReply::Ending::Close:
        connection->socket->disconnectFromHost();
        break;
    case ZBTestReply::Ending::Hold:
        break;
    }
}
