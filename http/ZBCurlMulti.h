#pragma once

#include "ZBCurlHandles.h"

#include <QObject>

#include <memory>
#include <unordered_map>
#include <unordered_set>

class QSocketNotifier;
class QTimer;
class ZBCurlTransfer;

// The one curl multi handle of the process, driven by the main thread's event
// loop: curl tells which sockets to watch (QSocketNotifier) and when to wake it
// (a single-shot QTimer). No thread and no polling.
class ZBCurlMulti : public QObject
{
    Q_OBJECT
public:
    static ZBCurlMulti &shared();
    ~ZBCurlMulti() override;

    // Starts driving the easy handle; false when curl refuses it.
    bool add(CURL *easy, ZBCurlTransfer *transfer);
    // Stops driving it. Must not be called from inside a curl callback.
    void remove(CURL *easy);

private:
    struct SocketWatch;
    struct SocketWatchDeleter
    {
        void operator()(SocketWatch *watch) const;
    };

    explicit ZBCurlMulti(QObject *parent);

    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    void watchSocket(curl_socket_t socket, int what);
    void socketActivated(curl_socket_t socket, int eventMask);
    void timerFired();
    void reportFinishedTransfers();

    ZBCurlMultiHandle m_multi;
    QTimer *m_timer = nullptr;
    std::unordered_map<curl_socket_t, std::unique_ptr<SocketWatch, SocketWatchDeleter>> m_sockets;
    std::unordered_set<CURL *> m_attached;
};
