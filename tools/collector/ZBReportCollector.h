#pragma once

#include <QString>
#include <QStringList>

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <optional>

class QByteArray;
class ZBReportStore;
struct ZBWebAnswer;

// The collector's HTTP side: takes crash report uploads (POST / with a
// multipart/form-data body), has the store keep them, and answers with a
// thank-you text that names the stored report, or a 4xx text saying what was
// wrong with the request.
class ZBReportCollector
{
public:
    // Answers a GET or HEAD request: target is the request-target as received, authorization the Authorization
    // header's value (empty when absent). Called on the server's threads, several at once.
    using PageHandler = std::function<ZBWebAnswer(const QByteArray &target, const QByteArray &authorization)>;

    // A crash log and an hour of console messages are far smaller; the limit
    // keeps one request from filling the memory (bodies are read whole) or the
    // disk.
    static constexpr std::size_t kMaximumReportBytes = 64 * 1024 * 1024;

    // With debug folders (none but the debuginfod servers of DEBUGINFOD_URLS
    // is fine too), each report's crash log is also stored symbolized.
    ZBReportCollector(const ZBReportStore &store, const std::optional<QStringList> &debugFolders);

    // Without a handler, GET requests are not found.
    void setPageHandler(PageHandler handler);

    // Binds to address and port (0: any free port); the port, or -1 after a
    // logged failure.
    int bind(const QString &address, int port);
    // Serves until stop(); false when the server failed.
    bool serve();
    // Lets serve() return once the requests under way are answered. Safe from
    // any thread.
    void stop();

private:
    void receiveReport(const httplib::Request &request, httplib::Response &response) const;

    void answerPage(const httplib::Request &request, httplib::Response &response) const;

    const ZBReportStore &mStore;
    const std::optional<QStringList> mDebugFolders;
    PageHandler mPageHandler;
    httplib::Server mServer;
};
