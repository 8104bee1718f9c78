#include "ZBBedrock.h"

#include "ZBInspection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

const QString ZBBedrock::fileModificationDate = QStringLiteral("NSFileModificationDate");
const QString ZBBedrock::fileSize = QStringLiteral("NSFileSize");
const QString ZBBedrock::fileType = QStringLiteral("NSFileType");
const QString ZBBedrock::filePosixPermissions = QStringLiteral("NSFilePosixPermissions");

namespace {

constexpr mode_t permissionBits = 07777;
// The trash spec asks for a trash only its owner can enter.
constexpr mode_t privateFolderMode = 0700;
constexpr mode_t trashInfoMode = 0600;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<struct stat> linkStatus(const QString &path)
{
    struct stat status
    {
    };
    if (path.isEmpty() || ::lstat(nativePath(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

std::optional<struct stat> targetStatus(const QString &path)
{
    struct stat status
    {
    };
    if (path.isEmpty() || ::stat(nativePath(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// Anything at all, a dangling symbolic link included, takes up the name.
bool itemExists(const QString &path)
{
    return linkStatus(path).has_value();
}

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

QString withoutTrailingSeparators(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    return path.first(end);
}

QString lastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSeparators(path);
    return trimmed == QLatin1String("/") ? trimmed : trimmed.sliced(trimmed.lastIndexOf(u'/') + 1);
}

// The folder above the path, "/" for an item at the root, empty for a bare name.
QString parentPath(const QString &path)
{
    const QString trimmed = withoutTrailingSeparators(path);
    const qsizetype separator = trimmed.lastIndexOf(u'/');
    return separator == 0 ? QStringLiteral("/") : trimmed.first(qMax<qsizetype>(separator, 0));
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The n-th candidate for a name: the name itself, then "Report 2.txt",
// "Report 3.txt" ... A leading dot ('.profile') or a trailing one ('notes.')
// does not start an extension.
QString numberedName(const QString &name, qint64 number)
{
    if (number == 1)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return QStringLiteral("%1 %2").arg(name).arg(number);
    return QStringLiteral("%1 %2.%3").arg(name.first(dot)).arg(number).arg(name.sliced(dot + 1));
}

std::optional<QString> symbolicLinkContent(const QString &path)
{
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(nativePath(path).constData(), buffer.data(), size_t(buffer.size()));
        if (length < 0)
            return std::nullopt;
        if (length < buffer.size())
            return QFile::decodeName(buffer.first(length));
        buffer.resize(buffer.size() * 2);
    }
}

// Where the item would be, its folder resolved, but not the item itself: a
// link is an item of its own.
QString resolvedLocation(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString folder = QFileInfo(parentPath(absolute)).canonicalFilePath();
    return folder.isEmpty() ? absolute : joinPath(folder, lastPathComponent(absolute));
}

bool isSameOrInside(const QString &path, const QString &folder)
{
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + u'/');
}

bool copyItem(const QString &sourcePath, const QString &destinationPath);

bool copyFolder(const QString &sourcePath, const QString &destinationPath, mode_t mode)
{
    // Owner-writable while it fills; its own permissions come last.
    if (::mkdir(nativePath(destinationPath).constData(), S_IRWXU) != 0)
        return false;
    const std::optional<QStringList> names = ZBBedrock::zbSimpleArrayOfFilenamesInFolder(sourcePath);
    if (!names)
        return false;
    for (const QString &name : *names) {
        if (!copyItem(joinPath(sourcePath, name), joinPath(destinationPath, name)))
            return false;
    }
    return ::chmod(nativePath(destinationPath).constData(), mode & permissionBits) == 0;
}

// Links are copied as links, folders with everything in them; devices, pipes
// and sockets are not copied.
bool copyItem(const QString &sourcePath, const QString &destinationPath)
{
    const std::optional<struct stat> status = linkStatus(sourcePath);
    if (!status)
        return false;
    if (S_ISLNK(status->st_mode)) {
        const std::optional<QString> target = symbolicLinkContent(sourcePath);
        return target && ::symlink(nativePath(*target).constData(), nativePath(destinationPath).constData()) == 0;
    }
    if (S_ISDIR(status->st_mode))
        return copyFolder(sourcePath, destinationPath, status->st_mode);
    // QFile::copy carries the permissions as root sees them, so they are set
    // from the source's mode instead.
    return S_ISREG(status->st_mode) && QFile::copy(sourcePath, destinationPath)
        && ::chmod(nativePath(destinationPath).constData(), status->st_mode & permissionBits) == 0;
}

bool removeItem(const QString &path)
{
    const std::optional<struct stat> status = linkStatus(path);
    if (status && S_ISDIR(status->st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(nativePath(path).constData()) == 0;
}

// A rename that never replaces; where the file system cannot promise that
// atomically, the destination is checked first. Gives 0 or the errno.
int renameWithoutReplacing(const QString &sourcePath, const QString &destinationPath)
{
    const QByteArray source = nativePath(sourcePath);
    const QByteArray destination = nativePath(destinationPath);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    if (itemExists(destinationPath))
        return EEXIST;
    return ::rename(source.constData(), destination.constData()) == 0 ? 0 : errno;
}

// Between file systems a move is a copy and a removal. A copy that fails is
// taken back; a source that cannot be removed stays, and so does its copy, so
// that nothing is lost.
bool moveAcrossFileSystems(const QString &sourcePath, const QString &destinationPath)
{
    if (itemExists(destinationPath))
        return false;
    if (!copyItem(sourcePath, destinationPath)) {
        removeItem(destinationPath);
        return false;
    }
    return removeItem(sourcePath);
}

bool applyPermissions(const QString &path, const QVariant &permissions)
{
    bool valid = false;
    const int mode = permissions.toInt(&valid);
    return valid
        && ::fchmodat(AT_FDCWD, nativePath(path).constData(), mode_t(mode) & permissionBits, AT_SYMLINK_NOFOLLOW) == 0;
}

bool applyModificationDate(const QString &path, const QVariant &date)
{
    const QDateTime modified = date.toDateTime();
    if (!modified.isValid())
        return false;
    const qint64 milliseconds = modified.toMSecsSinceEpoch();
    const struct timespec times[2] = {
        { 0, UTIME_OMIT },
        { time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000 },
    };
    return ::utimensat(AT_FDCWD, nativePath(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The base-directory spec asks for 0700 on data folders made on demand.
bool makePrivateFolder(const QString &path)
{
    return ZBBedrock::zbSimpleCreateDirectoryAtPath(
        path, true, { { ZBBedrock::filePosixPermissions, int(privateFolderMode) } });
}

// The record that lets a file manager show where a trashed item came from and
// put it back: the original absolute path, percent-encoded, and the local time.
QByteArray trashInfoRecord(const QString &originalPath)
{
    const QString absolute = QDir::cleanPath(QFileInfo(originalPath).absoluteFilePath());
    const QString deletionDate = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    return "[Trash Info]\nPath=" + nativePath(absolute).toPercentEncoding("/")
        + "\nDeletionDate=" + deletionDate.toLatin1() + '\n';
}

enum class Creation { Created, NameTaken, Failed };

// Creates the file only if nothing is there yet; a file that cannot be
// written whole is taken away again.
Creation createNewFile(const QString &path, const QByteArray &content)
{
    const int descriptor = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, trashInfoMode);
    if (descriptor < 0)
        return errno == EEXIST ? Creation::NameTaken : Creation::Failed;
    QFile file;
    if (!file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        QFile::remove(path);
        return Creation::Failed;
    }
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    if (!written)
        QFile::remove(path);
    return written ? Creation::Created : Creation::Failed;
}

} // namespace

// The attributes go on once every folder exists: a child's creation would
// otherwise change its parent's modification date, and a read-only parent
// could not take a child at all.
bool ZBBedrock::zbSimpleCreateDirectoryAtPath(
    const QString &path, bool withIntermediateDirectories, const QVariantMap &attributes)
{
    if (path.isEmpty())
        return false;
    if (withIntermediateDirectories && ZBIsFolder(path))
        return true;
    QStringList created { path };
    if (withIntermediateDirectories) {
        for (QString parent = parentPath(path); !parent.isEmpty() && !itemExists(parent); parent = parentPath(parent))
            created.prepend(parent);
    }
    for (const QString &folder : std::as_const(created)) {
        const bool made = ::mkdir(nativePath(folder).constData(), 0777) == 0;
        // Another process may make a folder of the chain meanwhile.
        if (!made && !(withIntermediateDirectories && errno == EEXIST && ZBIsFolder(folder)))
            return false;
    }
    return attributes.isEmpty() || std::all_of(created.cbegin(), created.cend(), [&](const QString &folder) {
        return zbSimpleChangeAttributes(attributes, folder);
    });
}

bool ZBBedrock::zbSimpleCreateDirectoryAtPath(const QString &path, bool withIntermediateDirectories)
{
    return zbSimpleCreateDirectoryAtPath(path, withIntermediateDirectories, QVariantMap());
}

bool ZBBedrock::zbSimpleCreateDirectoryAtPath(const QString &path)
{
    return zbSimpleCreateDirectoryAtPath(path, true);
}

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
    const std::optional<struct stat> status = linkStatus(path);
    if (!status)
        return std::nullopt;
    return QVariantMap {
        { fileModificationDate, dateOf(status->st_mtim) },
        { fileSize, qint64(status->st_size) },
        { fileType, fileTypeOf(status->st_mode) },
        { filePosixPermissions, int(status->st_mode & permissionBits) },
    };
}

bool ZBBedrock::zbSimpleChangeAttributes(const QVariantMap &attributes, const QString &path)
{
    if (!itemExists(path))
        return false;
    bool applied = true;
    if (attributes.contains(filePosixPermissions))
        applied = applyPermissions(path, attributes.value(filePosixPermissions)) && applied;
    if (attributes.contains(fileModificationDate))
        applied = applyModificationDate(path, attributes.value(fileModificationDate)) && applied;
    return applied;
}

bool ZBBedrock::zbSimpleCopyPath(const QString &sourcePath, const QString &destinationPath)
{
    if (ZBIsEmptyString(sourcePath) || ZBIsEmptyString(destinationPath) || !ZBFileExists(sourcePath))
        return false;
    // Removing the destination first would otherwise delete the source itself,
    // and copying a folder into itself would never end.
    const QString source = resolvedLocation(sourcePath);
    const QString destination = resolvedLocation(destinationPath);
    if (isSameOrInside(source, destination) || isSameOrInside(destination, source))
        return false;
    if (itemExists(destinationPath))
        ZBDeleteFile(destinationPath);
    return copyItem(sourcePath, destinationPath);
}

bool ZBBedrock::zbSimpleMoveFileAtPath(const QString &sourcePath, const QString &destinationPath)
{
    if (ZBIsEmptyString(sourcePath) || ZBIsEmptyString(destinationPath))
        return false;
    const int error = renameWithoutReplacing(sourcePath, destinationPath);
    return error == 0 || (error == EXDEV && moveAcrossFileSystems(sourcePath, destinationPath));
}

bool ZBBedrock::zbSimpleDeleteFileAtPath(const QString &path)
{
    if (ZBIsEmptyString(path) || !itemExists(path))
        return true;
    return removeItem(path);
}

std::optional<QString> ZBBedrock::zbSimplePathContentOfSymbolicLinkAtPath(const QString &path)
{
    if (ZBIsEmptyString(path))
        return std::nullopt;
    return symbolicLinkContent(path);
}

QString ZBBedrock::zbPathForNonexistentFileWithBasePath(const QString &basePath)
{
    if (!itemExists(basePath))
        return basePath;
    const QString trimmed = withoutTrailingSeparators(basePath);
    const QString folderPart = trimmed.first(trimmed.lastIndexOf(u'/') + 1);
    const QString name = trimmed.sliced(folderPart.size());
    for (qint64 number = 2;; ++number) {
        const QString candidate = folderPart + numberedName(name, number);
        if (!itemExists(candidate))
            return candidate;
    }
}

bool ZBFileExists(const QString &path)
{
    return targetStatus(path).has_value();
}

bool ZBIsFolder(const QString &path)
{
    const std::optional<struct stat> status = targetStatus(path);
    return status && S_ISDIR(status->st_mode);
}

bool ZBIsVisiblePath(const QString &path)
{
    return !ZBHasDotPrefix(lastPathComponent(path));
}

bool ZBIsHiddenPath(const QString &path)
{
    return !ZBIsVisiblePath(path);
}

bool ZBHasDotPrefix(const QString &name)
{
    return name.startsWith(u'.');
}

bool ZBDeleteFile(const QString &path)
{
    return ZBBedrock::zbSimpleDeleteFileAtPath(path);
}

bool ZBCopyFile(const QString &sourcePath, const QString &destinationPath)
{
    return ZBBedrock::zbSimpleCopyPath(sourcePath, destinationPath);
}

bool ZBCopyFolderContents(const QString &sourceFolder, const QString &destinationFolder)
{
    if (!ZBIsFolder(sourceFolder))
        return false;
    const std::optional<QStringList> names = ZBBedrock::zbSimpleArrayOfFilenamesInFolder(sourceFolder);
    if (!names)
        return false;
    for (const QString &name : *names) {
        if (!ZBHasDotPrefix(name) && !ZBCopyFile(joinPath(sourceFolder, name), joinPath(destinationFolder, name)))
            return false;
    }
    return true;
}

std::optional<QStringList> ZBVisiblePathsInFolder(const QString &folderPath, bool includeFolders)
{
    const std::optional<QStringList> names = ZBBedrock::zbSimpleArrayOfFilenamesInFolder(folderPath);
    if (!names)
        return std::nullopt;
    QStringList paths;
    for (const QString &name : *names) {
        const QString path = joinPath(folderPath, name);
        if (!ZBHasDotPrefix(name) && (includeFolders || !ZBIsFolder(path)))
            paths.append(path);
    }
    return paths;
}

std::optional<QString> ZBTrashFolderPath()
{
    // Relative values are invalid under the base-directory spec and ignored.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return std::nullopt;
        dataHome = joinPath(home, QStringLiteral(".local/share"));
    }
    return joinPath(dataHome, QStringLiteral("Trash"));
}

// The record goes first and is created exclusively, as the trash spec asks, so
// that a name is claimed in info/ before anything lands in files/.
bool ZBMoveFileToTrash(const QString &path)
{
    const QString name = lastPathComponent(path);
    if (!itemExists(path) || name == QLatin1String("/") || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    const std::optional<QString> trash = ZBTrashFolderPath();
    if (!trash)
        return false;
    const QString filesFolder = joinPath(*trash, QStringLiteral("files"));
    const QString infoFolder = joinPath(*trash, QStringLiteral("info"));
    if (!makePrivateFolder(*trash) || !makePrivateFolder(filesFolder) || !makePrivateFolder(infoFolder))
        return false;
    const QByteArray trashInfo = trashInfoRecord(path);
    for (qint64 number = 1;; ++number) {
        const QString candidate = numberedName(name, number);
        const QString destination = joinPath(filesFolder, candidate);
        if (itemExists(destination))
            continue;
        const QString infoPath = joinPath(infoFolder, candidate + QStringLiteral(".trashinfo"));
        const Creation record = createNewFile(infoPath, trashInfo);
        if (record == Creation::NameTaken)
            continue;
        if (record == Creation::Failed)
            return false;
        if (ZBBedrock::zbSimpleMoveFileAtPath(path, destination))
            return true;
        if (!itemExists(destination))
            QFile::remove(infoPath);
        return false;
    }
}

quint64 ZBFileSize(const QString &path)
{
    const std::optional<QVariantMap> attributes = ZBBedrock::zbSimpleAttributesDictionaryAtPath(path);
    return attributes ? attributes->value(ZBBedrock::fileSize).toULongLong() : 0;
}
