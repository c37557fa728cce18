/*
 * Serves HTTP/1.1 over plain TCP or TLS, with one thread per connection and one request per
 * connection. An accept thread waits on the listening socket and hands each client to a worker,
 * which reads and parses the request, calls the handler and writes the answer before the
 * connection closes. The sets of open descriptors and workers are shared between these threads
 * under one mutex. A pipe wakes the accept thread when the server stops, and a stopped server can
 * be started again on the same port.
 */
#include "devserver/http_server.h"

#include "devserver/text.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace devserver {

namespace {

constexpr size_t kMaxHeader = 16 * 1024;
constexpr size_t kMaxBody = 64 * 1024;

const char *reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Reads and writes over a plain socket or a TLS session.
class Connection
{
public:
    // Takes over the TLS session but not the descriptor, which the worker thread closes after
    // serve() returns. The destructor therefore still has an open socket for the TLS shutdown.
    Connection(int fd, SSL *ssl) : _fd(fd), _ssl(ssl) {}
    ~Connection()
    {
        if (_ssl) {
            SSL_shutdown(_ssl);
            SSL_free(_ssl);
        }
    }
    // Zero or less means the peer closed, an error occurred or the receive timeout ran out;
    // callers treat these alike.
    long read(char *buffer, size_t size)
    {
        return _ssl ? SSL_read(_ssl, buffer, int(size)) : ::recv(_fd, buffer, size, 0);
    }
    bool writeAll(const char *data, size_t size)
    {
        while (size > 0) {
            // Either call may write only part of the data, hence the loop. The 1 MiB cap keeps the
            // size within an int for SSL_write, and MSG_NOSIGNAL turns a vanished peer into an
            // error return rather than a SIGPIPE.
            const long n = _ssl ? SSL_write(_ssl, data, int(std::min<size_t>(size, 1 << 20)))
                                : ::send(_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

private:
    int _fd;
    SSL *_ssl;
};

std::string trim(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Expects the request line and headers with the last line's CRLF kept but the blank line removed.
// Returns nothing unless the request line has two spaces.
std::optional<HttpRequest> parseHead(const std::string &head)
{
    HttpRequest request;
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    const size_t space2 = requestLine.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos)
        return std::nullopt;
    request.method = requestLine.substr(0, space1);
    const std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    const size_t question = target.find('?');
    // The target is split before decoding, so an encoded %3F stays in the path and an encoded %26
    // stays within its query value.
    request.path = percentDecode(target.substr(0, question));
    if (question != std::string::npos) {
        const std::string query = target.substr(question + 1);
        size_t start = 0;
        // For "x=1&y", the first round takes "x=1" and moves start to 4; the second takes "y" with
        // an empty value and moves start to 6, past the size of 5. A repeated name keeps its last
        // value.
        while (start <= query.size()) {
            const size_t amp = std::min(query.find('&', start), query.size());
            const std::string pair = query.substr(start, amp - start);
            if (!pair.empty()) {
                const size_t eq = pair.find('=');
                request.query[percentDecode(pair.substr(0, eq))] =
                    eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1));
            }
            start = amp + 1;
        }
    }
    // lineEnd sits on the CRLF before the next header, and the loop ends once it reaches the final
    // one. Lines without a colon are skipped, and a repeated header keeps its last value.
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        lineEnd = next;
    }
    return request;
}

} // namespace

