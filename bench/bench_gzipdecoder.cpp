// Inflating large gzip bodies with ZBGzipDecoder against zlib's own raw inflate
// into a buffer of the final size. Each run is a child process of its own, so
// that its peak memory (VmHWM) is its own. Prints times, peaks and ratios.

#include "ZBGzipDecoder.h"

#include <QByteArray>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype logLikeSize = qsizetype(200) * 1000 * 1000;
constexpr qsizetype zeroRunSize = qsizetype(1000) * 1000 * 1000;
constexpr qsizetype gzipHeaderLength = 10;
// The machine is shared: the fastest of a few runs is the one least disturbed.
constexpr int repetitions = 3;

struct Sample
{
    const char *name;
    QByteArray gzip;
    qsizetype inflatedSize;
    uLong crc;
};

struct Measurement
{
    double seconds = 0;
    long peakKiB = 0;
    bool correct = false;
};

// Lines as a crash reporter's log has them: time stamps, process and thread
// numbers, addresses and frames, with enough variety to compress like one.
QByteArray logLikeText(qsizetype size)
{
    static const char *const frames[] = { "libsystem_kernel.dylib", "CoreFoundation", "PostCourier",
        "libdispatch.dylib", "QtCore", "libc.so.6", "AppKit", "Foundation" };
    QByteArray text;
    text.reserve(size + 256);
    quint64 state = 0x9E3779B97F4A7C15ull;
    char line[256];
    for (int index = 0; text.size() < size; ++index) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto random = quint32(state >> 33);
        const int length = std::snprintf(line, sizeof line,
            "2026-12-16 08:%02u:%02u.%03u Reporter[%u:%x] %-3d %-26s 0x%016llx %s + %u\n", (random >> 3) % 60,
            (random >> 9) % 60, random % 1000, 4000 + (random >> 20) % 50, 0x1000 + (random >> 12) % 16, index % 64,
            frames[random % 8], 0x7ff800000000ull + (quint64(random) << 4), index % 7 ? "frame" : "crashed thread",
            random % 4096);
        text.append(line, length);
    }
    text.truncate(size);
    return text;
}

QByteArray gzipped(const QByteArray &text)
{
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray output(qsizetype(deflateBound(&stream, uLong(text.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = uInt(output.size());
    deflate(&stream, Z_FINISH);
    output.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return output;
}

uLong crcOf(const QByteArray &data)
{
    return crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()), size_t(data.size()));
}

Sample makeSample(const char *name, const QByteArray &text)
{
    return { name, gzipped(text), text.size(), crcOf(text) };
}

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

bool decoderRun(const Sample &sample)
{
    // The bound is raised for the 1 GB run only; requests keep the default.
    ZBGzipDecoder decoder(sample.inflatedSize);
    decoder.setDataToDecode(sample.gzip);
    const std::optional<QByteArray> inflated = decoder.inflate();
    return inflated && inflated->size() == sample.inflatedSize && crcOf(*inflated) == sample.crc;
}

bool zlibRun(const Sample &sample)
{
    QByteArray output(sample.inflatedSize, Qt::Uninitialized);
    z_stream stream {};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sample.gzip.constData() + gzipHeaderLength));
    stream.avail_in = uInt(sample.gzip.size() - gzipHeaderLength);
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = uInt(output.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END && qsizetype(stream.total_out) == sample.inflatedSize && crcOf(output) == sample.crc;
}

// Runs one inflation in a child; the child's peak starts from the pages it
// shares with this process, which hold the compressed sample.
Measurement measureInChild(bool (*run)(const Sample &), const Sample &sample)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const auto start = std::chrono::steady_clock::now();
        const bool correct = run(sample);
        Measurement measurement;
        measurement.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measurement.peakKiB = peakKiB();
        measurement.correct = correct;
        const ssize_t written = ::write(pipeEnds[1], &measurement, sizeof measurement);
        ::_exit(written == ssize_t(sizeof measurement) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    Measurement measurement;
    const ssize_t readBytes = ::read(pipeEnds[0], &measurement, sizeof measurement);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (readBytes != ssize_t(sizeof measurement))
        return {};
    return measurement;
}

Measurement bestOf(bool (*run)(const Sample &), const Sample &sample)
{
    Measurement best = measureInChild(run, sample);
    for (int repetition = 1; repetition < repetitions; ++repetition) {
        const Measurement next = measureInChild(run, sample);
        best.seconds = std::min(best.seconds, next.seconds);
        best.peakKiB = std::max(best.peakKiB, next.peakKiB);
        best.correct = best.correct && next.correct;
    }
    return best;
}

void report(const Sample &sample)
{
    const Measurement ours = bestOf(decoderRun, sample);
    const Measurement zlib = bestOf(zlibRun, sample);
    std::printf("%-9s %6.1f MB -> %6.1f MB | ZBGzipDecoder %6.2f s %7.1f MiB peak%s | zlib %6.2f s %7.1f MiB peak%s"
                " | time x%.2f, peak x%.2f\n",
        sample.name, double(sample.gzip.size()) / 1e6, double(sample.inflatedSize) / 1e6, ours.seconds,
        double(ours.peakKiB) / 1024, ours.correct ? "" : " WRONG", zlib.seconds, double(zlib.peakKiB) / 1024,
        zlib.correct ? "" : " WRONG", ours.seconds / zlib.seconds, double(ours.peakKiB) / double(zlib.peakKiB));
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::printf("Best time of %d runs, each in a child process; peak is VmHWM and includes the compressed input.\n",
        repetitions);
    // Samples are made before the runs so that the plain text is gone by then.
    const Sample logLike = makeSample("log-like", logLikeText(logLikeSize));
    report(logLike);
    const Sample zeros = makeSample("zeros", QByteArray(zeroRunSize, '\0'));
    report(zeros);
    return 0;
}
