#pragma once

#include "ZBSubmissionResult.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class ZBHTTPRequest;
class ZBWebFormPostingCall;

// Turns one crash report into one upload: every text field of the crash
// information becomes a section of a multipart form posted to the report
// server; the answer is kept as text and the delegate is told whether the
// server took the report (status 200).
//
// The end of the upload comes with the signal submissionFinished(), which
// carries the outcome's class (delivered, retry later, refused for good). A
// delegate, only referred to, is also told through a slot or invokable
// zbHTTPCrashSubmitter(ZBHTTPCrashSubmitter*, bool) when it has one, and reads
// the outcome from result() there.
class ZBHTTPCrashSubmitter : public QObject
{
    Q_OBJECT
public:
    ZBHTTPCrashSubmitter(const QUrl &postURL, const QVariantMap &crashInformation, QObject *parent = nullptr);
    ~ZBHTTPCrashSubmitter() override;

    // Starts the one upload of this submitter and returns before anything is
    // sent; a later call only changes the delegate that will be told.
    void submitCrashNotifyingDelegate(QObject *delegate);
    // The same without a delegate: submissionFinished() is all that follows.
    void submitCrash();
    void notifyDelegateCompletedWithSuccess(bool success);

    // Absent before completion and when the answer is not valid UTF-8.
    const std::optional<QString> &serverResponseText() const { return mServerResponseText; }
    void setServerResponseText(const std::optional<QString> &text) { mServerResponseText = text; }

    // Known once the upload has ended.
    const ZBSubmissionResult &result() const { return mResult; }
    // The request exactly as it went out: the whole multipart body and its
    // Content-Type with the boundary, so that it can be sent again unchanged.
    // Empty before the upload has started.
    QByteArray postedBody() const;
    QString postedContentType() const;
    const QUrl &postURL() const { return mPostURL; }

Q_SIGNALS:
    // After the delegate has been told.
    void submissionFinished(ZBHTTPCrashSubmitter *submitter, ZBSubmissionOutcome outcome);

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request);

private:
    // The request may still be running its completion when the delegate drops
    // the submitter, so it goes later, from the event loop.
    struct DeleteLater
    {
        void operator()(QObject *object) const;
    };

    QPointer<QObject> mSubmissionDelegate;
    QVariantMap mCrashInformation;
    std::unique_ptr<ZBWebFormPostingCall, DeleteLater> mCrashSubmittingRequest;
    QUrl mPostURL;
    std::optional<QString> mServerResponseText;
    ZBSubmissionResult mResult;
};
