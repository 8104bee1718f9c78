// A C++ host using the installed headers and library: starts the reporter its installation has, says what became
// of it, then crashes.
#include <ZBCrashReporter.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    ZBCrashReporter::Settings settings;
    settings.company = "ACME";
    settings.serverPostURL = "http://127.0.0.1:9/report";
    const ZBCrashReporter::Result started = ZBCrashReporter::start(settings);
    std::printf("%s\npid=%d\n", started.message().c_str(), static_cast<int>(started.reporterPid));
    std::fflush(stdout);
    if (!started.ok())
        return EXIT_FAILURE;
    std::abort();
}
