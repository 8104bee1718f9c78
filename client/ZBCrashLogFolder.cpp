/*
 * Finds, creates and trims the folder where crash logs go. appendPath builds the folder's path
 * into a ZBSignalSafeText from ZB_USER_LIBRARY_DIR, else an absolute XDG_STATE_HOME, else the home
 * folder plus .local/state, and always ends it in Logs/DiagnosticReports. create makes each
 * missing level of that path private to the user. removeOldLogs lists the program's regular log
 * files owned by the user, sorts them newest first by modification time and unlinks every one past
 * the first `kept`.
 */
#include "ZBCrashLogFolder.h"

#include "ZBSignalSafeText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
// Too small a buffer for the user's entry makes getpwuid_r fail, and then appendHomeFolder returns
// false.
constexpr size_t kPasswordEntryBufferSize = 16384;

// $HOME as Qt reads it, else the password database's entry for the user.
bool appendHomeFolder(ZBSignalSafeText &path)
{
    if (const char *home = zbNonEmpty(std::getenv("HOME"))) {
        path.append(home);
        return true;
    }
    // Static, so the 16 KiB stay off the stack.
    static char entryBuffer[kPasswordEntryBufferSize];
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, entryBuffer, sizeof entryBuffer, &found) != 0 || !found
        || !zbNonEmpty(found->pw_dir))
        return false;
    path.append(found->pw_dir);
    return true;
}

bool appendCurrentFolder(ZBSignalSafeText &path)
{
    // A current folder longer than this makes getcwd fail, and appendPath then fails with it.
    static char folder[4096];
    if (!getcwd(folder, sizeof folder))
        return false;
    // The slash joins the current folder and the relative override: "/home/u" and "logs" give
    // "/home/u/logs".
    path.append(folder).append("/");
    return true;
}

} // namespace

bool ZBCrashLogFolder::appendPath(ZBSignalSafeText &path)
{
    // An empty override counts as none rather than as the file system's root.
    // A relative override is taken from the current folder now, since the host may change folders before it
    // crashes.
    if (const char *overridden = zbNonEmpty(std::getenv("ZB_USER_LIBRARY_DIR"))) {
        if (overridden[0] != '/' && !appendCurrentFolder(path))
            return false;
        path.append(overridden);
    } else if (const char *stateHome = zbNonEmpty(std::getenv("XDG_STATE_HOME")); stateHome && stateHome[0] == '/') {
        path.append(stateHome);
    } else {
        if (!appendHomeFolder(path))
            return false;
        path.append("/.local/state");
    }
    path.append("/Logs/DiagnosticReports");
    // The path is refused if any of it was cut for lack of room, rather than used truncated.
    return !path.lostText();
}

bool ZBCrashLogFolder::create(char *path)
{
    // Starting past the first character skips the root; each '/' is cut in turn so that "/a/b"
    // makes "/a", then "/a/b". The path must be non-empty and writable.
    for (char *separator = path + 1;; ++separator) {
        const bool atEnd = *separator == '\0';
        if (!atEnd && *separator != '/')
            continue;
        *separator = '\0';
        const bool made = mkdir(path, kPrivateFolderMode) == 0 || errno == EEXIST;
        // The slash is put back before a failure returns, so the caller's buffer is unchanged
        // either way.
        if (!atEnd)
            *separator = '/';
        if (!made)
            return false;
        if (atEnd)
            break;
    }
    struct stat status = {};
    // EEXIST also counts for a file of that name, so this check makes sure the whole path is a
    // folder.
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

struct LogEntry
{
    timespec modified;
    char name[NAME_MAX + 1];
};

// "<prefix>_" followed by the date the handler writes ("2026-12-16-…") and ending in ".crash".
bool isLogOfProgram(const char *name, const char *prefix)
{
    const size_t prefixLength = std::strlen(prefix);
    // With prefix "app", "app_2026-…" passes but "app_beta_2026-…" fails, since "beta" is not four
    // digits, so another program's logs are not removed as this one's.
    if (std::strncmp(name, prefix, prefixLength) != 0 || name[prefixLength] != '_')
        return false;
    const char *date = name + prefixLength + 1;
    for (int i = 0; i < 4; ++i) {
        if (date[i] < '0' || date[i] > '9')
            return false;
    }
    const size_t length = std::strlen(name);
    constexpr char extension[] = ".crash";
    return date[4] == '-' && length > sizeof extension
        && std::strcmp(name + length - (sizeof extension - 1), extension) == 0;
}

int newestFirst(const void *left, const void *right)
{
    // Newest first: seconds decide, then nanoseconds; equal times compare as 0.
    const timespec &a = static_cast<const LogEntry *>(left)->modified;
    const timespec &b = static_cast<const LogEntry *>(right)->modified;
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec > b.tv_sec ? -1 : 1;
    return a.tv_nsec > b.tv_nsec ? -1 : a.tv_nsec < b.tv_nsec ? 1 : 0;
}

// The program's logs in the folder; the caller frees the list. Plain libc: the library needs nothing of libstdc++.
LogEntry *listLogs(int folder, const char *prefix, size_t &count)
{
    count = 0;
    // A duplicate, since closedir closes the descriptor it was given and the caller still needs
    // its own.
    DIR *listing = fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return nullptr;
    LogEntry *entries = nullptr;
    size_t capacity = 0;
    while (const dirent *entry = readdir(listing)) {
        struct stat status = {};
        // Not following links, so links, folders and other users' files are never counted or
        // removed.
        if (!isLogOfProgram(entry->d_name, prefix) || fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode) || status.st_uid != getuid())
            continue;
        if (count == capacity) {
            // Capacity goes 32, 64, 128, and so on; if realloc fails, listing stops and the
            // entries gathered so far are still returned.
            capacity = capacity ? capacity * 2 : 32;
            auto *grown = static_cast<LogEntry *>(std::realloc(entries, capacity * sizeof(LogEntry)));
            if (!grown)
                break;
            entries = grown;
        }
        entries[count].modified = status.st_mtim;
        std::strcpy(entries[count].name, entry->d_name);
        ++count;
    }
    closedir(listing);
    return entries;
}

} // namespace

void ZBCrashLogFolder::removeOldLogs(const char *folder, const char *namePrefix, int kept)
{
    const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    size_t count = 0;
    LogEntry *entries = listLogs(descriptor, namePrefix, count);
    // With kept = 19 and 25 logs, indices 19 to 24, the six oldest, are removed; a failed listing
    // returns null and removes nothing.
    if (entries && count > static_cast<size_t>(kept)) {
        std::qsort(entries, count, sizeof(LogEntry), newestFirst);
        for (size_t i = static_cast<size_t>(kept); i < count; ++i)
            unlinkat(descriptor, entries[i].name, 0);
    }
    std::free(entries);
    close(descriptor);
}
