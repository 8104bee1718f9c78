#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct debuginfod_client;

// Finds the debug file of one build of a module: in local folders, then through the debuginfod servers that
// DEBUGINFOD_URLS names. A file is only ever answered when its own GNU build ID is the one asked for, so that no
// other build's lines are shown.
class ZBDebugFileFinder
{
public:
    // Searched in each folder, in order: ".build-id/ab/cdef….debug" (the layout distributions install and
    // debuginfod serves), then "<module>.debug" and "<module>" beside where the module's binary is kept.
    explicit ZBDebugFileFinder(const QStringList &debugFolders);
    ~ZBDebugFileFinder();
    ZBDebugFileFinder(const ZBDebugFileFinder &) = delete;
    ZBDebugFileFinder &operator=(const ZBDebugFileFinder &) = delete;

    // Makes every finder created afterwards ask these servers (space-separated URLs) as well as any that
    // DEBUGINFOD_URLS already names. The environment is libdebuginfod's only way in: call it before other
    // threads start.
    static void addDebuginfodServers(const QString &urls);

    // The path of a file holding the module's debug information, whose build ID (lower-case hex) matches.
    std::optional<QString> find(const QString &buildId, const QString &moduleName);

    // The GNU build ID of an ELF file, in lower-case hex; empty when it has none or is not ELF.
    static QString buildIdOfFile(const QString &path);

private:
    std::optional<QString> findInFolders(const QString &buildId, const QString &moduleName) const;
    std::optional<QString> findThroughDebuginfod(const QString &buildId);

    QStringList mDebugFolders;
    std::unique_ptr<debuginfod_client, void (*)(debuginfod_client *)> mDebuginfod;
};
