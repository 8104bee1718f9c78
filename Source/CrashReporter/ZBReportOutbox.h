#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

struct ZBSubmissionResult;

// The reports that could not be delivered when the user sent them, kept in
// the user's library folder until they are. Each report is one file, written
// whole or not at all (temporary file, fsync, rename; owner-only): a small
// header line in JSON, then the request body exactly as it was first posted.
// What became of later attempts is kept beside it in a small state file, so
// that the report file itself is never written again.
//
// Names sort by the time a report was kept, so the oldest comes first.
class ZBReportOutbox
{
public:
    enum class State { Waiting, Refused, Expired };

    // What the report window's Send could not deliver.
    struct NewReport
    {
        QUrl postURL;
        QString company;
        QString contentType;
        QByteArray body;
        bool refused = false;
        // The first attempt's outcome, for the log and the list.
        QString result;
        std::optional<QString> serverResponseText;
    };

    // One kept report as its header and state file say; the body stays on disk.
    struct Report
    {
        QString id;
        QDateTime keptAt;
        QUrl postURL;
        QString company;
        QString contentType;
        qint64 bodyOffset = 0;
        qint64 bodySize = 0;
        qint64 fileSize = 0;
        State state = State::Waiting;
        int attempts = 0;
        QDateTime lastAttempt;
        QDateTime nextAttempt;
        QString lastResult;
    };

    struct Limits
    {
        qsizetype maximumReports = 50;
        qint64 maximumBytes = 100 * 1024 * 1024;
    };

    using Clock = std::function<QDateTime()>;

    // The attempt at Send counts as the first.
    static constexpr int maximumAttempts = 10;
    static constexpr std::chrono::hours maximumAge { 7 * 24 };
    static constexpr std::chrono::minutes firstRetryDelay { 1 };
    static constexpr std::chrono::hours longestRetryDelay { 24 };

    // <user library>/CrashReporter/Outbox.
    static QString defaultFolder();
    static QDateTime systemClock();
    // At most 50 reports or 100 MB.
    static Limits defaultLimits() { return {}; }

    explicit ZBReportOutbox(
        const QString &folder = defaultFolder(), Clock clock = systemClock, Limits limits = defaultLimits());

    const QString &folder() const { return mFolder; }
    QDateTime now() const { return mClock(); }

    // Writes the report and then keeps the outbox within its limits, never by
    // removing this report. The new report's id, or absent with the reason.
    std::optional<QString> store(const NewReport &report, QString *error);

    // Oldest first. Leftovers of writers that died are cleared on the way.
    QStringList reportIds() const;
    // Absent, after a log line, when the file is gone or not whole.
    std::optional<Report> report(const QString &id) const;
    QString reportPath(const QString &id) const;

    // The wait after this many attempts: a minute, doubling, at most a day.
    static std::chrono::seconds retryDelayAfterAttempts(int attempts);
    bool isDue(const Report &report) const;

    // Records one more attempt: a delivered report is removed, a refused one
    // kept as refused, and one that is to be tried again waits its turn or,
    // once it is too old or has been tried too often, is kept as expired.
    // The state the report is now in; absent when it was removed.
    std::optional<State> recordAttempt(const Report &report, const ZBSubmissionResult &result);
    bool remove(const QString &id) const;

    static QString stateName(State state);

private:
    void keepWithinLimits(const QString &keep) const;
    bool writeState(const Report &report) const;
    QString statePath(const QString &id) const;
    void removeLeftovers() const;

    QString mFolder;
    Clock mClock;
    Limits mLimits;
};
