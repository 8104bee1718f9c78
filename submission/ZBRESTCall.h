#pragma once

#include "ZBHTTPRequest.h"

#include <optional>

// An HTTP request to a web service that judges the answer by its status code:
// a completion with a status outside 200 to 299 makes the call a fault, with
// the status as fault code and the body as fault text. Its inspection
// operations let a caller treat every remote call the same way.
class ZBRESTCall : public ZBHTTPRequest
{
    Q_OBJECT
public:
    explicit ZBRESTCall(const QUrl &url, QObject *parent = nullptr);

    void callTarget() override;
    // No fault recorded yet; true before completion, too.
    bool succeeded() const override;

    virtual QString rpcCallTargetURLString() const;
    virtual QString methodName() const;
    // Absent when the body is not valid UTF-8.
    virtual std::optional<QString> returnedObject() const;
    virtual std::optional<QString> stringForLoggingRequestContent() const;
    virtual std::optional<QString> stringForLoggingResponseContent() const;

    // A plain HTTP call has no error of these kinds; timedOut() tells a time-out.
    virtual bool isDownloadError() const { return false; }
    virtual bool isNoDataError() const { return false; }
    virtual bool isParseError() const { return false; }
    virtual bool isTimeoutError() const { return false; }
    virtual QString parseErrorTitle() const { return QString(); }
    virtual QString parseErrorMessage() const { return QString(); }

    virtual bool isFault() const { return mIsFault; }
    virtual void setIsFault(bool fault) { mIsFault = fault; }
    // -1 for a fault without a response header.
    virtual qint64 faultCode() const { return mFaultCode; }
    virtual void setFaultCode(qint64 code) { mFaultCode = code; }
    // Absent until a fault with a UTF-8 body or a caller sets it.
    virtual const std::optional<QString> &faultString() const { return mFaultString; }
    virtual void setFaultString(const std::optional<QString> &text) { mFaultString = text; }

private:
    bool mIsFault = false;
    qint64 mFaultCode = 0;
    std::optional<QString> mFaultString;
};
