#include "wendrel_update/src/channel.h"

#include "wendrel_rpc/src/channel.h"
#include "wendrel_rpc/src/rpc.h"
#include "wendrel_update/src/identity.h"

#include <grpcpp/support/client_interceptor.h>

#include <map>
#include <string>

namespace {

UpdateSignalSink *gSink = nullptr;

using grpc::experimental::InterceptionHookPoints;

std::map<std::string, std::string>
toMap(const std::multimap<grpc::string_ref, grpc::string_ref> &metadata)
{
    std::map<std::string, std::string> result;
    for (const auto &[key, value] : metadata)
        result.emplace(std::string(key.data(), key.size()),
                       std::string(value.data(), value.size()));
    return result;
}

// gRPC hands the status message over decoded; encode it again the way it travels so that the
// signal parser sees what the server sent.
std::string percentEncode(const std::string &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x20 || c > 0x7e || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Runs on a gRPC thread; the sink is reached later on the GUI thread, only if it still exists.
void post(UpdateSignalSink *sink, std::shared_ptr<const bool> alive,
          const std::map<std::string, std::string> &metadata)
{
    const ServerSignals hints = ServerSignals::fromMetadata(metadata);
    if (hints.isEmpty())
        return;
    rpc::postToGui([sink, alive = std::move(alive), hints] {
        if (*alive)
            sink->noteSignals(hints);
    });
}

class SignalsInterceptor final : public grpc::experimental::Interceptor
{
public:
    SignalsInterceptor(UpdateSignalSink *sink, std::string header)
        : _sink(sink), _alive(sink->aliveFlag()), _header(std::move(header))
    {
    }

    void Intercept(grpc::experimental::InterceptorBatchMethods *methods) override
    {
        // The value comes from the build stamp, which a packager rewrites: gRPC aborts the
        // process on a byte no header may carry, so such a stamp goes unsent instead.
        if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA) &&
            rpc::isHeaderValue(_header))
            methods->GetSendInitialMetadata()->emplace("x-wendrel-app", _header);
        if (methods->QueryInterceptionHookPoint(
                InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
            if (const auto *headers = methods->GetRecvInitialMetadata())
                post(_sink, _alive, toMap(*headers));
        }
        if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS)) {
            std::map<std::string, std::string> trailers;
            if (const auto *received = methods->GetRecvTrailingMetadata())
                trailers = toMap(*received);
            if (const grpc::Status *status = methods->GetRecvStatus()) {
                trailers["grpc-status"] = std::to_string(int(status->error_code()));
                trailers["grpc-message"] = percentEncode(status->error_message());
            }
            post(_sink, _alive, trailers);
        }
        methods->Proceed();
    }

private:
    UpdateSignalSink *_sink;
    std::shared_ptr<const bool> _alive;
    std::string _header;
};

class SignalsInterceptorFactory final : public grpc::experimental::ClientInterceptorFactoryInterface
{
public:
    grpc::experimental::Interceptor *
    CreateClientInterceptor(grpc::experimental::ClientRpcInfo *) override
    {
        if (!gSink)
            return nullptr; // no updater: the call goes out unchanged
        return new SignalsInterceptor(gSink, AppIdentity::current().callHeader().toStdString());
    }
};

} // namespace

void setProcessSignalSink(UpdateSignalSink *sink)
{
    gSink = sink;
    // Channels take their interceptors when made; the sink is looked up per call, so later
    // changes of the sink reach every channel made after the first one was set.
    static const bool registered = [] {
        rpc::setProcessInterceptors([] {
            rpc::InterceptorFactories factories;
            factories.push_back(std::make_unique<SignalsInterceptorFactory>());
            return factories;
        });
        return true;
    }();
    (void)registered;
}

UpdateSignalSink *processSignalSink()
{
    return gSink;
}
