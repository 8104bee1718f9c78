/* A C host built with the flags pkg-config gives. */
#include <ZBCrashReporterClient.h>

#include <stdio.h>

int main(void)
{
    ZBCrashReporterSettings settings = { "ACME", "http://127.0.0.1:9/report", NULL, "", "",
        "/nonexistent/crash-reporter", "1.0", "com.acme.Consumer" };
    ZBCrashReporterLaunch launch;
    const ZBCrashReporterStatus status = zbStartCrashReporter(&settings, &launch);
    printf("%s: %s\n", zbCrashReporterStatusText(status), launch.reporterPath);
    return status == ZBCrashReporterStatusReporterNotFound ? 0 : 1;
}
