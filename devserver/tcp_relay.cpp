#include "devserver/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>
#include <vector>

namespace devserver {

namespace {

// A full buffer stops the reading, so TCP slows the sender down. The test comes before the read,
// so a buffer can pass the limit by just under one 16 KiB chunk.
constexpr size_t kBufferLimit = 256 * 1024;

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One direction of a relayed connection.
struct Pipe
{
    int from;
    int to;
    std::string buffer;
    bool readEnded = false; // `from` sent its FIN; `to` gets one once the buffer is out
    bool writeShut = false;
};

struct Relayed
{
    int client;
    int upstream;
    Pipe up;   // client → upstream
    Pipe down; // upstream → client
    bool broken = false;
};

// Moves what it can; false when the connection is broken.
bool pump(Pipe &pipe, bool canRead, bool canWrite)
{
    if (canRead && !pipe.readEnded && pipe.buffer.size() < kBufferLimit) {
        char chunk[16 * 1024];
        const ssize_t n = ::read(pipe.from, chunk, sizeof chunk);
        if (n > 0)
            pipe.buffer.append(chunk, size_t(n));
        else if (n == 0)
            pipe.readEnded = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    if (canWrite && !pipe.buffer.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process. A partial send leaves the rest in the buffer.
        const ssize_t n = ::send(pipe.to, pipe.buffer.data(), pipe.buffer.size(), MSG_NOSIGNAL);
        if (n > 0)
            pipe.buffer.erase(0, size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    // The FIN goes out only after the last buffered byte, and once. It closes one direction; the
    // other goes on, so a client may finish its request and still read the answer.
    if (pipe.readEnded && pipe.buffer.empty() && !pipe.writeShut) {
        ::shutdown(pipe.to, SHUT_WR);
        pipe.writeShut = true;
    }
    return true;
}

} // namespace

TcpRelay::TcpRelay(std::string host, int port, int targetPort)
    : _host(std::move(host)), _port(port), _targetPort(targetPort)
{
}

TcpRelay::~TcpRelay()
{
    stop();
}

void TcpRelay::start()
{
    if (_thread.joinable())
        return;
    _listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(_port));
    if (inet_pton(AF_INET, _host.c_str(), &address.sin_addr) != 1 ||
        ::bind(_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(_listenFd, 64) != 0) {
        // Read before close(), which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(_listenFd);
        _listenFd = -1;
        throw std::runtime_error("relay cannot listen on " + _host + ":" + std::to_string(_port) +
                                 ": " + reason);
    }
    socklen_t length = sizeof address;
    // Finds out the real port when 0 was asked for. As _port keeps it, a start() after stop() asks
    // for the same port again.
    getsockname(_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    _port = ntohs(address.sin_port);
    setNonBlocking(_listenFd);
    if (::pipe(_wakeFds) != 0)
        throw std::runtime_error("relay cannot make its wake-up pipe");
    setNonBlocking(_wakeFds[0]);
    _stopping = false;
    _thread = std::thread([this] { run(); });
}

void TcpRelay::stop()
{
    if (!_thread.joinable())
        return;
    _stopping = true;
    wake();
    // run() uses these descriptors until it ends, so they are closed after the join. The -1 values
    // then make wake() do nothing.
    _thread.join();
    ::close(_listenFd);
    ::close(_wakeFds[0]);
    ::close(_wakeFds[1]);
    _listenFd = _wakeFds[0] = _wakeFds[1] = -1;
}

void TcpRelay::setSilent(bool silent)
{
    _silent = silent;
    wake();
}

void TcpRelay::wake()
{
    if (_wakeFds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(_wakeFds[1], &byte, 1);
    }
}

void TcpRelay::run()
{
    std::list<Relayed> connections;
    std::vector<pollfd> fds;
    while (!_stopping) {
        // Read once per round, so that the poll set and the serving below agree even if
        // setSilent() is called in between.
        const bool silent = _silent;
        fds.clear();
        fds.push_back({_wakeFds[0], POLLIN, 0});
        fds.push_back({_listenFd, POLLIN, 0});
        if (!silent) {
            for (const Relayed &c : connections) {
                short client = 0, upstream = 0;
                if (!c.up.readEnded && c.up.buffer.size() < kBufferLimit)
                    client |= POLLIN;
                if (!c.down.buffer.empty())
                    client |= POLLOUT;
                if (!c.down.readEnded && c.down.buffer.size() < kBufferLimit)
                    upstream |= POLLIN;
                if (!c.up.buffer.empty())
                    upstream |= POLLOUT;
                // Two entries per connection, in list order after the two fixed ones: the third
                // connection has 6 and 7. The serving loop below relies on this order.
                fds.push_back({c.client, client, 0});
                fds.push_back({c.upstream, upstream, 0});
            }
        }
        // The timeout bounds how long a changed flag can go unseen without a wake-up byte.
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(_wakeFds[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            // Accepted even while silent: the connection is held, nothing is answered.
            for (;;) {
                const int client = ::accept(_listenFd, nullptr, nullptr);
                if (client < 0)
                    break;
                const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_port = htons(uint16_t(_targetPort));
                inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
                if (::connect(upstream, reinterpret_cast<sockaddr *>(&target), sizeof target) !=
                    0) {
                    ::close(upstream);
                    ::close(client); // the server is down: refuse as it would
                    continue;
                }
                const int yes = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                // Only after connect(), which on a non-blocking socket would return before the
                // outcome is known and look like a failure here.
                setNonBlocking(client);
                setNonBlocking(upstream);
                connections.push_back(
                    {client, upstream, {client, upstream, {}}, {upstream, client, {}}, false});
            }
        }
        if (!silent) {
            size_t i = 2;
            for (Relayed &c : connections) {
                if (i + 1 >= fds.size())
                    break; // accepted in this round; served in the next
                const short client = fds[i].revents, upstream = fds[i + 1].revents;
                i += 2;
                // A hang-up or error counts as readable, so that read() reports it as an end of
                // stream or an errno.
                const bool clientIn = client & (POLLIN | POLLHUP | POLLERR);
                const bool upstreamIn = upstream & (POLLIN | POLLHUP | POLLERR);
                // A connection ends on an error in either direction, or when both ends of stream
                // have been passed on. It is only marked here and closed after the loop.
                if (!pump(c.up, clientIn, upstream & POLLOUT) ||
                    !pump(c.down, upstreamIn, client & POLLOUT) ||
                    (c.up.writeShut && c.down.writeShut))
                    c.broken = true;
            }
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->broken) {
                ::close(it->client);
                ::close(it->upstream);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        _connections = int(connections.size());
    }
    for (Relayed &c : connections) {
        ::close(c.client);
        ::close(c.upstream);
    }
    _connections = 0;
}

} // namespace devserver
