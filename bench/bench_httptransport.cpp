// The request's transport against curl's command line, both posting to the same
// loopback sink (a process of its own): one 100 MB POST, then 200 small POSTs in
// a row. Our side runs in a child process of its own so that its peak memory
// (VmHWM) is its own. Prints times, the throughput ratios (curl's time over
// ours: 1.0 means as fast as curl) and our peak memory against the body size.

#include "ZBHTTPRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Decimal bytes, 100,000,000, which is about 95.4 MiB.
constexpr qsizetype kLargeBodySize = qsizetype(100) * 1000 * 1000;
constexpr qsizetype kSmallBodySize = 2000;
constexpr int kSmallPostCount = 200;
// The machine is shared: the fastest of a few runs is the one least disturbed.
constexpr int kRepetitions = 3;
// The one limit for the child's event loop, for waiting on the child, and for curl.
constexpr int kDeadlineMs = 120000;

// Repeating a to z makes the bytes the same for curl's file and for the in-memory body, so both
// sides send identical data.
QByteArray bodyOfSize(qsizetype size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        body[i] = char('a' + i % 26);
    return body;
}

// A line such as "VmHWM:   123456 kB" becomes "123456 kB" after trimming, and its first field
// gives 123456. Returns -1 when the file cannot be read or has no such line.
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Receives each request's one callback and starts the next post.
class Poster : public QObject
{
    Q_OBJECT
public:
    Poster(QUrl url, QByteArray body, int count)
        : m_url(std::move(url))
        , m_body(std::move(body))
        , m_remaining(count)
    { }
    void start() { postNext(); }
    bool failed = false;

public Q_SLOTS:
    void downloadCallback(ZBHTTPRequest *request)
    {
        // Any status other than 200 marks the run failed and stops further posts, so the child
        // exits with 1.
        failed = failed || request->responseStatusCode() != 200;
        request->deleteLater();
        // release gives up ownership without deleting, leaving deletion to deleteLater. reset
        // would destroy the request from inside its own callback and then deleteLater would act on
        // a freed object.
        m_current.release();
        // Posts are strictly one after another. With count 200, the 200th callback drops
        // m_remaining to 0 and quits the loop.
        if (--m_remaining > 0 && !failed)
            postNext();
        else
            QCoreApplication::quit();
    }

private:
    void postNext()
    {
        // Each post gets a fresh request but shares the same body buffer.
        m_current = std::make_unique<ZBHTTPRequest>(m_url);
        m_current->setHTTPMethod(QStringLiteral("POST"));
        m_current->setContentType(QStringLiteral("application/octet-stream"));
        m_current->setPostData(m_body);
        m_current->sendRequest(this, "downloadCallback");
    }

    QUrl m_url;
    QByteArray m_body;
    int m_remaining;
    std::unique_ptr<ZBHTTPRequest> m_current;
};

