#pragma once

#include "wendrel/console/v1/console.grpc.pb.h"
#include "wendrel/identity/v1/identity.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <QByteArray>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cv1 = wendrel::console::v1;
namespace iv1 = wendrel::identity::v1;

// What the test server saw of one call.
struct SeenCall
{
    std::string method;
    std::multimap<std::string, std::string> metadata;

    std::optional<std::string> header(const std::string &name) const
    {
        const auto it = metadata.find(name);
        return it == metadata.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// How the test server answers; changed by the test between calls.
struct ServerScript
{
    std::chrono::milliseconds delay{0};
    std::optional<grpc::Status> fail; // every unary call fails with this when set
    std::multimap<std::string, std::string> headers;
    std::multimap<std::string, std::string> trailers;
    std::vector<cv1::ChangeEvent> watchEvents;
    grpc::Status watchEnd = grpc::Status::OK;
    bool watchHold = false; // keep the stream open until the client cancels
    iv1::LoginResponse identityLogin;
};

// A console and identity server on 127.0.0.1 with TLS, answering canned data and recording
// the metadata of every call.
class TestServer
{
public:
    TestServer(const QByteArray &certPem, const QByteArray &keyPem);
    ~TestServer();

    int port() const { return _port; }
    void setScript(ServerScript script);
    ServerScript script();
    std::vector<SeenCall> calls();
    std::optional<SeenCall> lastCall(const std::string &method);
    void record(grpc::ServerContext *context, std::string method);
    void noteWatchRequest(const cv1::WatchRequest &request);
    cv1::WatchRequest lastWatchRequest();

private:
    struct Services;
    std::unique_ptr<Services> _services;
    std::unique_ptr<grpc::Server> _server;
    int _port = 0;
    std::mutex _mutex;
    ServerScript _script;
    std::vector<SeenCall> _calls;
    cv1::WatchRequest _lastWatch;
};
