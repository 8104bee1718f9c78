#include "ZBSubmissionResult.h"

#include "ZBHTTPRequest.h"
#include "ZBStreamError.h"

namespace {

// The only status by which a report server says it took the report.
constexpr qint64 reportAcceptedStatus = 200;

bool isTemporaryStatus(qint64 status)
{
    constexpr qint64 requestTimeout = 408;
    constexpr qint64 tooManyRequests = 429;
    return status == requestTimeout || status == tooManyRequests || (status >= 500 && status <= 599);
}

// No answer came in this attempt. A status code left from an earlier attempt
// (before an authentication retry) must not be read as this one's.
bool endedWithoutAnswer(const ZBHTTPRequest &request)
{
    return request.timedOut() || request.canceled() || request.requestErrorDidOccur()
        || request.errorDomain() != ZBStreamError::DomainNone || request.responseStatusCode() < 0;
}

// A request that cannot even be made, or whose address no server can take,
// fails the same way every time. Nothing cancels an upload but the request
// itself, when it has no address at all.
bool cannotBeMade(const ZBHTTPRequest &request)
{
    return request.requestErrorDidOccur() || request.canceled()
        || (request.errorDomain() == ZBStreamError::DomainHTTP && request.errorCode() == ZBStreamError::HTTPBadURL);
}

} // namespace

ZBSubmissionOutcome ZBSubmissionResult::outcomeOfRequest(const ZBHTTPRequest &request)
{
    if (endedWithoutAnswer(request))
        return cannotBeMade(request) ? ZBSubmissionOutcome::RefusedForGood : ZBSubmissionOutcome::RetryLater;
    const qint64 status = request.responseStatusCode();
    if (status == reportAcceptedStatus)
        return ZBSubmissionOutcome::Delivered;
    return isTemporaryStatus(status) ? ZBSubmissionOutcome::RetryLater : ZBSubmissionOutcome::RefusedForGood;
}

ZBSubmissionResult ZBSubmissionResult::ofRequest(const ZBHTTPRequest &request)
{
    ZBSubmissionResult result;
    result.outcome = outcomeOfRequest(request);
    if (endedWithoutAnswer(request)) {
        result.description = request.canceled() ? QStringLiteral("canceled") : request.errorString();
        return result;
    }
    result.statusCode = request.responseStatusCode();
    result.serverResponseText = request.responseAsString();
    result.description = QStringLiteral("status %1").arg(result.statusCode);
    return result;
}
