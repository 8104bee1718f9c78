#pragma once

#include <QDateTime>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <optional>

class QByteArray;

// One crash report as the reporter posts it: its four text fields, whole, and
// the moment it came in.
class ZBCollectedReport
{
public:
    // "userNotes", "crashLog", "consoleLog" and "userEmail", in that order.
    static const QStringList fieldNames;

    // The report in the sections of a multipart/form-data body: each field
    // exactly once, as UTF-8 text (empty is fine). Sections with other names
    // are not part of a report and are left out. Absent, with the reason in
    // problem, when the sections are not a report.
    static std::optional<ZBCollectedReport> fromFormSections(
        const QMultiHash<QString, QByteArray> &sections, const QDateTime &received, QString *problem);
    // A report as it was stored: the fields in the order of fieldNames, and the symbolized log or a null string.
    static ZBCollectedReport fromStored(
        const QStringList &fields, const QDateTime &received, const QString &symbolizedCrashLog);

    QString field(const QString &name) const;
    // The crash log with its frames resolved to source lines, kept beside the log as received.
    void setSymbolizedCrashLog(const QString &log) { mSymbolizedCrashLog = log; }
    // Null when the collector does not symbolize.
    QString symbolizedCrashLog() const { return mSymbolizedCrashLog; }
    QDateTime received() const { return mReceived; }

    // The stored form: one JSON object with "id", "received" (UTC, ISO 8601
    // with milliseconds), the four fields and, when there is one, the
    // "symbolizedCrashLog", UTF-8 throughout.
    QByteArray toJson(const QString &identifier) const;

private:
    ZBCollectedReport() = default;

    QStringList mFields; // in the order of fieldNames
    QDateTime mReceived;
    QString mSymbolizedCrashLog;
};
