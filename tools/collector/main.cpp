// crash-report-collector: a small HTTP server that takes crash report uploads,
// keeps them in a database grouped by crash, and shows the groups to the host
// maker behind a token.

#include "ZBDebugFileFinder.h"
#include "ZBReportCollector.h"
#include "ZBReportStore.h"
#include "ZBWebAnswer.h"
#include "ZBWebPages.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;
// Read when no token file is given: a token on the command line would show in every local user's process list.
constexpr const char *kAdminTokenVariable = "CRASH_REPORT_COLLECTOR_ADMIN_TOKEN";

// Address of the listening socket as a URL host.
QString urlHost(const QString &address)
{
    return address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(address) : address;
}

// SIGINT and SIGTERM stop the server cleanly: requests under way are answered
// and their reports stored before the program ends. The signals are blocked in
// every thread and taken by one waiting thread, so no handler runs in the
// middle of the server's work.
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// A number of bytes, or of mebibytes with the suffix "MiB"; absent when it is neither.
std::optional<qint64> byteCount(const QString &text)
{
    const bool mebibytes = text.endsWith(QStringLiteral("MiB"));
    bool isNumber = false;
    const qint64 count = (mebibytes ? text.chopped(3) : text).toLongLong(&isNumber);
    if (!isNumber || count <= 0 || count > std::numeric_limits<qint64>::max() / kMebibyte)
        return std::nullopt;
    return mebibytes ? count * kMebibyte : count;
}

std::optional<int> positiveNumber(const QString &text)
{
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    return isNumber && number > 0 ? std::optional<int>(number) : std::nullopt;
}

