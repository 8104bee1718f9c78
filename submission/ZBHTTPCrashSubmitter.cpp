/*
 * Builds a multipart POST from the text fields of the crash information, sends it once, and on
 * completion keeps the answer text and the judged result, then tells the delegate and emits
 * submissionFinished. The request is held by a unique_ptr whose deleter defers deletion to the
 * event loop, and the destructor releases a request still running.
 */
#include "ZBHTTPCrashSubmitter.h"

#include "CorvaneExtras.h"
#include "ZBWebFormPostingCall.h"

void ZBHTTPCrashSubmitter::DeleteLater::operator()(QObject *object) const
{
    object->deleteLater();
}

ZBHTTPCrashSubmitter::ZBHTTPCrashSubmitter(const QUrl &postURL, const QVariantMap &crashInformation, QObject *parent)
    : QObject(parent)
    , mCrashInformation(crashInformation)
    , mPostURL(postURL)
{ }

ZBHTTPCrashSubmitter::~ZBHTTPCrashSubmitter()
{
    // An upload still running ends without a callback to this submitter.
    if (mCrashSubmittingRequest)
        mCrashSubmittingRequest->cleanUpForClientRelease();
}

void ZBHTTPCrashSubmitter::submitCrashNotifyingDelegate(QObject *delegate)
{
    mSubmissionDelegate = delegate;
    submitCrash();
}

void ZBHTTPCrashSubmitter::submitCrash()
{
    // Only the first call builds and sends; submitCrashNotifyingDelegate has already swapped the
    // delegate before reaching here.
    if (mCrashSubmittingRequest)
        return;
    mCrashSubmittingRequest.reset(new ZBWebFormPostingCall(mPostURL));
    mCrashSubmittingRequest->setHTTPMethod(QStringLiteral("POST"));
    for (auto field = mCrashInformation.cbegin(); field != mCrashInformation.cend(); ++field) {
        // Only values stored exactly as QString are sent; numbers and other variants are skipped,
        // not converted.
        if (field.value().typeId() == QMetaType::QString)
            mCrashSubmittingRequest->addStringFormSection(field.key(), field.value().toString());
    }
    connect(mCrashSubmittingRequest.get(), &ZBHTTPRequest::completed, this, &ZBHTTPCrashSubmitter::downloadCallback);
    mCrashSubmittingRequest->sendRequest();
}

void ZBHTTPCrashSubmitter::downloadCallback(ZBHTTPRequest *request)
{
    setServerResponseText(request->responseAsString());
    mResult = ZBSubmissionResult::ofRequest(*request);
    // The delegate may destroy this submitter while being told, so the signal is emitted only if
    // it still exists.
    const QPointer<ZBHTTPCrashSubmitter> alive(this);
    notifyDelegateCompletedWithSuccess(mResult.outcome == ZBSubmissionOutcome::Delivered);
    if (alive)
        Q_EMIT submissionFinished(this, mResult.outcome);
}

QByteArray ZBHTTPCrashSubmitter::postedBody() const
{
    return mCrashSubmittingRequest ? mCrashSubmittingRequest->postData() : QByteArray();
}

QString ZBHTTPCrashSubmitter::postedContentType() const
{
    return mCrashSubmittingRequest ? mCrashSubmittingRequest->stringForRequestHeaderName(QStringLiteral("Content-Type"))
                                   : QString();
}

void ZBHTTPCrashSubmitter::notifyDelegateCompletedWithSuccess(bool success)
{
    // data() is null once the delegate has been destroyed.
    ZBPerformOperationIfOffered(mSubmissionDelegate.data(), "zbHTTPCrashSubmitter", this, success);
}
