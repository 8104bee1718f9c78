#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// A crash that systemd-coredump recorded in the journal, written as a crash log in the client library's layout
// (process, path, date, signal, the threads' frames as "#n   0x… name (module + 0x…)", "Binary Images" with build
// IDs), so that the report window, the symbolizer and the server read one format.
class ZBCoredumpCrashLog
{
public:
    // The fields of the journal entry that a report may show. Nothing else of the entry is ever asked for: its
    // environment, command line, working directory, core file and /proc snapshots may hold secrets.
    struct Record
    {
        qint64 processIdentifier = 0;
        QString executablePath; // COREDUMP_EXE
        QString command; // COREDUMP_COMM
        int signalNumber = 0; // COREDUMP_SIGNAL; 0 when unknown
        QDateTime date; // COREDUMP_TIMESTAMP, else when the entry was written
        QString hostName; // COREDUMP_HOSTNAME
        // MESSAGE: the stack traces and modules; absent when the entry has none or it is not UTF-8.
        std::optional<QString> message;
        QByteArray packageMetadata; // COREDUMP_PACKAGE_JSON: build IDs of modules the message names without one
    };

    ZBCoredumpCrashLog() = delete;

    static QString text(const Record &record);
    // The executable's file name as the log names the process: the kernel marks a replaced file "(deleted)".
    static QString executableName(const QString &executablePath);
};
