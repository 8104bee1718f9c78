#pragma once

#include "ZBSubmissionResult.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class ZBHTTPRequest;

// Sends a report again exactly as it was first posted: the same body bytes
// under the same Content-Type, as one plain POST. Rebuilding the form instead
// could change a boundary or an encoding that the server saw the first time.
class ZBStoredReportSubmitter : public QObject
{
    Q_OBJECT
public:
    ZBStoredReportSubmitter(
        const QUrl &postURL, const QByteArray &body, const QString &contentType, QObject *parent = nullptr);
    ~ZBStoredReportSubmitter() override;

    // Starts the one upload and returns before anything is sent; finished()
    // follows on the main thread.
    void submit();

Q_SIGNALS:
    void finished(const ZBSubmissionResult &result);

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request);

private:
    struct DeleteLater
    {
        void operator()(QObject *object) const;
    };

    QUrl mPostURL;
    QByteArray mBody;
    QString mContentType;
    std::unique_ptr<ZBHTTPRequest, DeleteLater> mRequest;
};
