#pragma once

#include "ZBWebAnswer.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QTcpServer;
class QTemporaryFile;
class ZBHttpConnection;
class ZBReportStore;
class ZBRequestHead;

// The collector's HTTP side: takes crash report uploads (POST / with a
// multipart/form-data body), has the store keep them, and answers with a
// thank-you text that names the stored report, or a 4xx text saying what was
// wrong with the request. GET and HEAD requests go to the page handler.
//
// One thread serves every connection, so that a client that sends slowly costs
// a socket and a timer, not a thread that real uploads wait for. Bodies go to
// a temporary file as they arrive; reports are read from it, symbolized and
// stored on worker threads, a few at a time, so memory stays bounded however
// many large uploads come in at once.
class ZBReportCollector : public QObject
{
    Q_OBJECT

public:
    using PageHandler = std::function<ZBWebAnswer(const QByteArray &target, const QByteArray &authorization)>;

    static constexpr qint64 kDefaultMaximumBodyBytes = 64 * 1024 * 1024;

    struct Limits
    {
        // A crash log and an hour of console messages are far smaller; the
        // limit keeps one request from filling the disk.
        qint64 maximumBodyBytes = kDefaultMaximumBodyBytes;
        // From a request's first byte to the end of its head, however steadily the bytes trickle in.
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        // For the first byte of a request on an open connection.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(10);
        // Between two reads of a body: a slow line is fine, a stalled one is not.
        std::chrono::milliseconds bodyStallTimeout = std::chrono::seconds(60);
        // Beyond it the connection longest waiting for a request is dropped,
        // so that sockets cannot run out.
        int maximumConnections = 1000;
    };

    // With debug folders (none but the debuginfod servers of DEBUGINFOD_URLS
    // is fine too), each report's crash log is also stored symbolized.
    ZBReportCollector(const ZBReportStore &store, const std::optional<QStringList> &debugFolders);
    ~ZBReportCollector() override;

    void setLimits(const Limits &limits) { mLimits = limits; }
    const Limits &limits() const { return mLimits; }
    // Where bodies are kept while they arrive (default: the temporary folder).
    void setSpoolFolder(const QString &folder) { mSpoolFolder = folder; }
    void setPageHandler(PageHandler handler) { mPageHandler = std::move(handler); }

    // Binds to address and port (0: any free port); the port, or -1 after a
    // logged failure. bind() and serve() belong to the same thread.
    int bind(const QString &address, int port);
    // Serves until stop(); false when the server failed.
    bool serve();
    // Lets serve() return once the requests under way are answered and their
    // reports stored. Safe from any thread, and before serve().
    void stop();

private:
    friend class ZBHttpConnection;

    // For the connections, on the serving thread.
    QString spoolFolder() const { return mSpoolFolder; }
    bool isStopping() const { return mStopping; }
    ZBWebAnswer refusal(int status) const;
    // The answer to a request that is refused before its body is read.
    std::optional<ZBWebAnswer> refusalBeforeBody(const ZBRequestHead &head) const;
    void answerPage(ZBHttpConnection *connection, const ZBRequestHead &head);
    void answerUpload(
        ZBHttpConnection *connection, const QByteArray &contentType, std::shared_ptr<QTemporaryFile> body);

    struct Upload
    {
        QPointer<ZBHttpConnection> client;
        QByteArray contentType;
        std::shared_ptr<QTemporaryFile> body;
        QDateTime received;
        QString peer;
        qint64 size = 0;
    };
    void startWaitingUploads();
    void finishUpload(const Upload &upload, const ZBWebAnswer &answer);

    void accept();
    void dropConnectionLongestWaiting();
    void forget(ZBHttpConnection *connection);
    void beginStopping();
    void quitWhenIdle();
    // On a worker thread.
    ZBWebAnswer receiveReport(
        QTemporaryFile &body, const QByteArray &contentType, const QDateTime &received, const QString &peer) const;

    const ZBReportStore &mStore;
    const std::optional<QStringList> mDebugFolders;
    Limits mLimits;
    QString mSpoolFolder;
    PageHandler mPageHandler;
    QTcpServer *mServer = nullptr;
    QList<ZBHttpConnection *> mConnections;
    QPointer<QEventLoop> mLoop;
    bool mStopping = false;
    // A report's fields are in memory, several times over, while it is read
    // and stored: a large one is taken on alone, so that many large uploads at
    // once do not add up.
    std::deque<Upload> mWaitingUploads;
    int mUploadsInWork = 0;
    qint64 mUploadBytesInWork = 0;
    QThreadPool mReportWorkers;
    QThreadPool mPageWorkers;
};
