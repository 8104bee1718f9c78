#pragma once

#include <optional>

class QString;

// Reads one value from a desktop key file: the "[Group]" / "Key=Value" format
// shared by .desktop entries and KDE's configuration files.
class ZBKeyFile
{
public:
    // The unlocalised value, escapes (\s \n \t \r \\) resolved; a key carrying
    // KDE's "[$e]"-style flags counts as the key. Absent when the file, the group
    // or the key is missing.
    static std::optional<QString> stringValue(const QString &path, const QString &group, const QString &key);
};
