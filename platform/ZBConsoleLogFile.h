#pragma once

#include <QtGlobal>

#include <optional>

class QString;

// The console log file that stands in for the journal when the journal cannot be asked: the user's own
// file under the local library folder (by user id, else by login name), else the shared /var/tmp/console.log.
// It is taken whole, neither filtered by application nor by time, up to a cap.
class ZBConsoleLogFile
{
public:
    // A text field and a form field that stay usable: 512 Ki UTF-16 code units, the oldest part of the file.
    static constexpr qsizetype kMaximumLength = 0x80000;

    // The first of the three paths that exists (following links); the shared one when none does.
    static QString chosenPath();
    // The text of the file at path, cut to kMaximumLength; nothing when it does not exist, cannot be read, is
    // not UTF-8, or is not a regular file of the user's or root's (a link is followed only in a folder that no
    // other user can write).
    static std::optional<QString> contentsOfFile(const QString &path);
    // contentsOfFile(chosenPath()).
    static std::optional<QString> contents();
};
