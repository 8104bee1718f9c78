#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// What a crash report says about the machine: the operating system's version
// and build (os-release), the machine's model name (firmware tables), its
// physical memory, and a fresh private temporary file. Used on the main thread
// only, like the application controller that forwards to it.
class ZBSystemInformation
{
public:
    // Where the descriptions are read; tests point them at their own files.
    struct Sources
    {
        // Tried in order; the first that can be read is the os-release file.
        QStringList osReleasePaths;
        // Tried in order; the first that holds a non-empty name gives the model.
        QStringList modelNamePaths;
    };

    // Keys of the system version dictionary that every consumer may rely on.
    static const QString productVersionKey; // "ProductVersion", from VERSION_ID
    static const QString productBuildVersionKey; // "ProductBuildVersion", from BUILD_ID or the kernel release

    // The template of temporary file names; its six X are replaced.
    static const QString temporaryFilenameTemplate; // "ZBCrashReporter-XXXXXX"

    // Replaces the trailing X of a path with characters that make it unique.
    using NameFiller = std::function<QString(const QString &pathTemplate)>;

    // The system's own files: /etc/os-release, then /usr/lib/os-release; the DMI
    // product name, then the device tree's model.
    ZBSystemInformation();
    explicit ZBSystemInformation(Sources sources);

    // The process-wide instance, reading the system's own files.
    static ZBSystemInformation &shared();

    // The os-release fields, plus "ProductVersion" and "ProductBuildVersion";
    // absent when no os-release file can be read. Once read it stays cached and
    // is never read again; a failed read is tried again on the next call.
    std::optional<QVariantMap> systemVersionDictionary();
    // The null text when absent.
    QString systemProductVersion();
    QString systemProductBuildVersion();

    // The empty text (and a log line) when the firmware names no model, as in
    // many virtual machines and containers.
    QString machineModelName() const;
    // 0 (and a log line) when the system does not tell.
    static quint64 machinePhysicalMemoryInMegabytes();

    // A new, empty file only its owner can use (0700 before the file-creation
    // mask) in the temporary folder ($TMPDIR, else /tmp); its full path, or the
    // null text after a logged failure. Removing it is the caller's business.
    static QString temporaryFilename();
    // The same in the given folder, with names made by the given filler.
    static QString temporaryFilename(const QString &folder, const NameFiller &fillName);

private:
    Sources mSources;
    std::optional<QVariantMap> mSystemVersionDictionary;
};
