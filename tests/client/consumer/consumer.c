/* A C host built with the flags pkg-config gives: starts the reporter its installation has, says what became of
 * it, then crashes. */
#include <ZBCrashReporterClient.h>

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    ZBCrashReporterSettings settings
        = { "ACME", "http://127.0.0.1:9/report", NULL, "", "", NULL, "1.0", "com.acme.Consumer" };
    ZBCrashReporterLaunch launch;
    const ZBCrashReporterStatus status = zbStartCrashReporter(&settings, &launch);
    printf("%s: %s\npid=%d\n", zbCrashReporterStatusText(status), launch.reporterPath, (int)launch.reporterPid);
    fflush(stdout);
    if (status != ZBCrashReporterStatusOK)
        return 1;
    abort();
}
