#include "ZBCurlMulti.h"

#include "ZBCurlTransfer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

struct ZBCurlMulti::SocketWatch
{
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
};

void ZBCurlMulti::SocketWatchDeleter::operator()(SocketWatch *watch) const
{
    // The notifier may be the one whose activation is running right now, so it
    // is silenced at once and deleted once control is back in the event loop.
    for (QSocketNotifier *notifier : { watch->reader, watch->writer }) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    delete watch;
}

ZBCurlMulti &ZBCurlMulti::shared()
{
    // Owned by the application object, so it goes before the event loop does.
    static QPointer<ZBCurlMulti> instance;
    if (!instance) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        instance = new ZBCurlMulti(QCoreApplication::instance());
    }
    return *instance;
}

ZBCurlMulti::ZBCurlMulti(QObject *parent)
    : QObject(parent)
    , m_multi(curl_multi_init())
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ZBCurlMulti::timerFired);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &ZBCurlMulti::socketCallback);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &ZBCurlMulti::timerCallback);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
}

ZBCurlMulti::~ZBCurlMulti()
{
    // Easy handles still attached belong to their streams; curl needs them
    // detached before the multi handle goes.
    for (CURL *easy : m_attached)
        curl_multi_remove_handle(m_multi.get(), easy);
    m_attached.clear();
    m_sockets.clear();
}

bool ZBCurlMulti::add(CURL *easy, ZBCurlTransfer *transfer)
{
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(transfer));
    if (curl_multi_add_handle(m_multi.get(), easy) != CURLM_OK)
        return false;
    m_attached.insert(easy);
    return true;
}

void ZBCurlMulti::remove(CURL *easy)
{
    if (m_attached.erase(easy) > 0)
        curl_multi_remove_handle(m_multi.get(), easy);
}

int ZBCurlMulti::socketCallback(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<ZBCurlMulti *>(self)->watchSocket(socket, what);
    return 0;
}

int ZBCurlMulti::timerCallback(CURLM *, long timeoutMs, void *self)
{
    QTimer *timer = static_cast<ZBCurlMulti *>(self)->m_timer;
    if (timeoutMs < 0)
        timer->stop();
    else
        timer->start(static_cast<int>(timeoutMs));
    return 0;
}

void ZBCurlMulti::watchSocket(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        m_sockets.erase(socket);
        return;
    }
    auto &watch = m_sockets[socket];
    if (!watch)
        watch.reset(new SocketWatch);
    const auto ensureNotifier
        = [this, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type, int mask, bool wanted) {
              if (!notifier && wanted) {
                  notifier = new QSocketNotifier(socket, type, this);
                  connect(notifier, &QSocketNotifier::activated, this,
                      [this, socket, mask] { socketActivated(socket, mask); });
              }
              if (notifier)
                  notifier->setEnabled(wanted);
          };
    ensureNotifier(watch->reader, QSocketNotifier::Read, CURL_CSELECT_IN, what & CURL_POLL_IN);
    ensureNotifier(watch->writer, QSocketNotifier::Write, CURL_CSELECT_OUT, what & CURL_POLL_OUT);
}

void ZBCurlMulti::socketActivated(curl_socket_t socket, int eventMask)
{
    int running = 0;
    curl_multi_socket_action(m_multi.get(), socket, eventMask, &running);
    reportFinishedTransfers();
}

void ZBCurlMulti::timerFired()
{
    int running = 0;
    curl_multi_socket_action(m_multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    reportFinishedTransfers();
}

void ZBCurlMulti::reportFinishedTransfers()
{
    int remaining = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi.get(), &remaining)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        void *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        // Detached first: the transfer may drop its easy handle when told.
        remove(easy);
        if (transfer)
            static_cast<ZBCurlTransfer *>(transfer)->curlTransferDone(result);
    }
}
