#pragma once

#include <QProcess>

#include <sys/resource.h>

// A child the test lets crash leaves no core file in the build folder.
inline void leaveNoCoreFile(QProcess &child)
{
    child.setChildProcessModifier([] {
        const rlimit noCore { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
    });
}
