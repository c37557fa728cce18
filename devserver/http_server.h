#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace devserver {

struct HttpRequest
{
    std::string method;
    std::string path;                           // without the query
    std::map<std::string, std::string> query;   // percent-decoded
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpResponse
{
    int status = 200;
    std::string contentType = "application/json";
    std::shared_ptr<const std::string> body = std::make_shared<std::string>();
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpResponse text(int status, std::string body,
                             std::string contentType = "text/plain; charset=utf-8");
};

// A small HTTP/1.1 server, over TLS when given a certificate: one request per connection,
// answered with Content-Length and "Connection: close". One thread per connection; stop()
// ends them all.
class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    struct Tls
    {
        std::string certificateFile;
        std::string keyFile;
    };

    HttpServer(std::string host, int port, Handler handler, std::optional<Tls> tls = {});
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds (port 0 picks a free one) and starts accepting; throws std::runtime_error.
    void start();
    void stop();
    bool running() const { return _listenFd >= 0; }
    int port() const { return _port; }

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void serve(int fd);
    void reap(bool all);

    std::string _host;
    int _port;
    Handler _handler;
    std::optional<Tls> _tls;
    SSL_CTX *_ssl = nullptr;
    int _listenFd = -1;
    int _wakeFds[2] = {-1, -1};
    std::thread _acceptThread;
    std::mutex _mutex;
    std::list<Worker> _workers;
    std::set<int> _openFds;
};

std::string percentDecode(const std::string &text);

} // namespace devserver
