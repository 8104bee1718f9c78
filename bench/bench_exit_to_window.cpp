// From the host's exit to the report window on screen (its map on the X
// server), when the crash log is already there; median of 20 runs. Baseline:
// a plain Qt Widgets program started at the exit and showing its window, that
// is, what starting a reporter only after the crash would cost at the least.
// Run under an X server: xvfb-run -a bench/bench_exit_to_window
#include "BenchProcesses.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

constexpr int runs = 20;
constexpr qint64 mapTimeoutMs = 10'000;

QByteArray windowName(xcb_connection_t *connection, xcb_window_t window)
{
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply)
        return QByteArray();
    return QByteArray(
        static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

// Milliseconds from the timer's start until a top-level window with the title is mapped.
double waitForMappedWindow(xcb_connection_t *connection, const QByteArray &title, const QElapsedTimer &since)
{
    while (since.elapsed() < mapTimeoutMs) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
            xcb_poll_for_event(connection), &std::free);
        if (!event) {
            QThread::usleep(200);
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const double elapsed = since.nsecsElapsed() / 1e6;
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event.get());
        if (windowName(connection, map->window) == title)
            return elapsed;
    }
    return -1;
}

void drainEvents(xcb_connection_t *connection)
{
    xcb_flush(connection);
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) {
        std::fprintf(stderr, "No X server: run under xvfb-run -a\n");
        return 1;
    }
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), rootWindow, XCB_CW_EVENT_MASK, &mask);

    QList<double> reporterTimes, baselineTimes;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir root;
        QDir().mkpath(root.filePath(QStringLiteral("user/Logs/DiagnosticReports")));
        bench::WatchedHost watched(root);
        if (!watched.watching)
            return 1;
        // After the launch date by more than a tick of the file system's clock.
        QThread::msleep(30);
        QFile log(root.filePath(QStringLiteral("user/Logs/DiagnosticReports/BenchHost_1.crash")));
        log.open(QIODevice::WriteOnly);
        log.write("Thread 0 Crashed\n");
        log.close();
        drainEvents(connection.get());

        QElapsedTimer sinceExit;
        sinceExit.start();
        ::kill(pid_t(watched.host.processId()), SIGKILL);
        reporterTimes << waitForMappedWindow(connection.get(), "Acme Crash Reporter", sinceExit);
        watched.reporter.kill();
        watched.reporter.waitForFinished();

        drainEvents(connection.get());
        QElapsedTimer sinceStart;
        sinceStart.start();
        QProcess plain;
        plain.start(QStringLiteral(PLAIN_WINDOW_BINARY), { QStringLiteral("--window") });
        baselineTimes << waitForMappedWindow(connection.get(), "Plain Window", sinceStart);
        plain.kill();
        plain.waitForFinished();
        std::printf("run %2d: reporter %.1f ms, plain window from a fresh start %.1f ms\n", run + 1,
            reporterTimes.last(), baselineTimes.last());
    }
    const double reporterMedian = bench::median(reporterTimes);
    const double baselineMedian = bench::median(baselineTimes);
    std::printf(
        "host exit -> report window mapped: median %.1f ms over %d runs (aim: under 150 ms)\n", reporterMedian, runs);
    std::printf("baseline, fresh Qt program -> window mapped: median %.1f ms\n", baselineMedian);
    std::printf("ratio reporter / baseline: %.2f\n", reporterMedian / baselineMedian);
    return 0;
}
