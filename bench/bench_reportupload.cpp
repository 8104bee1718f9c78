// Building and posting a crash report whose crash log is 50 MB, against curl posting the same four
// fields with -F to the same loopback report server (cpp-httplib, parsing the multipart body) in the
// same run. Prints the median times, their ratio, and the memory the upload needed on top of the
// report's own texts.

#include "ZBHTTPCrashSubmitter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// The frames are plain ASCII, so these 52,428,800 characters are also the byte count the server
// must report for the crashLog part.
constexpr qsizetype kCrashLogBytes = 50 * 1024 * 1024;
constexpr int kRuns = 5;
// Far above the time a loopback upload of this size takes; a hang fails the run instead of stalling it.
constexpr int kUploadDeadlineMs = 120000;

QString crashLogText()
{
    const QString frame
        = QStringLiteral("%1   libeditor.so.3   0x00007f3a%2 EditorDocument::layoutParagraph(int) + %3\n");
    QString text;
    text.reserve(kCrashLogBytes + 200);
    for (int line = 0; text.size() < kCrashLogBytes; ++line)
        text += frame.arg(line % 512, 3).arg(line * 16, 8, 16, QLatin1Char('0')).arg(line % 977);
    text.truncate(kCrashLogBytes);
    return text;
}

// The same map feeds both the submitter and the files curl reads, so both clients post the same
// four fields and values.
QVariantMap crashInformation(const QString &crashLog)
{
    return QVariantMap {
        { QStringLiteral("userNotes"), QStringLiteral("It crashed while I was typing.") },
        { QStringLiteral("crashLog"), crashLog },
        { QStringLiteral("consoleLog"), QStringLiteral("12:00:01 Editor[4242]: autosave done\n") },
        { QStringLiteral("userEmail"), QStringLiteral("user@example.org") },
    };
}

// Kilobytes from /proc/self/status: VmRSS now, VmHWM the peak since the last reset.
qint64 statusKilobytes(const QByteArray &key)
{
    // A line such as "VmHWM:   81234 kB" yields 81234. The result is -1 when the file cannot be
    // opened or the key is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

// Writing 5 to clear_refs resets the peak resident size to the current one, so the VmHWM read
// after the loop covers only the uploads. If the open fails, the peak also covers the work done
// earlier.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Receives the submitter's verdict through a slot of the delegate name and ends the event loop
// that postWithSubmitter waits in.
class Verdict : public QObject
{
    Q_OBJECT
public:
    QEventLoop loop;
    bool told = false;
    bool success = false;

public Q_SLOTS:
    void zbHTTPCrashSubmitter(ZBHTTPCrashSubmitter *, bool succeeded)
    {
        told = true;
        success = succeeded;
        loop.quit();
    }
};

// Runs the report server as a child process whose first stdout line is its port, then one JSON
// line per report received. A port that cannot be read stays 0, and isListening reports false.
class Sink
{
public:
    Sink()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZB_MULTIPART_SINK), { QStringLiteral("--sizes-only") });
        m_port = readLine().trimmed().toUShort();
    }
    ~Sink()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/report").arg(m_port)); }
    bool isListening() const { return m_port != 0; }
    // The size of the crash log part the server parsed from the last report.
    qint64 receivedCrashLogSize()
    {
        // Returns -1 when the line is empty or not JSON, or when it has no crashLog part.
        const QJsonObject report = QJsonDocument::fromJson(readLine()).object();
        for (const QJsonValue part : report.value(QStringLiteral("parts")).toArray()) {
            if (part[QStringLiteral("name")].toString() == QLatin1String("crashLog"))
                return part[QStringLiteral("size")].toInteger();
        }
        return -1;
    }

private:
    QByteArray readLine()
    {
        // Waits until a whole line is buffered or a wait times out or fails; in that case the line
        // may be partial or empty.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(kUploadDeadlineMs)) { }
        return m_process.readLine();
    }

    QProcess m_process;
    quint16 m_port = 0;
};

// The time covers building the submitter as well as the upload. It returns -1 when the submitter
// reports a failure or the deadline ends the loop before any verdict arrives.
double postWithSubmitter(const QUrl &url, const QString &crashLog)
{
    QElapsedTimer timer;
    timer.start();
    Verdict verdict;
    ZBHTTPCrashSubmitter submitter(url, crashInformation(crashLog));
    submitter.submitCrashNotifyingDelegate(&verdict);
    QTimer::singleShot(kUploadDeadlineMs, &verdict.loop, &QEventLoop::quit);
    // Skips the loop when the verdict already came during the submit call; that quit happened
    // before the loop ran, so exec would then wait for the deadline.
    if (!verdict.told)
        verdict.loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return verdict.success ? seconds : -1;
}

