#pragma once

#include <QHash>
#include <QString>

#include <memory>

class ZBDebugFileFinder;
class ZBModuleDebugInfo;

// Rewrites a crash log of the client library with each frame's function, source file and line, inlined functions
// included, from the debug files of the exact builds its "Binary Images" name. One module's debug information is
// opened once however many frames and logs use it; make one per run (or per report), as it keeps them all.
class ZBCrashLogSymbolicator
{
public:
    explicit ZBCrashLogSymbolicator(ZBDebugFileFinder &finder);
    ~ZBCrashLogSymbolicator();
    ZBCrashLogSymbolicator(const ZBCrashLogSymbolicator &) = delete;
    ZBCrashLogSymbolicator &operator=(const ZBCrashLogSymbolicator &) = delete;

    // The log with every frame that could be resolved rewritten; every other line, and every frame that could not,
    // exactly as it was.
    QString symbolicated(const QString &crashLog);

private:
    ZBModuleDebugInfo *debugInfoFor(const QString &moduleName, const QString &buildId);

    ZBDebugFileFinder &mFinder;
    // By build ID; null for a build whose debug information was not found, so that it is not looked for twice.
    QHash<QString, std::shared_ptr<ZBModuleDebugInfo>> mModules;
};
