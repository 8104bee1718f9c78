// Reports stored per second: 200 small crash reports uploaded at once over HTTP to the real collector, which keeps
// them in its SQLite database, against the same uploads to the collector's HTTP side over its former store of one
// JSON file per report (bench_json_file_collector), in the same run. Prints the medians of 5 runs and their ratio.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kUploads = 200;
constexpr int kRuns = 5;
constexpr int kStartTimeoutMs = 20000;
constexpr time_t kUploadTimeoutSeconds = 60;
constexpr int kAttempts = 5;

const std::string kCrashLog = "Signal:          SIGSEGV (11), Segmentation fault\n\nThread 7 Crashed:\n"
                              "#0   0x000055d80b371236 parseHeader + 6 (host + 0x2236)\n"
                              "#1   0x000055d80b37150c main + 636 (host + 0x250c)\n";

struct Server
{
    QProcess process;
    int port = 0;
};

bool start(Server &server, const QString &program, const QStringList &arguments)
{
    server.process.start(program, arguments);
    static const QRegularExpression listening(QStringLiteral("Listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    QByteArray output;
    while (server.process.waitForReadyRead(kStartTimeoutMs)) {
        output += server.process.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            server.port = match.captured(1).toInt();
            return true;
        }
    }
    return false;
}

// Seconds for all uploads to be answered with a thank-you, or a negative number when one was not.
double uploadAll(int port)
{
    std::atomic<int> thanked = 0;
    std::atomic<int> retried = 0;
    std::vector<std::thread> senders;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kUploads; ++i) {
        senders.emplace_back([port, i, &thanked, &retried] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(kUploadTimeoutSeconds, 0);
            client.set_connection_timeout(kUploadTimeoutSeconds, 0);
            const httplib::MultipartFormDataItems fields { { "userNotes", "report " + std::to_string(i), "", "" },
                { "crashLog", kCrashLog, "", "" }, { "consoleLog", "12:00:01 host started", "", "" },
                { "userEmail", "user@example.org", "", "" } };
            // Today's HTTP side drops some of 200 connections that arrive at once; a dropped upload is sent
            // again, as the reporter's outbox would, and the time counts until every report is stored.
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                const httplib::Result result = client.Post("/", fields);
                if (result && result->status == 200) {
                    ++thanked;
                    return;
                }
                ++retried;
            }
        });
    }
    for (std::thread &sender : senders)
        sender.join();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (retried > 0)
        std::fprintf(stderr, "%d uploads sent again\n", retried.load());
    return thanked == kUploads ? seconds : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each run on a fresh store, so that neither side gains from a fuller or emptier one.
double storedPerSecond(const QString &program, const QStringList &argumentsBeforeFolder, bool folderIsOption)
{
    std::vector<double> rates;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir folder;
        Server server;
        const QStringList arguments = argumentsBeforeFolder
            + (folderIsOption ? QStringList { QStringLiteral("--data-dir"), folder.path() }
                              : QStringList { folder.path() });
        if (!start(server, program, arguments))
            return -1;
        const double seconds = uploadAll(server.port);
        server.process.kill();
        server.process.waitForFinished();
        if (seconds <= 0)
            return -1;
        rates.push_back(kUploads / seconds);
    }
    return median(rates);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double database
        = storedPerSecond(QStringLiteral(COLLECTOR_PATH), { QStringLiteral("--port"), QStringLiteral("0") }, true);
    const double files = storedPerSecond(QStringLiteral(JSON_FILE_COLLECTOR_PATH), {}, false);
    if (database <= 0 || files <= 0) {
        std::fprintf(stderr, "An upload was not stored.\n");
        return 1;
    }
    std::printf("%d concurrent small uploads, median of %d runs\n", kUploads, kRuns);
    std::printf("collector, SQLite store:                 %8.0f reports/s\n", database);
    std::printf("baseline, one JSON file per report:      %8.0f reports/s\n", files);
    std::printf("ratio (SQLite / JSON files):             %8.2f\n", database / files);
    return 0;
}
