#pragma once

#include <memory>

class QFile;
class QString;

// Opens the files the reporter shows and sends (crash logs, the console log file) only when nobody but the user
// or root can have put them there: a regular file owned by the user or by root. In a folder that other users can
// write, a symbolic link is not followed, since another user may have planted it to point at the user's own
// private files. A refused file reads as missing; why is logged once per path.
class ZBOwnedFile
{
public:
    ZBOwnedFile() = delete;

    // Open for reading, or null when the file is missing, unreadable or refused.
    static std::unique_ptr<QFile> open(const QString &path);
    // Whether open() would take the file now.
    static bool mayRead(const QString &path);
};
