// What a huge reply costs the request: a loopback server answers a GET with a
// 500 MB body; the request keeps 1 MiB of it and drops the rest as it arrives.
// Our side and the baseline, curl writing the body to /dev/null, each run as a
// process of its own; their peak memory (ru_maxrss) and time are printed with
// the ratios, against our own peak for a 1 KB reply and against the bound the
// reporter promises: the kept body plus 40 MB.

#include "ZBHTTPRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr long long kHugeReplySize = 500LL * 1000 * 1000;
constexpr long long kSmallReplySize = 1000;
constexpr long kAllowanceKiB = 40L * 1000 * 1000 / 1024;
constexpr int kDeadlineMs = 300000;

bool sendAll(int socket, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t count = send(socket, bytes, size, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        bytes += count;
        size -= size_t(count);
    }
    return true;
}

// Answers every request with a body of the size its path names: GET /<bytes>.
void answer(int socket)
{
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0) {
            close(socket);
            return;
        }
        request.append(chunk, size_t(count));
    }
    const long long size = std::atoll(request.c_str() + request.find('/') + 1);
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size)
        + "\r\nConnection: close\r\n\r\n";
    std::vector<char> body(1 << 20, 'r');
    bool ok = sendAll(socket, header.data(), header.size());
    for (long long left = size; ok && left > 0; left -= static_cast<long long>(body.size()))
        ok = sendAll(socket, body.data(), size_t(std::min<long long>(left, static_cast<long long>(body.size()))));
    close(socket);
}

// The server runs on threads of this process, which is not measured; they
// end with it. Returns the port, 0 when it cannot listen.
int startServer()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    std::thread([listener] {
        for (;;) {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection >= 0)
                std::thread(answer, connection).detach();
        }
    }).detach();
    return ntohs(address.sin_port);
}

// Child mode: one GET; prints the status and the bytes kept.
class Fetcher : public QObject
{
    Q_OBJECT
public:
    int status = -1;
    qsizetype kept = -1;

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request)
    {
        status = int(request->responseStatusCode());
        kept = request->responseBody().size();
        QCoreApplication::quit();
    }
};

int fetch(const char *url)
{
    Fetcher fetcher;
    ZBHTTPRequest request { QUrl(QString::fromLatin1(url)) };
    request.sendRequest(&fetcher, "downloadCallback");
    QTimer::singleShot(kDeadlineMs, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    std::printf("status %d, kept %lld bytes\n", fetcher.status, static_cast<long long>(fetcher.kept));
    return fetcher.status == 200 ? 0 : 1;
}

struct Run
{
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs a program to its end with its output on ours; its own peak memory.
Run run(std::vector<std::string> arguments)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child)
        return {};
    return { WIFEXITED(status) && WEXITSTATUS(status) == 0, clock.nsecsElapsed() / 1e9, usage.ru_maxrss };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--fetch") == 0)
        return fetch(argv[2]);

    const int port = startServer();
    if (port == 0)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string huge = base + std::to_string(kHugeReplySize);

    const Run oursSmall = run({ self, "--fetch", base + std::to_string(kSmallReplySize) });
    const Run ours = run({ self, "--fetch", huge });
    const Run curl = run({ "curl", "--silent", "--fail", "--output", "/dev/null", huge });
    if (!oursSmall.ok || !ours.ok || !curl.ok) {
        std::printf("a run failed: ours small %d, ours %d, curl %d\n", oursSmall.ok, ours.ok, curl.ok);
        return 1;
    }

    const long boundKiB = long(ZBHTTPRequest::kResponseBodyLimit / 1024) + kAllowanceKiB;
    std::printf("reply of %lld MB, peak memory (ru_maxrss) and time:\n", kHugeReplySize / 1000000);
    std::printf("  ours, 1 KB reply    %7ld KiB %7.2f s\n", oursSmall.peakKiB, oursSmall.seconds);
    std::printf("  ours, 500 MB reply  %7ld KiB %7.2f s\n", ours.peakKiB, ours.seconds);
    std::printf("  curl -o /dev/null   %7ld KiB %7.2f s\n", curl.peakKiB, curl.seconds);
    std::printf("ratios: memory ours/curl %.2f, time ours/curl %.2f, growth over a 1 KB reply %ld KiB\n",
        double(ours.peakKiB) / double(curl.peakKiB), ours.seconds / curl.seconds, ours.peakKiB - oursSmall.peakKiB);
    std::printf("bound (kept body + 40 MB) %ld KiB: %s\n", boundKiB, ours.peakKiB < boundKiB ? "within" : "EXCEEDED");
    return ours.peakKiB < boundKiB ? 0 : 1;
}

#include "bench_replybound.moc"
