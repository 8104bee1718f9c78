#pragma once

#include "ZBRequestHead.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;
class QTemporaryFile;
class ZBReportCollector;
struct ZBWebAnswer;

// One client's connection: reads its requests' heads against a deadline,
// spools upload bodies to a temporary file, hands each request to the
// collector and writes the answers back, for as many requests as the client
// keeps the connection open.
class ZBHttpConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the socket over as its child.
    ZBHttpConnection(QTcpSocket *socket, ZBReportCollector *collector);
    ~ZBHttpConnection() override;

    // Whether no request is under way: the connection idles, or a head is still coming in.
    bool isWaitingForRequest() const { return mPhase == Phase::Idle || mPhase == Phase::Head; }
    // How long it has been waiting for a request (or its head), in milliseconds.
    qint64 waitingFor() const { return mWaiting.elapsed(); }
    QString peer() const;

    void respond(const ZBWebAnswer &answer);
    // Closes the connection now when no request is under way, else after its answer.
    void finishAfterRequest();
    void close();

Q_SIGNALS:
    void closed(ZBHttpConnection *connection);

private:
    enum class Phase { Idle, Head, Body, Answering, Lingering, Closed };

    void readAvailable();
    void readHead();
    void startRequest(const ZBRequestHead &head);
    void startBody(const ZBRequestHead &head);
    void readBody();
    void finishBody();
    void waitFor(Phase phase, std::chrono::milliseconds timeout);
    void timeOut();
    void refuse(int status);
    void linger();
    void shutDownSending();
    void writeAnswer(const ZBWebAnswer &answer, bool withBody, bool closing);

    QTcpSocket *const mSocket;
    const QPointer<ZBReportCollector> mCollector;
    QTimer mTimer;
    Phase mPhase = Phase::Idle;
    QElapsedTimer mWaiting;
    QByteArray mUnread; // taken from the socket, not yet handled
    QByteArray mHead;
    std::optional<ZBRequestHead> mRequest;
    std::shared_ptr<QTemporaryFile> mBody;
    qint64 mBodyBytesLeft = 0;
    bool mCloseAfterAnswer = false;
};
