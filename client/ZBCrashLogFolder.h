#pragma once

class ZBSignalSafeText;

// The folder crash logs are written to: Logs/DiagnosticReports in the user's library folder, found by the same
// rules as the reporter's own (ZB_USER_LIBRARY_DIR, else an absolute $XDG_STATE_HOME, else ~/.local/state).
class ZBCrashLogFolder
{
public:
    // Appends the folder's path; false when it does not fit or no home folder is known. Reads the environment,
    // so not for signal handlers.
    static bool appendPath(ZBSignalSafeText &path);
    // Creates the folder and its missing parents, readable only by the user. Async-signal-safe; `path` is
    // altered while it runs and restored before it returns.
    static bool create(char *path);
    // Deletes all but the newest `kept` logs this library wrote for the program whose log names begin with
    // `namePrefix` and "_": regular files of the user's named "<namePrefix>_<date>…crash". Logs of other programs
    // whose names share the prefix ("app_helper_…" for "app") are left alone. Not for signal handlers.
    static void removeOldLogs(const char *folder, const char *namePrefix, int kept);
};
