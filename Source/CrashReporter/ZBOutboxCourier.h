#pragma once

#include "ZBReportOutbox.h"
#include "ZBSubmissionResult.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QLockFile;
class ZBStoredReportSubmitter;

// Delivers the outbox's reports, oldest first and one at a time, each sent
// again exactly as first posted. It works in small steps on the event loop
// (one report's header, or one slice of its body, per turn), so that watching
// the host, the report window and quitting are never held up by it.
//
// In the background it takes only waiting reports whose back-off is over, and
// comes back by itself when the next one is due for as long as the process
// lives. In the foreground (--send-unsent) it takes every report that was not
// refused, once, whenever it is due, and then ends.
//
// One courier at a time works on an outbox, across processes: a pass that
// finds the outbox taken by another reporter leaves it to that one.
class ZBOutboxCourier : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Background, Foreground };

    ZBOutboxCourier(const ZBReportOutbox &outbox, Mode mode, QObject *parent = nullptr);
    ~ZBOutboxCourier() override;

    const ZBReportOutbox &outbox() const { return mOutbox; }
    bool isPassRunning() const { return mPassRunning; }
    // When the background courier comes back; invalid when it does not.
    QDateTime nextPassAt() const { return mNextPassAt; }

public Q_SLOTS:
    // Starts one pass over the outbox on the next turn of the event loop.
    void start();

Q_SIGNALS:
    // One attempt has ended; state is absent once the report was delivered and removed.
    void reportAttempted(const ZBReportOutbox::Report &report, const ZBSubmissionResult &result,
        std::optional<ZBReportOutbox::State> state);
    // A report that this pass leaves alone: refused, expired or not yet due.
    void reportLeft(const ZBReportOutbox::Report &report);
    void passFinished();

private:
    void beginPass();
    bool lockOutbox();
    void takeNextReport();
    bool isToBeSent(const ZBReportOutbox::Report &report) const;
    void readNextBodySlice();
    void sendCurrentReport();
    void currentReportAttempted(const ZBSubmissionResult &result);
    static void logAttempt(const ZBReportOutbox::Report &report, const ZBSubmissionResult &result,
        std::optional<ZBReportOutbox::State> state);
    void endPass();
    void scheduleNextPass();
    void nextStep(void (ZBOutboxCourier::*step)());

    struct DeleteLater
    {
        void operator()(QObject *object) const;
    };

    ZBReportOutbox mOutbox;
    Mode mMode;
    bool mPassRunning = false;
    std::unique_ptr<QLockFile> mLock;
    QStringList mReportsLeft;
    std::optional<ZBReportOutbox::Report> mCurrentReport;
    QFile mBodyFile;
    QByteArray mBody;
    std::unique_ptr<ZBStoredReportSubmitter, DeleteLater> mSubmitter;
    QDateTime mEarliestDue;
    QDateTime mNextPassAt;
    QTimer mNextPass;
};
