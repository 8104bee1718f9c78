#pragma once

#include "ZBCrashReporterClient.h"

// Finds the reporter executable and starts it detached beside the host, with the host's settings as `-key value`
// pairs and the host's own pid.
class ZBReporterLauncher
{
public:
    static ZBCrashReporterStatus launch(const ZBCrashReporterSettings &settings, ZBCrashReporterLaunch &launch);
};
