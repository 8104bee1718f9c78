/*
 * Finds a debug file for one build ID by trying three names in each configured folder, in order,
 * and then asking libdebuginfod. A candidate is accepted only after libelf reads its GNU build ID
 * and it equals the one asked for. The debuginfod client is made once, in the constructor, and
 * only when DEBUGINFOD_URLS is non-empty at that moment. So addDebuginfodServers has to run before
 * a finder is built, or that finder never asks any server.
 */
#include "ZBDebugFileFinder.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <elfutils/debuginfod.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

namespace {

constexpr char kServersVariable[] = "DEBUGINFOD_URLS";

// The deleter has to accept null, because no client is kept when no servers are configured.
void endDebuginfod(debuginfod_client *client)
{
    if (client)
        debuginfod_end(client);
}

debuginfod_client *beginDebuginfod()
{
    // Read only at construction: servers put into the variable later do not give an existing
    // finder a client.
    return qEnvironmentVariableIsEmpty(kServersVariable) ? nullptr : debuginfod_begin();
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

ZBDebugFileFinder::ZBDebugFileFinder(const QStringList &debugFolders)
    : mDebugFolders(debugFolders)
    , mDebuginfod(beginDebuginfod(), &endDebuginfod)
{ }

ZBDebugFileFinder::~ZBDebugFileFinder() = default;

void ZBDebugFileFinder::addDebuginfodServers(const QString &urls)
{
    const QByteArray present = qgetenv(kServersVariable);
    // Existing servers stay first and the new ones follow after a space: present "A" plus "B"
    // becomes "A B".
    qputenv(kServersVariable, present.isEmpty() ? urls.toUtf8() : present + ' ' + urls.toUtf8());
}

std::optional<QString> ZBDebugFileFinder::find(const QString &buildId, const QString &moduleName)
{
    if (buildId.isEmpty())
        return std::nullopt;
    if (std::optional<QString> local = findInFolders(buildId, moduleName))
        return local;
    return findThroughDebuginfod(buildId);
}

std::optional<QString> ZBDebugFileFinder::findInFolders(const QString &buildId, const QString &moduleName) const
{
    // Splits off the first two hex digits as a folder, so build ID "4f3a91" gives
    // ".build-id/4f/3a91.debug".
    const QString byBuildId = QStringLiteral(".build-id/%1/%2.debug").arg(buildId.left(2), buildId.mid(2));
    for (const QString &folder : mDebugFolders) {
        // The first matching name in the first folder wins. A file with the right name but another
        // build ID is skipped, and the search goes on.
        for (const QString &name : { byBuildId, moduleName + QStringLiteral(".debug"), moduleName }) {
            const QString path = folder + QLatin1Char('/') + name;
            // The comparison is on exact text, so the build ID must be lower-case hex, as
            // buildIdOfFile produces.
            if (isRegularFile(path) && buildIdOfFile(path) == buildId)
                return path;
        }
    }
    return std::nullopt;
}

std::optional<QString> ZBDebugFileFinder::findThroughDebuginfod(const QString &buildId)
{
    if (!mDebuginfod)
        return std::nullopt;
    const QByteArray hex = buildId.toLatin1();
    char *cachedPath = nullptr;
    // A length of 0 tells libdebuginfod that the build ID is given as hex text.
    const int descriptor = debuginfod_find_debuginfo(
        mDebuginfod.get(), reinterpret_cast<const unsigned char *>(hex.constData()), 0, &cachedPath);
    if (descriptor < 0)
        return std::nullopt;
    // Only the cached path is used, so the returned descriptor is closed and the path string
    // libdebuginfod allocated is released with free.
    close(descriptor);
    const QString path = QString::fromLocal8Bit(cachedPath);
    std::free(cachedPath);
    // A server may hold a wrong file under the right name.
    if (buildIdOfFile(path) != buildId)
        return std::nullopt;
    return path;
}

QString ZBDebugFileFinder::buildIdOfFile(const QString &path)
{
    // libelf requires elf_version before elf_begin in the process.
    elf_version(EV_CURRENT);
    const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    QString buildId;
    if (Elf *elf = elf_begin(descriptor, ELF_C_READ_MMAP, nullptr)) {
        const void *bytes = nullptr;
        const ssize_t length = dwelf_elf_gnu_build_id(elf, &bytes);
        // toHex writes two lower-case digits per byte, matching the crash log's build IDs.
        if (length > 0)
            buildId = QString::fromLatin1(QByteArray(static_cast<const char *>(bytes), length).toHex());
        elf_end(elf);
    }
    close(descriptor);
    return buildId;
}
