// A loopback HTTP sink for the transport benchmark: reads each request (header
// and Content-Length body), answers "ok", keeps the connection. Answers
// "Expect: 100-continue" as a server should. Prints its port, then serves until
// killed. A process of its own, so that the client side measured is alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each recv asks for up to 1 << 20 = 1,048,576 bytes. The buffer is allocated once per connection
// and reused for both header and body reads.
constexpr size_t kReceiveChunk = 1 << 20;

// send may write fewer bytes than asked, so this loops until all are out. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of SIGPIPE, so a client hanging up ends only
// its own thread.
bool sendAll(int socket, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += size_t(count);
    }
    return true;
}

// Only these two exact spellings are found; any other capitalisation, or no header, counts as an
// empty body. The leading CRLF keeps the match from landing inside a longer header name, and atoll
// skips the spaces after the colon.
long long contentLength(const std::string &header)
{
    for (const char *name : { "\r\nContent-Length:", "\r\ncontent-length:" }) {
        const size_t at = header.find(name);
        if (at != std::string::npos)
            return std::atoll(header.c_str() + at + std::strlen(name));
    }
    return 0;
}

void serve(int socket)
{
    std::vector<char> chunk(kReceiveChunk);
    std::string pending;
    for (;;) {
        size_t headerEnd;
        // Bytes read past the blank line stay in pending and may hold part of the body, all of it,
        // or even the start of the next request.
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t count = recv(socket, chunk.data(), chunk.size(), 0);
            if (count <= 0) {
                close(socket);
                return;
            }
            pending.append(chunk.data(), size_t(count));
        }
        const std::string header = pending.substr(0, headerEnd + 4);
        long long needed = contentLength(header);
        const auto buffered = static_cast<long long>(pending.size() - header.size());
        // For example, Content-Length 5000 with 3000 body bytes buffered leaves needed at 2000 and
        // pending empty. With 6000 buffered, the first 5000 are dropped and the last 1000 start
        // the next request.
        if (buffered >= needed) {
            pending.erase(0, header.size() + size_t(needed));
            needed = 0;
        } else {
            needed -= buffered;
            pending.clear();
        }
        if (header.find("100-continue") != std::string::npos && !sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
            break;
        while (needed > 0) {
            const ssize_t count = recv(socket, chunk.data(), chunk.size(), 0);
            if (count <= 0)
                break;
            // With needed 100 and count 300, the last 200 bytes are kept. Pending was emptied
            // above, so assign loses nothing.
            if (count > needed) // the next request's first bytes
                pending.assign(chunk.data() + needed, size_t(count - needed));
            needed -= std::min<long long>(needed, count);
        }
        // The connection stays open, and the outer loop waits for the next header on it.
        if (!sendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))
            break;
    }
    close(socket);
}

} // namespace

int main()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, and getsockname reads it back after bind.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 64) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    std::printf("%d\n", ntohs(address.sin_port));
    // Flushed because stdout to a pipe is block-buffered and the parent waits for this one line.
    std::fflush(stdout);
    for (;;) {
        // Failed accepts are ignored. The loop never ends, so the process stops only when killed.
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0)
            std::thread(serve, connection).detach();
    }
}
