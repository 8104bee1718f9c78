#include "ZBReportCollector.h"

#include "ZBCollectedReport.h"
#include "ZBCrashLogSymbolicator.h"
#include "ZBDebugFileFinder.h"
#include "ZBLog.h"
#include "ZBReportStore.h"
#include "ZBWebAnswer.h"

#include <QDateTime>

namespace {

constexpr const char *kTextType = "text/plain; charset=utf-8";

void answer(httplib::Response &response, int status, const QString &text)
{
    response.status = status;
    response.set_content(text.toStdString(), kTextType);
}

// The text for answers that the server library gives by itself (no route,
// an unreadable multipart body, a body over the limit).
QString errorText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Not a crash report: the body is not well-formed multipart/form-data.");
    case 404:
        return QStringLiteral("Not found: crash reports are posted to /.");
    case 411:
        return QStringLiteral("Length required: send the crash report with a Content-Length header.");
    case 413:
        return QStringLiteral("Crash report too large: the limit is %1 MiB.")
            .arg(ZBReportCollector::kMaximumReportBytes / (1024 * 1024));
    default:
        return QStringLiteral("The request was refused (HTTP status %1).").arg(status);
    }
}

} // namespace

ZBReportCollector::ZBReportCollector(const ZBReportStore &store, const std::optional<QStringList> &debugFolders)
    : mStore(store)
    , mDebugFolders(debugFolders)
{
    mServer.set_payload_max_length(kMaximumReportBytes);
    // Bodies are read whole before the handler runs, and the server library
    // keeps to the limit only for a body with a Content-Length: a chunked body,
    // or one that runs to the end of the connection, it would read without
    // bound. Those are refused unread, as is an announced oversized body. The
    // reporter always sends a Content-Length.
    mServer.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        if (request.method != "POST")
            return httplib::Server::HandlerResponse::Unhandled;
        if (!request.has_header("Content-Length"))
            response.status = 411;
        else if (request.get_header_value<uint64_t>("Content-Length") > kMaximumReportBytes)
            response.status = 413;
        else
            return httplib::Server::HandlerResponse::Unhandled;
        // The unread body must not be taken for a request of its own.
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Spares the client sending an oversized body it announced. The server
    // library answers with the response's own status, so it is set too.
    mServer.set_expect_100_continue_handler([](const httplib::Request &request, httplib::Response &response) {
        if (request.get_header_value<uint64_t>("Content-Length") <= kMaximumReportBytes)
            return 100;
        response.status = 413;
        response.set_header("Connection", "close");
        return response.status;
    });
    mServer.Post("/",
        [this](const httplib::Request &request, httplib::Response &response) { receiveReport(request, response); });
    // The server library answers HEAD from the same handler, without the body.
    mServer.Get(
        ".*", [this](const httplib::Request &request, httplib::Response &response) { answerPage(request, response); });
    mServer.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &response) {
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            answer(response, response.status, errorText(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
}

void ZBReportCollector::setPageHandler(PageHandler handler)
{
    mPageHandler = std::move(handler);
}

void ZBReportCollector::answerPage(const httplib::Request &request, httplib::Response &response) const
{
    if (!mPageHandler) {
        answer(response, 404, errorText(404));
        return;
    }
    // This server library keeps no request-target; the path, decoded, stands in for it.
    const ZBWebAnswer page = mPageHandler(
        QByteArray::fromStdString(request.path), QByteArray::fromStdString(request.get_header_value("Authorization")));
    response.status = page.status;
    for (const auto &[name, value] : page.headers)
        response.set_header(name.toStdString(), value.toStdString());
    response.set_content(page.body.toStdString(), page.contentType.toStdString());
}

int ZBReportCollector::bind(const QString &address, int port)
{
    const std::string host = address.toStdString();
    const int bound = port == 0 ? mServer.bind_to_any_port(host) : (mServer.bind_to_port(host, port) ? port : -1);
    if (bound < 0)
        ZBLog(QStringLiteral("Cannot listen on %1 port %2").arg(address).arg(port));
    return bound;
}

bool ZBReportCollector::serve()
{
    return mServer.listen_after_bind();
}

void ZBReportCollector::stop()
{
    mServer.stop();
}

void ZBReportCollector::receiveReport(const httplib::Request &request, httplib::Response &response) const
{
    if (!request.is_multipart_form_data()) {
        answer(response, 400, QStringLiteral("Not a crash report: expected a multipart/form-data body."));
        return;
    }
    QString problem;
    std::optional<ZBCollectedReport> report
        = ZBCollectedReport::fromFormSections(request.files, QDateTime::currentDateTimeUtc(), &problem);
    if (!report) {
        answer(response, 400, QStringLiteral("Not a crash report: %1.").arg(problem));
        return;
    }
    if (mDebugFolders) {
        // One symbolizer per report: requests are served on several threads,
        // and a report's modules are opened once however many frames use them.
        ZBDebugFileFinder finder(*mDebugFolders);
        ZBCrashLogSymbolicator symbolicator(finder);
        report->setSymbolizedCrashLog(symbolicator.symbolicated(report->field(QStringLiteral("crashLog"))));
    }
    const std::optional<QString> identifier = mStore.store(*report);
    if (!identifier) {
        answer(response, 500, QStringLiteral("The crash report could not be stored. Please try again later."));
        return;
    }
    ZBLog(QStringLiteral("Stored report %1 from %2").arg(*identifier, QString::fromStdString(request.remote_addr)));
    answer(response, 200, QStringLiteral("Thank you! Your crash report was received as report %1.").arg(*identifier));
}
