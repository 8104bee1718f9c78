#include "ZBBedrock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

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
    const QDir folder(folderPath);
    if (folderPath.isEmpty() || !folder.exists() || !folder.isReadable())
        return std::nullopt;
    return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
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
