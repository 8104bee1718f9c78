#pragma once

#include <QByteArray>
#include <QThread>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <xcb/xcb.h>

// Windows on the X server as the benchmarks see them: the moment a top-level window with a given title is mapped.
namespace bench {

inline qint64 monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline QByteArray windowName(xcb_connection_t *connection, xcb_window_t window)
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

using XConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// A connection to the display that sees the root window's children being mapped; empty without an X server.
inline XConnection connectWatchingMappedWindows()
{
    XConnection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return XConnection(nullptr, &xcb_disconnect);
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), rootWindow, XCB_CW_EVENT_MASK, &mask);
    return connection;
}

// The CLOCK_MONOTONIC moment (ns) a top-level window with the title is mapped; -1 when none is within the time-out.
inline qint64 waitForMappedWindow(xcb_connection_t *connection, const QByteArray &title, qint64 timeoutMs)
{
    const qint64 deadline = monotonicNanoseconds() + timeoutMs * 1'000'000;
    while (monotonicNanoseconds() < deadline) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
            xcb_poll_for_event(connection), &std::free);
        if (!event) {
            QThread::usleep(200);
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const qint64 mapped = monotonicNanoseconds();
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event.get());
        if (windowName(connection, map->window) == title)
            return mapped;
    }
    return -1;
}

inline void drainEvents(xcb_connection_t *connection)
{
    xcb_flush(connection);
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);
}

} // namespace bench
