#pragma once

// The handler of the fatal signals: writes one crash log into the user's DiagnosticReports folder, then hands the
// signal to the host's earlier handler or lets the process die of it, so that systemd-coredump and debuggers see
// the crash as it was.
class ZBCrashHandler
{
public:
    // 0 on success, else the errno of the failed step; `folderFailed` tells whether it was the log folder.
    static int install(bool &folderFailed);
    // The host's version and identifier for the logs of later crashes; null or empty texts stay "unknown".
    static void describeHost(const char *version, const char *identifier);
};
