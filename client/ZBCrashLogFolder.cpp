#include "ZBCrashLogFolder.h"

#include "ZBSignalSafeText.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr size_t kPasswordEntryBufferSize = 16384;

// $HOME as Qt reads it, else the password database's entry for the user.
bool appendHomeFolder(ZBSignalSafeText &path)
{
    if (const char *home = zbNonEmpty(std::getenv("HOME"))) {
        path.append(home);
        return true;
    }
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
    static char folder[4096];
    if (!getcwd(folder, sizeof folder))
        return false;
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
    return !path.lostText();
}

bool ZBCrashLogFolder::create(char *path)
{
    for (char *separator = path + 1;; ++separator) {
        const bool atEnd = *separator == '\0';
        if (!atEnd && *separator != '/')
            continue;
        *separator = '\0';
        const bool made = mkdir(path, kPrivateFolderMode) == 0 || errno == EEXIST;
        if (!atEnd)
            *separator = '/';
        if (!made)
            return false;
        if (atEnd)
            break;
    }
    struct stat status = {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}
