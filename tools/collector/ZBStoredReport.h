#pragma once

#include "ZBCollectedReport.h"

#include <QString>

// A report as the store keeps it: under its id, in the crash group of its signature.
struct ZBStoredReport
{
    QString id;
    QString groupId;
    ZBCollectedReport report;
};
