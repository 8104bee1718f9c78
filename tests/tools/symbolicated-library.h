#pragma once

namespace crashsite {
// Crashes inside a shared library of the host's own, stripped like the host.
void crashInLibrary(volatile int *target);
} // namespace crashsite
