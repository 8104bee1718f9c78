#pragma once

#include "ZBReportOutbox.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct ZBSubmissionResult;

// The two commands for the reports kept in the outbox, made for scripts and a
// desktop's autostart: one line per report on standard output, no window.
class ZBOutboxCommands
{
public:
    static const QString listArgument; // "--list-unsent"
    static const QString sendArgument; // "--send-unsent"

    // One line per kept report, oldest first.
    static QStringList listUnsent(const ZBReportOutbox &outbox);
    // Sends every report that was not refused, once, now, and prints one line
    // per report. Needs an application object; runs its event loop until done.
    // The exit status: 0 when nothing is left undelivered that was tried.
    static int sendUnsent(const ZBReportOutbox &outbox, const std::function<void(const QString &)> &print);

    static QString lineForReport(const ZBReportOutbox::Report &report);
    static QString lineForAttempt(const ZBReportOutbox::Report &report, const ZBSubmissionResult &result,
        std::optional<ZBReportOutbox::State> state);
};
