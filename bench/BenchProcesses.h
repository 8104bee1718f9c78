#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

// Shared pieces of the benchmarks that run the real reporter: a host process,
// the reporter watching it, and figures read from /proc.
namespace bench {

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// A copy of sleep(1) under the host's name, so the reporter looks for its logs.
inline QString makeHostProgram(const QTemporaryDir &root, const QString &name)
{
    const QString program = root.filePath(name);
    QFile::copy(QStringLiteral("/bin/sleep"), program);
    return program;
}

// Starts the reporter for the host and waits until it watches it.
inline bool startReporter(QProcess &reporter, const QString &binary, qint64 hostPid, const QTemporaryDir &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), root.filePath(QStringLiteral("user")));
    environment.insert(QStringLiteral("ZB_LOCAL_LIBRARY_DIR"), root.filePath(QStringLiteral("local")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    reporter.setProcessEnvironment(environment);
    reporter.start(binary,
        { QStringLiteral("-pidToWatch"), QString::number(hostPid), QStringLiteral("-company"),
            QStringLiteral("Acme") });
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains("Watching process") && waited.elapsed() < 10'000) {
        reporter.waitForReadyRead(100);
        log += reporter.readAllStandardError();
    }
    return log.contains("Watching process");
}

// A host named BenchHost and the reporter (CRASH_REPORTER_BINARY) watching it;
// both end with this object.
struct WatchedHost
{
    explicit WatchedHost(const QTemporaryDir &root)
    {
        host.start(makeHostProgram(root, QStringLiteral("BenchHost")), { QStringLiteral("300") });
        host.waitForStarted();
        watching = startReporter(reporter, QStringLiteral(CRASH_REPORTER_BINARY), host.processId(), root);
        if (!watching)
            std::fprintf(stderr, "The reporter did not start watching\n");
    }
    ~WatchedHost()
    {
        reporter.kill();
        host.kill();
        reporter.waitForFinished();
        host.waitForFinished();
    }
    WatchedHost(const WatchedHost &) = delete;
    WatchedHost &operator=(const WatchedHost &) = delete;

    QProcess host;
    QProcess reporter;
    bool watching = false;
};

// Sum of a counter over all threads of a process.
inline qint64 threadCounter(qint64 pid, const QByteArray &name)
{
    qint64 sum = 0;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(name + ':'))
                sum += line.mid(name.size() + 1).trimmed().toLongLong();
        }
    }
    return sum;
}

inline qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace bench