std::string percentDecode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first, so stoi cannot throw. "a%20b+c" becomes "a b c", while an
        // incomplete "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(uint8_t(text[i + 1])) &&
            std::isxdigit(uint8_t(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string contentType)
{
    HttpResponse response;
    response.status = status;
    response.contentType = std::move(contentType);
    response.body = std::make_shared<const std::string>(std::move(body));
    return response;
}

HttpServer::HttpServer(std::string host, int port, Handler handler, std::optional<Tls> tls)
    : _host(std::move(host)), _port(port), _handler(std::move(handler)), _tls(std::move(tls))
{
}

HttpServer::~HttpServer()
{
    // Workers may still be using sessions made from the TLS context, so they are joined before it
    // is freed.
    stop();
    if (_ssl)
        SSL_CTX_free(_ssl);
}

void HttpServer::start()
{
    if (_listenFd >= 0)
        return;
    if (_tls && !_ssl) {
        _ssl = SSL_CTX_new(TLS_server_method());
        if (!_ssl || SSL_CTX_use_certificate_chain_file(_ssl, _tls->certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(_ssl, _tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the certificate " + _tls->certificateFile);
        SSL_CTX_set_min_proto_version(_ssl, TLS1_2_VERSION);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(_port));
    if (fd < 0 || ::inet_pton(AF_INET, _host.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        // Saved before close(), which may overwrite errno.
        const std::string reason = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on " + _host + ":" + std::to_string(_port) + ": " +
                                 reason);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    // With port 0 the system picks a free port, and this reads back the one chosen.
    _port = ntohs(address.sin_port); // a restart binds the same port again
    if (::pipe2(_wakeFds, O_CLOEXEC) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot create a pipe");
    }
    // Also marks the server as running, and must be set before the thread starts because
    // acceptLoop() polls it.
    _listenFd = fd;
    _acceptThread = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first so that no new worker can appear, then open sockets are shut
// down to unblock workers waiting on a client. Must not be called from a handler, as the worker
// would then join itself.
void HttpServer::stop()
{
    if (_listenFd < 0)
        return;
    const char byte = 'x';
    (void)!::write(_wakeFds[1], &byte, 1);
    _acceptThread.join();
    ::close(_listenFd);
    ::close(_wakeFds[0]);
    ::close(_wakeFds[1]);
    _listenFd = -1;
    {
        std::lock_guard lock(_mutex);
        for (const int fd : _openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    reap(true);
}

// Moves workers out of the list under the lock but joins them after releasing it, because a worker
// needs the same mutex to remove its descriptor before it can finish.
void HttpServer::reap(bool all)
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _workers.begin(); it != _workers.end();) {
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = _workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Worker &worker : finished)
        worker.thread.join();
}

void HttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int client = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        reap(false);
        // Ten seconds per socket call, not per request, so a silent client cannot hold its worker
        // forever.
        timeval timeout{10, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Held until the worker is listed, so the new thread cannot remove its descriptor before
        // the entry exists.
        std::lock_guard lock(_mutex);
        _openFds.insert(client);
        _workers.push_back({std::thread([this, client, done] {
                                serve(client);
                                {
                                    // Removed before the close, since the system may give the same
                                    // number to the next client at once.
                                    std::lock_guard lock(_mutex);
                                    _openFds.erase(client);
                                }
                                ::close(client);
                                *done = true;
                            }),
                            done});
    }
}

void HttpServer::serve(int fd)
{
    SSL *ssl = nullptr;
    if (_ssl) {
        ssl = SSL_new(_ssl);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
    }
    Connection connection(fd, ssl);
    std::string data;
    char buffer[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = connection.read(buffer, sizeof buffer);
        // The limit is tested before appending, so data can reach 16384 + 4096 bytes.
        if (n <= 0 || data.size() > kMaxHeader)
            return;
        data.append(buffer, size_t(n));
    }
    auto request = parseHead(data.substr(0, headEnd + 2));
    HttpResponse response;
    if (!request) {
        response = HttpResponse::text(400, "malformed request\n");
    } else {
        size_t length = 0;
        if (const auto it = request->headers.find("content-length"); it != request->headers.end())
            length = size_t(std::strtoul(it->second.c_str(), nullptr, 10));
        // The last read may have gone past the blank line, so the body starts with what has
        // already arrived.
        request->body = data.substr(headEnd + 4);
        while (request->body.size() < std::min(length, kMaxBody)) {
            const long n = connection.read(buffer, sizeof buffer);
            if (n <= 0)
                return;
            request->body.append(buffer, size_t(n));
        }
        try {
            response = _handler(*request);
        } catch (const std::exception &e) {
            response = HttpResponse::text(500, std::string(e.what()) + "\n");
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reasonOf(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + std::to_string(response.body->size()) +
                       "\r\nConnection: close\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    // A HEAD answer keeps the Content-Length of the full body but sends only the headers.
    if (connection.writeAll(head.data(), head.size()) && request && request->method != "HEAD")
        connection.writeAll(response.body->data(), response.body->size());
}

} // namespace devserver
