#include "ZBRESTCall.h"

#include <QStringDecoder>

namespace {

// Stateless, so that a sequence cut off at the end counts as invalid.
std::optional<QString> textFromUTF8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

ZBRESTCall::ZBRESTCall(const QUrl &url, QObject *parent)
    : ZBHTTPRequest(url, nullptr, parent)
{
    setHTTPMethod(QStringLiteral("GET"));
    setContentType(QStringLiteral("application/xml"));
}

void ZBRESTCall::callTarget()
{
    const qint64 status = responseStatusCode();
    if (status < 200 || status >= 300) {
        mIsFault = true;
        mFaultCode = status;
        // A text the caller or an earlier completion put there is kept.
        if (!mFaultString)
            mFaultString = responseAsString();
    }
    ZBHTTPRequest::callTarget();
}

bool ZBRESTCall::succeeded() const
{
    return !isFault();
}

QString ZBRESTCall::rpcCallTargetURLString() const
{
    // The password already travels as the Basic credential; diagnostics never show it.
    return url().toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

QString ZBRESTCall::methodName() const
{
    return httpMethod();
}

std::optional<QString> ZBRESTCall::returnedObject() const
{
    return responseAsString();
}

std::optional<QString> ZBRESTCall::stringForLoggingRequestContent() const
{
    return textFromUTF8(postData());
}

std::optional<QString> ZBRESTCall::stringForLoggingResponseContent() const
{
    return responseAsString();
}
