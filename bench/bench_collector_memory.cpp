// What 20 large uploads at once cost the collector: 20 curl processes post a
// 60 MiB report each, all at the same time, to a collector of its own; its peak
// memory (VmHWM) is printed against the baseline of the same collector taking
// one such upload, with the ratio, and against the bound of 500 MB.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

// 60 MiB is 62,914,560 bytes, and writeBody makes the file exactly this long, with the multipart
// framing counted in.
constexpr qint64 kBodyBytes = 60LL * 1024 * 1024;
constexpr int kConcurrentUploads = 20;
// The bound is 500 decimal megabytes converted to KiB, the unit VmHWM reports: 500,000,000 / 1024
// = 488,281.25, which integer division truncates to 488,281.
constexpr qint64 kBoundKiB = 500LL * 1000 * 1000 / 1024;
constexpr int kDeadlineMs = 600000;
// This must match the boundary in the Content-Type header each curl process sends, or the
// collector cannot split the body into fields.
const QByteArray kBoundary = "----BenchmarkFormBoundary7MA4YWxkTrZu0gW";

// The reporter's body with a crash log that fills it to kBodyBytes.
bool writeBody(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto field = [](const QByteArray &name, const QByteArray &value) {
        return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The head closes three complete fields but leaves the crashLog part open after its headers,
    // so the filler lines written next become that field's value.
    const QByteArray head = field("userNotes", "It crashed while saving.") + field("consoleLog", "12:00 started")
        + field("userEmail", "user@example.org") + "--" + kBoundary
        + "\r\nContent-Disposition: form-data; name=\"crashLog\"\r\n\r\n";
    const QByteArray tail = "\r\n--" + kBoundary + "--\r\n";
    const QByteArray line = "#12 0x00007f3a2b1c4d5e in ZBSomething::doWork(int) (libhost.so.1 + 0x4d5e)\n";
    file.write(head);
    // The room left for the crash log is whatever keeps head, filler and tail summing to
    // kBodyBytes.
    qint64 left = kBodyBytes - head.size() - tail.size();
    while (left > 0) {
        // The last piece is cut short, so left reaches exactly zero and the body never exceeds
        // kBodyBytes.
        const QByteArray piece = line.left(int(std::min<qint64>(left, line.size())));
        file.write(piece);
        left -= piece.size();
    }
    file.write(tail);
    // The return values of the writes are not checked one by one; a failed write sets the file's
    // error, which is tested once here.
    return file.error() == QFile::NoError;
}

qint64 peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // VmHWM is the peak resident size so far, in kB; without the line the empty capture converts
    // to 0, while an unreadable status file gives -1.
    static const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    return peak.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// The collector's peak memory while it takes uploads of the body, all at once; absent when one failed.
std::optional<qint64> collectorPeakKiB(const QString &collectorPath, const QString &bodyPath, int uploads)
{
    QTemporaryDir data;
    QProcess collector;
    collector.start(
        collectorPath, { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data.path() });
    // With port 0 the collector picks its own port, so the URL is read from its standard output;
    // each chunk read is matched on its own.
    static const QRegularExpression listening(QStringLiteral("Listening on (http://\\S+/)"));
    QString url;
    while (url.isEmpty() && collector.waitForReadyRead(kDeadlineMs))
        url = listening.match(QString::fromUtf8(collector.readAllStandardOutput())).captured(1);
    if (url.isEmpty())
        return std::nullopt;
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < uploads; ++i) {
        senders.push_back(std::make_unique<QProcess>());
        senders.back()->start(QStringLiteral("curl"),
            { QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--header"),
                QStringLiteral("Content-Type: multipart/form-data; boundary=") + QString::fromLatin1(kBoundary),
                QStringLiteral("--data-binary"), QLatin1Char('@') + bodyPath, url });
    }
    // Keeping stored on the right of the && means every sender is still waited for after one has
    // failed, and the result stays false once any sender fails.
    bool stored = true;
    for (const auto &sender : senders)
        stored = sender->waitForFinished(kDeadlineMs) && sender->readAllStandardOutput().startsWith("Thank you!")
            && stored;
    // The peak is read before SIGTERM, while /proc still has the process; the high-water mark
    // covers all uploads that came before.
    const qint64 peak = peakKiB(collector.processId());
    ::kill(pid_t(collector.processId()), SIGTERM);
    collector.waitForFinished(kDeadlineMs);
    // A peak is returned only when every upload was answered with "Thank you!".
    return stored ? std::optional<qint64>(peak) : std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir files;
    const QString body = files.filePath(QStringLiteral("body"));
    if (!writeBody(body)) {
        std::fprintf(stderr, "Cannot write the body in %s\n", qPrintable(files.path()));
        return 1;
    }
    const QString collector = QStringLiteral(CRASH_REPORT_COLLECTOR_BINARY);
    // Each call starts a fresh collector with its own empty data folder, so the one-upload
    // baseline and the 20-upload run share no state.
    const std::optional<qint64> one = collectorPeakKiB(collector, body, 1);
    QElapsedTimer clock;
    // The timer covers only the concurrent run, including that collector's start-up.
    clock.start();
    const std::optional<qint64> many = collectorPeakKiB(collector, body, kConcurrentUploads);
    const qint64 elapsed = clock.elapsed();
    if (!one || !many) {
        std::fprintf(stderr, "An upload failed\n");
        return 1;
    }
    // kBodyBytes >> 20 prints 60, and dividing KiB by 1024 gives whole MiB.
    std::printf("collector, 1 upload of %lld MiB (baseline): peak %lld MiB\n", kBodyBytes >> 20, *one / 1024);
    std::printf("collector, %d concurrent uploads: peak %lld MiB in %.1f s\n", kConcurrentUploads, *many / 1024,
        double(elapsed) / 1000);
    std::printf("ratio %d uploads / 1 upload: %.2f\n", kConcurrentUploads, double(*many) / double(*one));
    std::printf("against the bound of 500 MB: %.2f (%s)\n", double(*many) / double(kBoundKiB),
        *many <= kBoundKiB ? "within" : "OVER");
    // The exit status is 1 when the concurrent peak is over the bound, and 0 when it is within it.
    return *many <= kBoundKiB ? 0 : 1;
}
