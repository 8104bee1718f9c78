/*
 * Turns outbox reports into one-line text summaries and runs a single foreground delivery pass for
 * the command line. listUnsent reads each stored report by id. sendUnsent drives a ZBOutboxCourier
 * inside a local event loop, printing a line as each report is attempted or left alone. It returns
 * a status that reflects every attempt.
 */
#include "ZBOutboxCommands.h"

#include "ZBOutboxCourier.h"
#include "ZBSubmissionResult.h"

#include <QCoreApplication>
#include <QEventLoop>

const QString ZBOutboxCommands::listArgument = QStringLiteral("--list-unsent");
const QString ZBOutboxCommands::sendArgument = QStringLiteral("--send-unsent");

namespace {

QString timeText(const QDateTime &time)
{
    // An invalid time prints "-", so the fields keep their places; a valid one is printed as UTC
    // in ISO form.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QStringLiteral("-");
}

QString addressOf(const ZBReportOutbox::Report &report)
{
    // The password is removed so that printed lines never carry it.
    return report.postURL.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

} // namespace

QStringList ZBOutboxCommands::listUnsent(const ZBReportOutbox &outbox)
{
    QStringList lines;
    for (const QString &id : outbox.reportIds()) {
        // A report the outbox cannot read is still listed, as "<id> damaged".
        if (const std::optional<ZBReportOutbox::Report> report = outbox.report(id))
            lines += lineForReport(*report);
        else
            lines += QStringLiteral("%1 damaged").arg(id);
    }
    return lines;
}

int ZBOutboxCommands::sendUnsent(const ZBReportOutbox &outbox, const std::function<void(const QString &)> &print)
{
    ZBOutboxCourier courier(outbox, ZBOutboxCourier::Mode::Foreground);
    bool allDelivered = true;
    QObject::connect(&courier, &ZBOutboxCourier::reportAttempted, &courier,
        [&](const ZBReportOutbox::Report &report, const ZBSubmissionResult &result,
            std::optional<ZBReportOutbox::State> state) {
            // No state means delivered. Any attempt that leaves a state clears the flag, while
            // reports left untried do not affect it.
            allDelivered = allDelivered && !state;
            print(lineForAttempt(report, result, state));
        });
    QObject::connect(&courier, &ZBOutboxCourier::reportLeft, &courier,
        [&](const ZBReportOutbox::Report &report) { print(lineForReport(report) + QStringLiteral(" (not sent)")); });
    QEventLoop loop;
    // start() only queues the first step, so passFinished cannot be emitted before exec() is
    // running.
    QObject::connect(&courier, &ZBOutboxCourier::passFinished, &loop, &QEventLoop::quit);
    courier.start();
    loop.exec();
    // The last submitter and its request were let go with deleteLater(), the
    // request by the submitter's destructor: two rounds, before the
    // application object goes.
    for (int round = 0; round < 2; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return allDelivered ? 0 : 1;
}

QString ZBOutboxCommands::lineForReport(const ZBReportOutbox::Report &report)
{
    // Placeholders %1 to %5 are filled by the first arg call and %6 by the second.
    QString line = QStringLiteral("%1 %2 company=\"%3\" url=%4 kept=%5 attempts=%6")
                       .arg(report.id, ZBReportOutbox::stateName(report.state), report.company, addressOf(report),
                           timeText(report.keptAt))
                       .arg(report.attempts);
    // Only a waiting report has a meaningful next attempt time.
    if (report.state == ZBReportOutbox::State::Waiting)
        line += QStringLiteral(" next=") + timeText(report.nextAttempt);
    if (!report.lastResult.isEmpty())
        line += QStringLiteral(" last=\"%1\"").arg(report.lastResult);
    return line;
}

QString ZBOutboxCommands::lineForAttempt(
    const ZBReportOutbox::Report &report, const ZBSubmissionResult &result, std::optional<ZBReportOutbox::State> state)
{
    // An attempt with no resulting state was delivered and is named so.
    const QString verdict = state ? ZBReportOutbox::stateName(*state) : QStringLiteral("delivered");
    return QStringLiteral("%1 %2 url=%3 result=\"%4\"").arg(report.id, verdict, addressOf(report), result.description);
}
