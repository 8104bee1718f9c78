// A C++ host using the installed headers and library.
#include <ZBCrashReporter.h>

#include <cstdio>

int main()
{
    const ZBCrashReporter::Result installed = ZBCrashReporter::installCrashHandler();
    std::printf("%s\n", installed.message().c_str());
    return installed.ok() ? 0 : 1;
}