// Each connection holds a descriptor, and each upload another for its body:
// the usual soft limit of 1,024 would run out before the connection limit.
void raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Reports are stored on several threads, and each thread's own heap would keep
    // the memory of the large reports it freed: 20 large uploads then peak at
    // half as much again as one. One heap returns it for the next report.
    mallopt(M_ARENA_MAX, 1);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("crash-report-collector"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Collects crash reports posted as multipart/form-data."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one (default)."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption bindOption(QStringLiteral("bind"),
        QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"),
        QStringLiteral("Folder that receives the reports (default ./crash-reports)."), QStringLiteral("folder"),
        QStringLiteral("crash-reports"));
    const QCommandLineOption debugDirOption(QStringLiteral("debug-dir"),
        QStringLiteral("Folder of debug files to symbolize crash logs with; may be given more than once."),
        QStringLiteral("folder"));
    const QCommandLineOption debuginfodOption(QStringLiteral("debuginfod"),
        QStringLiteral("debuginfod server to symbolize crash logs with; may be given more than once."),
        QStringLiteral("url"));
    const QCommandLineOption maximumBodyOption(QStringLiteral("max-body-size"),
        QStringLiteral("Largest report body taken, in bytes or with the suffix MiB (default 64MiB)."),
        QStringLiteral("size"), QStringLiteral("64MiB"));
    const QCommandLineOption headTimeoutOption(QStringLiteral("head-timeout"),
        QStringLiteral("Seconds a client has to send a request's head, from its first byte (default 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption maximumConnectionsOption(QStringLiteral("max-connections"),
        QStringLiteral("Open connections at most; beyond them the one longest waiting for a request is "
                       "closed (default 1000)."),
        QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
        QStringLiteral("PostgreSQL database to share with other collectors, as postgresql://user@host:port/database; "
                       "its password comes from PGPASSFILE, ~/.pgpass or PGPASSWORD. Default: a SQLite file in "
                       "the data folder."),
        QStringLiteral("url"));
    const QCommandLineOption tokenOption(QStringLiteral("admin-token-file"),
        QStringLiteral("File holding the token that opens the crash group pages (readable by its owner only); "
                       "else the environment variable %1. Without a token the pages are not served.")
            .arg(QLatin1String(kAdminTokenVariable)),
        QStringLiteral("file"));
    const QCommandLineOption exportOption(QStringLiteral("export"),
        QStringLiteral("Write every stored report as <id>.json into the folder, then exit."), QStringLiteral("folder"));
    parser.addOptions({ portOption, bindOption, dataOption, debugDirOption, debuginfodOption, maximumBodyOption,
        headTimeoutOption, maximumConnectionsOption, databaseOption, tokenOption, exportOption });
    parser.process(application);

    bool portIsNumber = false;
    const int port = parser.value(portOption).toInt(&portIsNumber);
    if (!portIsNumber || port < 0 || port > 65535) {
        std::fprintf(stderr, "Not a port number: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    ZBReportCollector::Limits limits;
    const std::optional<qint64> maximumBody = byteCount(parser.value(maximumBodyOption));
    const std::optional<int> headTimeout = positiveNumber(parser.value(headTimeoutOption));
    const std::optional<int> maximumConnections = positiveNumber(parser.value(maximumConnectionsOption));
    if (!maximumBody || !headTimeout || !maximumConnections) {
        std::fprintf(stderr, "Not a size, a number of seconds or a count: %s\n",
            qPrintable(!maximumBody ? parser.value(maximumBodyOption)
                    : !headTimeout  ? parser.value(headTimeoutOption)
                                    : parser.value(maximumConnectionsOption)));
        return 2;
    }
    limits.maximumBodyBytes = *maximumBody;
    limits.headTimeout = std::chrono::seconds(*headTimeout);
    limits.maximumConnections = *maximumConnections;
    raiseDescriptorLimit();

    const ZBReportStore store(parser.value(dataOption), parser.value(databaseOption));
    if (!store.open())
        return 1;
    if (parser.isSet(exportOption)) {
        const std::optional<int> exported = store.exportReports(parser.value(exportOption));
        if (!exported)
            return 1;
        std::printf("Exported %d reports to %s\n", *exported, qPrintable(parser.value(exportOption)));
        return 0;
    }
    std::optional<QByteArray> token;
    if (parser.isSet(tokenOption)) {
        token = ZBWebPages::tokenFromFile(parser.value(tokenOption));
        if (!token)
            return 1;
    } else if (!qEnvironmentVariableIsEmpty(kAdminTokenVariable)) {
        token = qgetenv(kAdminTokenVariable);
    }
    const ZBWebPages pages(store, token);
    // Before the server's threads start: libdebuginfod reads its servers from the environment.
    for (const QString &url : parser.values(debuginfodOption))
        ZBDebugFileFinder::addDebuginfodServers(url);
    const bool symbolizes = parser.isSet(debugDirOption) || parser.isSet(debuginfodOption);
    ZBReportCollector collector(
        store, symbolizes ? std::optional<QStringList>(parser.values(debugDirOption)) : std::nullopt);
    collector.setLimits(limits);
    // Bodies wait beside a SQLite store, on the same disk, not in a temporary folder that may be memory; a
    // PostgreSQL store is elsewhere and the data folder need not exist, so they wait in the temporary folder.
    if (!parser.isSet(databaseOption))
        collector.setSpoolFolder(parser.value(dataOption));
    collector.setPageHandler([&pages](const QByteArray &target, const QByteArray &authorization) {
        return pages.answer(target, authorization);
    });
    const QString address = parser.value(bindOption);
    const int boundPort = collector.bind(address, port);
    if (boundPort < 0)
        return 1;

    // Scripts read the port from this line.
    std::printf("Listening on http://%s:%d/\nStoring reports in %s\n", qPrintable(urlHost(address)), boundPort,
        qPrintable(store.location()));
    if (token)
        std::printf("Crash groups at http://%s:%d/ (the admin token is the password)\n", qPrintable(urlHost(address)),
            boundPort);
    std::fflush(stdout);

    std::thread signalWaiter([&collector, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        collector.stop();
    });
    const bool served = collector.serve();
    // When the server ended on its own, the waiter still waits: wake it.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return served ? 0 : 1;
}
