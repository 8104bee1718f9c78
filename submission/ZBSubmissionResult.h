#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

class ZBHTTPRequest;

// What became of one upload of a report, as its sender has to act on it.
enum class ZBSubmissionOutcome {
    // The server took the report (status 200).
    Delivered,
    // Nothing says the report is unwelcome: the server could not be reached,
    // did not answer in time, or said it is busy or broken (408, 429, 5xx).
    RetryLater,
    // The server answered and will not take this report as it is, or the
    // request cannot be made at all (no address, no host); sending the same
    // bytes again cannot help.
    RefusedForGood,
};

// The outcome of a finished upload with what the user and the log are told.
struct ZBSubmissionResult
{
    ZBSubmissionOutcome outcome = ZBSubmissionOutcome::RetryLater;
    // -1 when no answer came.
    qint64 statusCode = -1;
    // The answer's body as text; absent without an answer or when not UTF-8.
    std::optional<QString> serverResponseText;
    // For log lines: "status 503", or why no answer came.
    QString description;

    // The one place that decides how the outcome of an upload is judged.
    static ZBSubmissionResult ofRequest(const ZBHTTPRequest &request);
    static ZBSubmissionOutcome outcomeOfRequest(const ZBHTTPRequest &request);
};

Q_DECLARE_METATYPE(ZBSubmissionResult)
