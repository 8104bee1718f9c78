#pragma once

#include <QStringList>
#include <QVariantMap>

#include <optional>

class QString;

// Error-swallowing file-manager operations: failure shows only as an absent,
// false or zero result, never as a logged or returned error. Paths use "/"
// between components; an empty path names nothing.
class ZBBedrock
{
public:
    // Keys of an attribute record. zbSimpleChangeAttributes applies the
    // modification date and the permissions and leaves other keys alone.
    static const QString fileModificationDate; // QDateTime
    static const QString fileSize; // qint64
    static const QString fileType; // "directory", "regular", "symbolicLink" or "other"
    static const QString filePosixPermissions; // int, the mode's permission bits

    // Creates the folder, and the missing folders above it when asked (then an
    // existing folder counts as success), and gives the new folders the
    // attributes.
    static bool zbSimpleCreateDirectoryAtPath(
        const QString &path, bool withIntermediateDirectories, const QVariantMap &attributes);
    static bool zbSimpleCreateDirectoryAtPath(const QString &path, bool withIntermediateDirectories);
    static bool zbSimpleCreateDirectoryAtPath(const QString &path);
    // Bare names of a folder's entries, hidden ones included, "." and ".."
    // excluded, unordered; absent when the folder cannot be listed.
    static std::optional<QStringList> zbSimpleArrayOfFilenamesInFolder(const QString &folderPath);
    // Attributes of the item itself (a symbolic link is not followed); absent
    // when it does not exist or cannot be examined.
    static std::optional<QVariantMap> zbSimpleAttributesDictionaryAtPath(const QString &path);
    static bool zbSimpleChangeAttributes(const QVariantMap &attributes, const QString &path);
    // Copies a file, a symbolic link or a folder with everything in it,
    // replacing what is at the destination. Refuses, touching nothing, when one
    // path is the other or lies inside it.
    static bool zbSimpleCopyPath(const QString &sourcePath, const QString &destinationPath);
    // Moves or renames, across file systems too; never replaces an existing item.
    static bool zbSimpleMoveFileAtPath(const QString &sourcePath, const QString &destinationPath);
    // Removes the item (a folder with everything in it, a link but not its
    // target); nothing at the path counts as success.
    static bool zbSimpleDeleteFileAtPath(const QString &path);
    // The text stored in the symbolic link; absent when the path is not one.
    static std::optional<QString> zbSimplePathContentOfSymbolicLinkAtPath(const QString &path);
    // The base path when nothing is there, else the first free of "Report 2.txt",
    // "Report 3.txt" ... (a number before the extension, or after the name
    // when it has none).
    static QString zbPathForNonexistentFileWithBasePath(const QString &basePath);
};

// Existence tests follow symbolic links.
bool ZBFileExists(const QString &path);
bool ZBIsFolder(const QString &path);
// Whether the path's last component begins with ".".
bool ZBIsVisiblePath(const QString &path);
bool ZBIsHiddenPath(const QString &path);
// Whether the text itself begins with ".".
bool ZBHasDotPrefix(const QString &name);
bool ZBDeleteFile(const QString &path);
bool ZBCopyFile(const QString &sourcePath, const QString &destinationPath);
// Copies every visible entry of the source folder into the existing destination
// folder; stops at the first failed copy, keeping what was copied.
bool ZBCopyFolderContents(const QString &sourceFolder, const QString &destinationFolder);
// Full paths of the folder's visible entries, sub-folders only when asked;
// absent when the folder cannot be listed.
std::optional<QStringList> ZBVisiblePathsInFolder(const QString &folderPath, bool includeFolders);
// The user's freedesktop.org trash, $XDG_DATA_HOME/Trash (default
// ~/.local/share/Trash), whether or not it exists yet; absent without a home.
std::optional<QString> ZBTrashFolderPath();
// Moves the item into the trash under a name free there, with the .trashinfo
// record the desktop's file manager needs to show and restore it.
bool ZBMoveFileToTrash(const QString &path);
// The item's size in bytes (a link's own), 0 when it cannot be examined.
quint64 ZBFileSize(const QString &path);
