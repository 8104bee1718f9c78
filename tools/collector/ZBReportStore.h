#pragma once

#include <QString>

#include <optional>

class ZBCollectedReport;

// The data folder of the collector: one "<id>.json" file per report, written
// whole under a name no other report has, readable by its owner only.
class ZBReportStore
{
public:
    explicit ZBReportStore(const QString &folder);

    // Creates the folder when missing; false (and a log line) when it cannot
    // be made.
    bool prepare() const;
    QString folder() const { return mFolder; }

    // The new report's id, or absent after a logged failure. A file appears
    // complete or not at all, and never replaces another report. Safe to call
    // from several threads at once.
    std::optional<QString> store(const ZBCollectedReport &report) const;

private:
    QString mFolder;
};