QStringList curlArguments(const QUrl &url, const QString &folder)
{
    // Sends the body to /dev/null and prints only the status code, which postWithCurl compares
    // with 200.
    QStringList arguments { QStringLiteral("--silent"), QStringLiteral("--output"), QStringLiteral("/dev/null"),
        QStringLiteral("--write-out"), QStringLiteral("%{http_code}"),
        // Our request sends no Expect either; waiting for a 100 answer would only slow curl down.
        QStringLiteral("--header"), QStringLiteral("Expect:") };
    for (const QString &field : { QStringLiteral("consoleLog"), QStringLiteral("crashLog"), QStringLiteral("userEmail"),
             QStringLiteral("userNotes") })
        arguments << QStringLiteral("--form") << field + QStringLiteral("=<") + folder + QLatin1Char('/') + field;
    return arguments << url.toString();
}

double postWithCurl(const QUrl &url, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), curlArguments(url, folder));
    // A run that does not finish within the deadline or does not print 200 counts as failed (-1).
    if (!curl.waitForFinished(kUploadDeadlineMs) || curl.readAllStandardOutput() != "200")
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// curl's peak resident memory in kB, from a small parent: a child forked from this process would
// report this process's size as its own peak.
qint64 curlPeakKilobytes(const QUrl &url, const QString &folder)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
        QStringList { QStringLiteral("-c"),
            QStringLiteral("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL); "
                           "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"),
            QStringLiteral("curl") }
            + curlArguments(url, folder));
    // Returns -1 on a timeout. Output that is not a number becomes 0.
    if (!python.waitForFinished(kUploadDeadlineMs))
        return -1;
    return python.readAllStandardOutput().trimmed().toLongLong();
}

// Writes one UTF-8 file per field, named by its key; false as soon as any open or write fails.
bool writeFields(const QString &folder, const QVariantMap &fields)
{
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        QFile file(folder + QLatin1Char('/') + field.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(field.value().toString().toUtf8()) < 0)
            return false;
    }
    return true;
}

// With kRuns = 5 it returns the third smallest time.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The texts exist before the baseline is read, so their memory counts as the report's own and
    // not as the upload's.
    const QString crashLog = crashLogText();
    QTemporaryDir folder;
    Sink sink;
    if (!folder.isValid() || !writeFields(folder.path(), crashInformation(crashLog)) || !sink.isListening()) {
        std::fprintf(stderr, "bench_reportupload: cannot prepare the fields or start the report server\n");
        return 1;
    }

    const qint64 baselineKilobytes = statusKilobytes("VmRSS");
    resetPeakMemory();
    QList<double> ours;
    QList<double> theirs;
    for (int run = 0; run < kRuns; ++run) {
        ours += postWithSubmitter(sink.url(), crashLog);
        // Each post is followed by reading the server's line for it, so lines and posts stay
        // paired one to one; a missed line would shift every later comparison.
        const qint64 oursReceived = sink.receivedCrashLogSize();
        theirs += postWithCurl(sink.url(), folder.path());
        const qint64 curlReceived = sink.receivedCrashLogSize();
        if (ours.constLast() < 0 || theirs.constLast() < 0 || oursReceived != kCrashLogBytes
            || curlReceived != kCrashLogBytes) {
            std::fprintf(stderr, "bench_reportupload: run %d failed (received %lld and %lld bytes)\n", run,
                static_cast<long long>(oursReceived), static_cast<long long>(curlReceived));
            return 1;
        }
        // Runs pending deleteLater deletions now, so objects released during one run do not pile
        // up into the next run's peak.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const qint64 peakKilobytes = statusKilobytes("VmHWM");
    const qint64 curlPeak = curlPeakKilobytes(sink.url(), folder.path());
    // Consumes the server's line for the upload curlPeakKilobytes made; its value is not needed.
    sink.receivedCrashLogSize();

    const double oursMedian = median(ours);
    const double curlMedian = median(theirs);
    std::printf("crash log %lld bytes, %d runs each, medians:\n", static_cast<long long>(kCrashLogBytes), kRuns);
    std::printf("  ZBHTTPCrashSubmitter  %8.3f s\n", oursMedian);
    std::printf("  curl -F               %8.3f s\n", curlMedian);
    std::printf("  ratio ours/curl       %8.2f (aim: at most 1.20)\n", oursMedian / curlMedian);
    // The added memory is divided by the body's 51,200 kB; for example, 102,400 kB added prints
    // 2.00.
    std::printf("memory: texts of the report %lld kB resident before the uploads; peak during the uploads %lld kB,\n"
                "        so the upload added %lld kB (%.2f times the %lld kB UTF-8 body); curl's peak %lld kB\n",
        static_cast<long long>(baselineKilobytes), static_cast<long long>(peakKilobytes),
        static_cast<long long>(peakKilobytes - baselineKilobytes),
        double(peakKilobytes - baselineKilobytes) / double(kCrashLogBytes / 1024),
        static_cast<long long>(kCrashLogBytes / 1024), static_cast<long long>(curlPeak));
    return 0;
}

#include "bench_reportupload.moc"
