/*
 * Replays a stored report: one plain ZBHTTPRequest with the saved body and Content-Type is posted
 * once, and its completion becomes a ZBSubmissionResult sent out by finished().
 */
#include "ZBStoredReportSubmitter.h"

#include "ZBHTTPRequest.h"

void ZBStoredReportSubmitter::DeleteLater::operator()(QObject *object) const
{
    // The request may be in its own completion when this submitter goes.
    object->deleteLater();
}

ZBStoredReportSubmitter::ZBStoredReportSubmitter(
    const QUrl &postURL, const QByteArray &body, const QString &contentType, QObject *parent)
    : QObject(parent)
    , mPostURL(postURL)
    , mBody(body)
    , mContentType(contentType)
{ }

ZBStoredReportSubmitter::~ZBStoredReportSubmitter()
{
    if (mRequest)
        mRequest->cleanUpForClientRelease();
}

void ZBStoredReportSubmitter::submit()
{
    // Repeat calls do nothing, so each submitter posts at most once.
    if (mRequest)
        return;
    mRequest.reset(new ZBHTTPRequest(mPostURL));
    mRequest->setHTTPMethod(QStringLiteral("POST"));
    mRequest->setContentType(mContentType);
    // The saved bytes go unchanged, so their boundary still matches mContentType.
    mRequest->setPostData(mBody);
    connect(mRequest.get(), &ZBHTTPRequest::completed, this, &ZBStoredReportSubmitter::downloadCallback);
    mRequest->sendRequest();
}

void ZBStoredReportSubmitter::downloadCallback(ZBHTTPRequest *request)
{
    Q_EMIT finished(ZBSubmissionResult::ofRequest(*request));
}
