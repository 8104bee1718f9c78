// The collector's HTTP side over its former store of one JSON file per report: the baseline of
// bench_collector_store. Usage: bench_json_file_collector FOLDER; stopped by a signal.

#include "ZBReportCollector.h"
#include "ZBReportStore.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2 || !QDir().mkpath(QString::fromLocal8Bit(argv[1])))
        return 2;
    const ZBReportStore store(QString::fromLocal8Bit(argv[1]), QString());
    ZBReportCollector collector(store, std::nullopt);
    const int port = collector.bind(QStringLiteral("127.0.0.1"), 0);
    if (port < 0)
        return 1;
    std::printf("Listening on http://127.0.0.1:%d/\n", port);
    std::fflush(stdout);
    return collector.serve() ? 0 : 1;
}
