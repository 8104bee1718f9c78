#pragma once

#include <QStringList>

#include <optional>

class QDateTime;
class QString;
class ZBCoredumpJournal;

// Finds the newest crash or hang log that was written for an application after
// a given moment, in the "Logs" folders of the user's and the machine's library
// folder. Stateless: every call looks at the folders afresh, so a log written
// between two scans is seen by the next one.
//
// Dates: an invalid QDateTime stands for an absent date and qualifies every log.
// Only logs that nobody but the user or root can have put there are taken
// (ZBOwnedFile); another is passed over as if it were missing.
class ZBCrashLogLocator
{
public:
    ZBCrashLogLocator() = delete;

    static QString logsFolderInLibraryFolder(const QString &libraryFolder);
    static QString diagnosticReportsPathInLibraryFolder(const QString &libraryFolder);
    static QString crashReporterPathInLibraryFolder(const QString &libraryFolder);
    static QString hangReporterPathInLibraryFolder(const QString &libraryFolder);

    // The six searched folders, the user's three before the machine's three,
    // whether or not they exist.
    static QStringList possibleCrashLogDirectories();

    // The newest entry named "<appName>_..." modified strictly after the date;
    // of several with the same date the first listed wins.
    static std::optional<QString> pathToLeopardStyleCrashLogForAppName(
        const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate);
    // "<appName>.crash.log" when it was modified strictly after the date.
    static std::optional<QString> pathToPreLeopardStyleCrashLogForAppName(
        const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate);
    // Hang logs carry the same prefix as dated crash logs.
    static std::optional<QString> pathToSnowLeopardStyleHangLogForAppName(
        const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate);

    // A dated log of the folder, else its single-file log.
    static std::optional<QString> pathToCrashLogForApplication(
        const QString &appName, const QString &crashLogDirectory, const QDateTime &afterDate);
    // The first folder, in the order of possibleCrashLogDirectories(), that
    // yields a log decides: an earlier folder wins over a newer log further on.
    static std::optional<QString> pathToCrashLogForApplication(const QString &appName, const QDateTime &afterDate);

    // The dated log that the client library wrote for the process itself
    // ("<appName>_…_pid<processIdentifier>.crash"), modified strictly after
    // the date, in the first folder that has one.
    static std::optional<QString> pathToCrashLogOfProcess(
        const QString &appName, qint64 processIdentifier, const QDateTime &afterDate);

    // The text of that log; absent when there is none or it is not valid UTF-8.
    // With a process identifier, that process's own log wins over the newest
    // log of the application, which another instance of it, or a program whose
    // name merely begins alike, may have written. Between the two comes the
    // process's entry in coredumps, when one is given: a crash that left no
    // log file of the process.
    static std::optional<QString> contentsOfNewestCrashLogForApplication(const QString &appName,
        const QDateTime &afterDate, qint64 processIdentifier = 0, ZBCoredumpJournal *coredumps = nullptr);
};
