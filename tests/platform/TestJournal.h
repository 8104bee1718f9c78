#pragma once

// Real journal files for tests: entries in the Journal Export Format, written by journald's own import
// tool (systemd-journal-remote, whose path the build passes as ZB_JOURNAL_REMOTE), and the lines the
// report shows for them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <cstdlib>
#include <utility>

namespace TestJournal {

using Field = std::pair<QByteArray, QByteArray>;
using Entry = QList<Field>;

inline constexpr qint64 kMinute = 60;

inline qint64 secondsAgo(qint64 seconds)
{
    return QDateTime::currentSecsSinceEpoch() - seconds;
}

// An entry as journald would store it: time, boot, the sender's command name, then the given fields.
inline Entry entry(qint64 seconds, const Entry &fields, const QByteArray &command)
{
    // A fraction that must be dropped from the printed time.
    const QByteArray microseconds = QByteArray::number(seconds * 1000000 + 987654);
    Entry result { { "__REALTIME_TIMESTAMP", microseconds }, { "__MONOTONIC_TIMESTAMP", microseconds },
        { "_BOOT_ID", "3f1c0b7a2d8e4f5a9b6c1d2e3f4a5b6c" } };
    if (!command.isEmpty())
        result.append({ "_COMM", command });
    result.append(fields);
    return result;
}

inline Entry logged(qint64 seconds, const QByteArray &identifier, const QByteArray &priority, const QByteArray &message)
{
    // The kernel keeps 15 bytes of a command name.
    return entry(seconds, { { "SYSLOG_IDENTIFIER", identifier }, { "PRIORITY", priority }, { "MESSAGE", message } },
        identifier.left(15));
}

// What a coredump entry holds that may be secret: none of it may ever reach a report.
inline const QList<QByteArray> kCoredumpSecrets { "env-secret-7f3a", "cmdline-secret-91c2", "cwd-secret-55d0",
    "status-secret-0b1e", "maps-secret-c0de" };

// The entry systemd-coredump (252) writes for a process that dumped core, with its stack trace as the message.
inline Entry coredump(qint64 seconds, qint64 pid, const QByteArray &executable, const QByteArray &message)
{
    const QByteArray command = executable.mid(executable.lastIndexOf('/') + 1).left(15);
    return entry(seconds,
        { { "MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1" }, { "PRIORITY", "2" },
            { "SYSLOG_IDENTIFIER", "systemd-coredump" }, { "COREDUMP_PID", QByteArray::number(pid) },
            { "COREDUMP_UID", "1000" }, { "COREDUMP_GID", "1000" }, { "COREDUMP_SIGNAL", "6" },
            { "COREDUMP_SIGNAL_NAME", "SIGABRT" },
            { "COREDUMP_TIMESTAMP", QByteArray::number(seconds * 1000000 + 123456) },
            { "COREDUMP_RLIMIT", "18446744073709551615" }, { "COREDUMP_HOSTNAME", "desk" },
            { "COREDUMP_COMM", command }, { "COREDUMP_EXE", executable },
            { "COREDUMP_CMDLINE", executable + " --token=cmdline-secret-91c2" },
            { "COREDUMP_CWD", "/home/user/cwd-secret-55d0" },
            { "COREDUMP_ENVIRON", "HOME=/home/user\nAPI_TOKEN=env-secret-7f3a\nLANG=C.UTF-8" },
            { "COREDUMP_PROC_STATUS", "Name:\t" + command + "\nstatus-secret-0b1e" },
            { "COREDUMP_PROC_MAPS", "55d0c0de0000-55d0c0de2000 r-xp 00000000 08:01 42 /maps-secret-c0de" },
            { "COREDUMP_PACKAGE_JSON",
                R"({"elfType":"coredump","elfArchitecture":"AMD x86-64","libc.so.6":{"type":"deb","name":"libc6",)"
                R"("version":"2.36-9+deb12u4","architecture":"amd64","buildId":"0123456789abcdef0123456789abcdef01234567"}})" },
            { "COREDUMP_FILENAME", "/var/lib/systemd/coredump/core." + command + ".1000.0.zst" },
            { "MESSAGE",
                "Process " + QByteArray::number(pid) + " (" + command + ") of user 1000 dumped core.\n\n" + message } },
        "systemd-coredum");
}

// The Journal Export Format; values that hold a line feed or are not text take its binary form.
inline QByteArray exportFormat(const QList<Entry> &entries)
{
    QByteArray stream;
    for (const Entry &fields : entries) {
        for (const auto &[name, value] : fields) {
            if (!value.contains('\n') && QByteArrayView(value).isValidUtf8()) {
                stream += name + '=' + value + '\n';
                continue;
            }
            const quint64 length = qToLittleEndian(quint64(value.size()));
            stream += name + '\n' + QByteArray(reinterpret_cast<const char *>(&length), sizeof length) + value + '\n';
        }
        stream += '\n';
    }
    return stream;
}

// A real journal file, written by journald's own import tool.
inline void writeJournal(const QString &path, const QList<Entry> &entries)
{
    QProcess remote;
    remote.start(QStringLiteral(ZB_JOURNAL_REMOTE), { QStringLiteral("--output=") + path, QStringLiteral("-") });
    QVERIFY2(remote.waitForStarted(), qPrintable(remote.errorString()));
    remote.write(exportFormat(entries));
    remote.closeWriteChannel();
    QVERIFY(remote.waitForFinished(30000));
    QVERIFY2(remote.exitStatus() == QProcess::NormalExit && remote.exitCode() == 0,
        remote.readAllStandardError().constData());
}

// The expected date, written by Qt rather than by the C library.
inline QString localDate(qint64 seconds)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds);
    const int offset = date.offsetFromUtc() / 60;
    return date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1").arg(std::abs(offset) / 60 * 100 + std::abs(offset) % 60, 4, 10, QLatin1Char('0'));
}

inline QString line(qint64 seconds, const char *priority, const QString &message)
{
    return localDate(seconds) + QStringLiteral("[%1]: ").arg(QLatin1String(priority)) + message + u'\n';
}

} // namespace TestJournal