// Child mode: post, then print "seconds peakKiB".
int runOurs(const QUrl &url, qsizetype bodySize, int count)
{
    // The body is built before the clock starts, so its construction is not timed.
    Poster poster(url, bodyOfSize(bodySize), count);
    QElapsedTimer clock;
    clock.start();
    // Queued with a zero delay, the first post starts only once exec runs the event loop.
    QTimer::singleShot(0, &poster, &Poster::start);
    QTimer::singleShot(kDeadlineMs, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // measureOurs parses this single line as two space-separated fields.
    std::printf("%f %ld\n", clock.nsecsElapsed() / 1e9, peakKiB());
    return poster.failed ? 1 : 0;
}

struct Measurement
{
    // A run that fails returns this default, and 1e9 seconds never wins the minimum in compare.
    double seconds = 1e9;
    long peakKiB = 0;
};

Measurement measureOurs(const QUrl &url, qsizetype bodySize, int count)
{
    QProcess child;
    // Runs this same binary in --ours mode, so the child's VmHWM covers only its own posts.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--ours"), url.toString(), QString::number(bodySize), QString::number(count) });
    if (!child.waitForFinished(kDeadlineMs) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    // value() gives 0 for a missing field rather than failing.
    return { fields.value(0).toDouble(), fields.value(1).toLong() };
}

struct CurlMeasurement
{
    double seconds = 1e9; // the whole command, reading the body file included
    double transferSeconds = 1e9; // curl's own time_total, summed over the posts
};

CurlMeasurement measureCurl(const QUrl &url, const QString &bodyFile, int count)
{
    // --data-binary @file makes curl read the body from the file, and --fail makes an HTTP error a
    // nonzero exit. --write-out prints one time_total line per transfer.
    QStringList arguments { QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--data-binary"),
        QLatin1Char('@') + bodyFile, QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
        QStringLiteral("--write-out"), QStringLiteral("%{time_total}\\n") };
    // Each URL gets its own --output, so one curl process makes all the posts and its start-up is
    // paid once.
    for (int i = 0; i < count; ++i)
        arguments << url.toString() << QStringLiteral("--output") << QStringLiteral("/dev/null");
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(kDeadlineMs) || curl.exitCode() != 0)
        return {};
    CurlMeasurement measurement { clock.nsecsElapsed() / 1e9, 0 };
    for (const QByteArray &line : curl.readAllStandardOutput().split('\n'))
        measurement.transferSeconds += line.toDouble();
    return measurement;
}

void compare(const char *name, const QUrl &url, const QTemporaryDir &dir, qsizetype bodySize, int count)
{
    const QString bodyFile = dir.filePath(QString::fromLatin1(name));
    QFile file(bodyFile);
    // If the body file cannot be written, the comparison is skipped without a message.
    if (!file.open(QIODevice::WriteOnly) || file.write(bodyOfSize(bodySize)) != bodySize)
        return;
    file.close();
    Measurement ours;
    CurlMeasurement curl;
    // Ours and curl alternate within each repetition so both see similar load. Time keeps the
    // minimum and peak the maximum.
    for (int i = 0; i < kRepetitions; ++i) {
        const Measurement run = measureOurs(url, bodySize, count);
        ours.seconds = std::min(ours.seconds, run.seconds);
        ours.peakKiB = std::max(ours.peakKiB, run.peakKiB);
        const CurlMeasurement baseline = measureCurl(url, bodyFile, count);
        curl.seconds = std::min(curl.seconds, baseline.seconds);
        curl.transferSeconds = std::min(curl.transferSeconds, baseline.transferSeconds);
    }
    const double bodyMiB = double(bodySize) / (1024 * 1024);
    std::printf("%-22s ours %7.3f s | curl --data-binary %7.3f s, ratio %.2f | curl's own transfer time %7.3f s, "
                "ratio %.2f   (ratio: curl's time / ours, 1.0 = as fast as curl)\n",
        name, ours.seconds, curl.seconds, curl.seconds / ours.seconds, curl.transferSeconds,
        curl.transferSeconds / ours.seconds);
    // For example, a 140.0 MiB peak with the 95.4 MiB body reports 44.6 MiB over.
    std::printf("%-22s our peak memory %.1f MiB = body %.1f MiB + %.1f MiB (aim: under body + 40 MiB)\n", "",
        ours.peakKiB / 1024.0, bodyMiB, ours.peakKiB / 1024.0 - bodyMiB);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The argument order matches what measureOurs passes: URL, body size, post count.
    if (arguments.value(1) == QLatin1String("--ours"))
        return runOurs(QUrl(arguments.value(2)), arguments.value(3).toLongLong(), arguments.value(4).toInt());

    QProcess sink;
    sink.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_http_sink"));
    // Waits up to 5 s for the sink's port line.
    if (!sink.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the sink did not start\n");
        return 1;
    }
    // The sink never reads the path, so "/sink" only makes a valid URL.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/sink").arg(sink.readLine().trimmed().toInt()));
    QTemporaryDir dir;
    compare("one 100 MB POST", url, dir, kLargeBodySize, 1);
    compare("200 small POSTs", url, dir, kSmallBodySize, kSmallPostCount);
    // The sink serves forever, so it has to be killed.
    sink.kill();
    sink.waitForFinished();
    return 0;
}

#include "bench_httptransport.moc"
