#include "symbolicated-library.h"

namespace crashsite {

__attribute__((noinline)) void crashInLibrary(volatile int *target)
{
    *target = 3; // crash line: library
}

} // namespace crashsite
