#pragma once

#include "ZBCrashReporterClient.h"

#include <optional>
#include <string>

// The C++ face of the crash reporter client: the same calls with owned strings. Header-only over the C functions,
// so that the shared library's interface stays plain C whatever the host's C++ library is.
class ZBCrashReporter
{
public:
    struct Settings
    {
        std::string company;
        std::string serverPostURL;
        std::optional<std::string> fromAddr;
        std::string targetBundlePath;
        std::string userInfo;
        std::string reporterPath; // empty: searched
        std::string version; // empty: "unknown"
        std::string identifier; // empty: "unknown"
    };

    struct Result
    {
        ZBCrashReporterStatus status = ZBCrashReporterStatusOK;
        pid_t reporterPid = 0;
        int systemError = 0;
        std::string reporterPath;

        bool ok() const { return status == ZBCrashReporterStatusOK; }
        std::string message() const
        {
            std::string text = zbCrashReporterStatusText(status);
            if (!reporterPath.empty())
                text += " (" + reporterPath + ")";
            return text;
        }
    };

    // Installs the crash handler and starts the reporter beside the host.
    static Result start(const Settings &settings)
    {
        const ZBCrashReporterSettings plain { settings.company.c_str(), settings.serverPostURL.c_str(),
            settings.fromAddr ? settings.fromAddr->c_str() : nullptr, settings.targetBundlePath.c_str(),
            settings.userInfo.c_str(), settings.reporterPath.c_str(), settings.version.c_str(),
            settings.identifier.c_str() };
        ZBCrashReporterLaunch launch {};
        Result result;
        result.status = zbStartCrashReporter(&plain, &launch);
        result.reporterPid = launch.reporterPid;
        result.systemError = launch.systemError;
        result.reporterPath = launch.reporterPath;
        return result;
    }

    // Installs only the crash handler.
    static Result installCrashHandler()
    {
        Result result;
        result.status = zbInstallCrashHandler(&result.systemError);
        return result;
    }
};
