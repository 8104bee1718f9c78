#pragma once

class QString;

// The two library folders whose "Logs" sub-folders hold crash and hang logs.
// Tests move them with ZB_USER_LIBRARY_DIR and ZB_LOCAL_LIBRARY_DIR.
class ZBLibraryFolders
{
public:
    // $XDG_STATE_HOME, else ~/.local/state.
    static QString userLibraryFolder();
    // /var/lib/crash-reporter.
    static QString localLibraryFolder();
};
