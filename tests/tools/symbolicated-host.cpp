// A host built with debug information that is split off into separate files and stripped, as a release is: it
// crashes in the way its argument names, on lines the test finds by their "crash line" comments.
#include "ZBCrashReporter.h"
#include "symbolicated-library.h"

#include <cstring>

namespace crashsite {

__attribute__((noinline)) void crashInNamedFunction(volatile int *target)
{
    *target = 1; // crash line: named
}

__attribute__((always_inline)) inline void storeThroughInlinedFunction(volatile int *target)
{
    *target = 2; // crash line: inlined
}

__attribute__((noinline)) void crashThroughInlinedFunction(volatile int *target)
{
    storeThroughInlinedFunction(target); // crash line: inlined call
}

} // namespace crashsite

int main(int argc, char *argv[])
{
    if (argc != 2 || !ZBCrashReporter::installCrashHandler().ok())
        return 2;
    volatile int *volatile nowhere = nullptr;
    if (std::strcmp(argv[1], "named") == 0)
        crashsite::crashInNamedFunction(nowhere);
    else if (std::strcmp(argv[1], "inlined") == 0)
        crashsite::crashThroughInlinedFunction(nowhere);
    else if (std::strcmp(argv[1], "library") == 0)
        crashsite::crashInLibrary(nowhere);
    return 2;
}
