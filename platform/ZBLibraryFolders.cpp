/*
 * Picks the user and local library folders. When an override variable is set, it wins outright,
 * even when empty, and is only tidied by cleanPath. Otherwise the user folder comes from an
 * absolute XDG_STATE_HOME or ~/.local/state.
 */
#include "ZBLibraryFolders.h"

#include <QDir>
#include <QString>

namespace {

QString environmentPath(const char *name)
{
    // cleanPath drops doubled slashes and "." or ".." parts; a relative value stays relative.
    return QDir::cleanPath(qEnvironmentVariable(name));
}

} // namespace

QString ZBLibraryFolders::userLibraryFolder()
{
    if (qEnvironmentVariableIsSet("ZB_USER_LIBRARY_DIR"))
        return environmentPath("ZB_USER_LIBRARY_DIR");
    // The XDG base directory rules ignore a relative path.
    const QString stateHome = environmentPath("XDG_STATE_HOME");
    if (!stateHome.isEmpty() && QDir::isAbsolutePath(stateHome))
        return stateHome;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString ZBLibraryFolders::localLibraryFolder()
{
    if (qEnvironmentVariableIsSet("ZB_LOCAL_LIBRARY_DIR"))
        return environmentPath("ZB_LOCAL_LIBRARY_DIR");
    return QStringLiteral("/var/lib/crash-reporter");
}
