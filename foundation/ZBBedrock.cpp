#include "ZBBedrock.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

const QString ZBBedrock::fileModificationDate = QStringLiteral("NSFileModificationDate");
const QString ZBBedrock::fileSize = QStringLiteral("NSFileSize");
const QString ZBBedrock::fileType = QStringLiteral("NSFileType");

namespace {

QString fileTypeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("directory");
    if (S_ISREG(mode))
        return QStringLiteral("regular");
    if (S_ISLNK(mode))
        return QStringLiteral("symbolicLink");
    return QStringLiteral("other");
}

QDateTime dateOf(const struct timespec &time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

} // namespace

std::optional<QStringList> ZBBedrock::zbSimpleArrayOfFilenamesInFolder(const QString &folderPath)
{
    // readdir(3) directly: QDir builds a file-info record for every entry,
    // which made listing a folder of 100,000 crash logs several times slower.
    if (folderPath.isEmpty())
        return std::nullopt;
    const std::unique_ptr<DIR, int (*)(DIR *)> folder(::opendir(QFile::encodeName(folderPath).constData()), ::closedir);
    if (!folder)
        return std::nullopt;
    QStringList names;
    errno = 0;
    while (const struct dirent *entry = ::readdir(folder.get())) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        names << QFile::decodeName(name);
    }
    if (errno != 0)
        return std::nullopt;
    return names;
}

std::optional<QVariantMap> ZBBedrock::zbSimpleAttributesDictionaryAtPath(const QString &path)
{
    struct stat status
    {
    };
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return QVariantMap {
        { fileModificationDate, dateOf(status.st_mtim) },
        { fileSize, qint64(status.st_size) },
        { fileType, fileTypeOf(status.st_mode) },
    };
}
