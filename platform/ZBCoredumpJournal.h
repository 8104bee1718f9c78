#pragma once

#include "ZBJournalReader.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The second source of a crash log, after the log files: the entry that systemd-coredump writes into the journal
// for a process that dumped core, found by its process identifier and executable name. It covers the crashes
// the client library's handler cannot write a log for, and hosts that never linked the library.
//
// One journal is opened for the whole watch, on the first look; every later look goes on from where the last one
// ended, with the files its own inotify descriptor has seen appear since.
class ZBCoredumpJournal
{
public:
    // The entry must have been written strictly after afterDate, the reporter's launch: a process identifier
    // comes round again.
    ZBCoredumpJournal(qint64 processIdentifier, const QString &applicationName, const QDateTime &afterDate);
    ~ZBCoredumpJournal();
    ZBCoredumpJournal(const ZBCoredumpJournal &) = delete;
    ZBCoredumpJournal &operator=(const ZBCoredumpJournal &) = delete;

    // The crash log of the process's entry (ZBCoredumpCrashLog) once the journal holds one; nothing while it does
    // not, or when there is no journal this user may read.
    std::optional<QString> crashLog();

private:
    bool openOnce();
    void takeInNewFiles();
    std::optional<QString> crashLogOfCurrentEntry();

    const qint64 mProcessIdentifier;
    const QString mApplicationName;
    const quint64 mAfterMicroseconds;
    ZBJournalReader::Handle mJournal;
    bool mOpenAttempted = false;
    bool mWatched = false;
    std::optional<QString> mCrashLog;
};
