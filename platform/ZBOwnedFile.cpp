#include "ZBOwnedFile.h"

#include "ZBLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another user can add, replace or re-point entries in it: writable by group or others, or owned by someone
// other than the user and root.
bool folderOthersCanWrite(const QString &folder)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return true;
    const bool ownedByOthers = status.st_uid != ::getuid() && status.st_uid != 0;
    return ownedByOthers || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownedByUserOrRoot(const struct stat &status)
{
    return status.st_uid == ::getuid() || status.st_uid == 0;
}

// The reporter scans the same folders many times; one line per refused file is enough.
void logRefusalOnce(const QString &path, const QString &reason)
{
    static QSet<QString> logged;
    if (logged.contains(path))
        return;
    logged.insert(path);
    ZBLog(QStringLiteral("Not reading %1: %2").arg(path, reason));
}

// The open descriptor, or -1. Non-blocking, so that a FIFO put in the file's place cannot stall the open.
int openDescriptor(const QString &path)
{
    const bool followLinks = !folderOthersCanWrite(QFileInfo(path).absolutePath());
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags);
    if (descriptor < 0) {
        if (errno == ELOOP && !followLinks)
            logRefusalOnce(path, QStringLiteral("it is a symbolic link in a folder that other users can write"));
        return -1;
    }
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || !ownedByUserOrRoot(status)) {
        logRefusalOnce(path, QStringLiteral("it is not a regular file owned by the user or root"));
        ::close(descriptor);
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

} // namespace

std::unique_ptr<QFile> ZBOwnedFile::open(const QString &path)
{
    const int descriptor = openDescriptor(path);
    if (descriptor < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return nullptr;
    }
    return file;
}

bool ZBOwnedFile::mayRead(const QString &path)
{
    const int descriptor = openDescriptor(path);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}
