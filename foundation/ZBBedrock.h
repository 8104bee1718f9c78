#pragma once

#include <QStringList>
#include <QVariantMap>

#include <optional>

class QString;

// Error-swallowing file-manager operations: failure shows only as an absent
// or false result, never as a logged or returned error.
class ZBBedrock
{
public:
    // Keys of an attribute record.
    static const QString fileModificationDate; // QDateTime
    static const QString fileSize; // qint64
    static const QString fileType; // "directory", "regular", "symbolicLink" or "other"

    // Bare names of a folder's entries, hidden ones included, "." and ".."
    // excluded, unordered; absent when the folder cannot be listed.
    static std::optional<QStringList> zbSimpleArrayOfFilenamesInFolder(const QString &folderPath);
    // Attributes of the item itself (a symbolic link is not followed); absent
    // when it does not exist or cannot be examined.
    static std::optional<QVariantMap> zbSimpleAttributesDictionaryAtPath(const QString &path);
};
