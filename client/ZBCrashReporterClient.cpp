/*
 * Implements the plain C entry points: installing the crash handler, starting the reporter
 * process, and turning a status into text. zbStartCrashReporter installs the handler, gives it the
 * host's version and identifier, then launches the reporter; a handler failure outranks the
 * launcher's own result.
 */
#include "ZBCrashReporterClient.h"

#include "ZBCrashHandler.h"
#include "ZBReporterLauncher.h"

ZBCrashReporterStatus zbInstallCrashHandler(int *systemError)
{
    bool folderFailed = false;
    const int error = ZBCrashHandler::install(folderFailed);
    if (systemError)
        *systemError = error;
    if (error == 0)
        return ZBCrashReporterStatusOK;
    // A nonzero error means installation failed; folderFailed tells a log folder that could not be
    // made from any other failure.
    return folderFailed ? ZBCrashReporterStatusNoLogFolder : ZBCrashReporterStatusHandlerNotInstalled;
}

ZBCrashReporterStatus zbStartCrashReporter(const ZBCrashReporterSettings *settings, ZBCrashReporterLaunch *launch)
{
    ZBCrashReporterLaunch ignored {};
    // A null launch pointer is redirected to a local, so the code below writes its outcome without
    // null checks.
    ZBCrashReporterLaunch &outcome = launch ? *launch : ignored;
    if (!settings) {
        outcome = ZBCrashReporterLaunch {};
        return ZBCrashReporterStatusInvalidSettings;
    }
    int handlerError = 0;
    const ZBCrashReporterStatus handler = zbInstallCrashHandler(&handlerError);
    ZBCrashHandler::describeHost(settings->version, settings->identifier);
    const ZBCrashReporterStatus reporter = ZBReporterLauncher::launch(*settings, outcome);
    // The reporter is still launched when the handler failed. The handler's status and error then
    // replace the launcher's, while its pid and path stay in the outcome.
    if (handler != ZBCrashReporterStatusOK) {
        outcome.systemError = handlerError;
        return handler;
    }
    return reporter;
}

const char *zbCrashReporterStatusText(ZBCrashReporterStatus status)
{
    switch (status) {
    case ZBCrashReporterStatusOK:
        return "The crash reporter is running";
    case ZBCrashReporterStatusInvalidSettings:
        return "No settings were given for the crash reporter";
    case ZBCrashReporterStatusReporterNotFound:
        return "The crash reporter executable was not found";
    case ZBCrashReporterStatusReporterNotStarted:
        return "The crash reporter could not be started";
    case ZBCrashReporterStatusNoLogFolder:
        return "The folder for crash logs could not be created";
    case ZBCrashReporterStatusHandlerNotInstalled:
        return "The crash handler could not be installed";
    }
    // Reached only for a value outside the enumeration, since every named status returns above.
    return "Unknown crash reporter status";
}
