#pragma once

#include "ZBWebAnswer.h"

#include <QByteArray>
#include <QString>

#include <optional>

class ZBReportStore;
struct ZBCrashGroup;

// The collector's read-only pages for the host maker: crash groups by count, a group's reports, a report whole, as
// HTML and as JSON under /api/, behind the admin token; and /healthz for load balancers, open to all. Reports are
// written by strangers, so every field is escaped and the pages load nothing from elsewhere. Safe from any thread,
// several at once.
class ZBWebPages
{
public:
    // A group's page lists its newest reports, this many at most.
    static constexpr int kReportsPerGroupPage = 200;

    // Without a token, only /healthz is served; every other page is not found.
    ZBWebPages(const ZBReportStore &store, const std::optional<QByteArray> &token);

    // The token in the file, without the line end; absent, with a log line, when it cannot be read, is empty or the
    // file is readable by others than its owner.
    static std::optional<QByteArray> tokenFromFile(const QString &path);

    // target: path and query as requested; authorization: the Authorization header's value, empty when absent.
    ZBWebAnswer answer(const QByteArray &target, const QByteArray &authorization) const;

private:
    bool authorized(const QByteArray &authorization) const;
    ZBWebAnswer groupList(bool json) const;
    ZBWebAnswer groupPage(const QString &groupId, bool json) const;
    ZBWebAnswer reportPage(const QString &reportId, bool json) const;

    const ZBReportStore &mStore;
    const std::optional<QByteArray> mToken;
};
