#pragma once

// One unary call, awaited with co_await: it always resumes on the GUI thread and a non-OK
// status arrives as RpcError.

#include "wendrel_rpc/src/rpc.h"

#include <qcoro/qcorotask.h>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rpc {

// Has a constructor on purpose: it is passed to a coroutine (see the toolchain traps in
// wendrel_rpc/src/rpc.h).
struct CallOptions
{
    CallOptions(std::optional<std::chrono::milliseconds> deadline,
                std::optional<std::string> bearer)
        : deadline(deadline), bearer(std::move(bearer))
    {
    }

    std::optional<std::chrono::milliseconds> deadline;
    std::optional<std::string> bearer; // sent with addBearer when present

    // Throws UnsendableHeader for a bearer that cannot be sent, as addBearer would.
    void check() const
    {
        if (bearer && !isBearerToken(*bearer))
            throw UnsendableHeader("authorization");
    }
    void applyTo(grpc::ClientContext &context) const
    {
        if (deadline)
            context.set_deadline(std::chrono::system_clock::now() + *deadline);
        if (bearer)
            addBearer(context, *bearer);
    }
};

template <class Request, class Reply> struct UnaryState
{
    std::shared_ptr<grpc::Channel> channel; // keeps the channel alive for the call
    grpc::ClientContext context;
    Request request;
    Reply reply;
};

// This thread's stub of `Service` for `channel`, made again only for another channel: a new
// stub registers each of its methods with the channel. It does not own the channel (the call's
// state does), so that it keeps no closed connection alive.
template <class Service>
typename Service::Stub &stubFor(const std::shared_ptr<grpc::Channel> &channel)
{
    struct Cached
    {
        std::weak_ptr<grpc::Channel> channel;
        std::unique_ptr<typename Service::Stub> stub;
    };
    thread_local Cached cached;
    if (!cached.stub || cached.channel.lock() != channel) {
        const std::shared_ptr<grpc::Channel> unowned(std::shared_ptr<grpc::Channel>(),
                                                     channel.get());
        cached.stub = Service::NewStub(unowned);
        cached.channel = channel;
    }
    return *cached.stub;
}

// One unary call, started when awaited (see unary()). An awaitable rather than a coroutine: a
// storm's thousand refreshes are a thousand calls, and each coroutine layer costs the GUI
// thread its frame.
template <class Service, class Request, class Reply, class Invoke> class UnaryCall
{
public:
    UnaryCall(std::shared_ptr<grpc::Channel> channel, Invoke invoke, Request request,
              CallOptions options)
        : _state(std::make_unique<State>()), _invoke(std::move(invoke)),
          _options(std::move(options))
    {
        _options.check();
        _state->channel = std::move(channel);
        _state->request = std::move(request);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        _options.applyTo(_state->context);
        // From here the call owns its state. The completion runs on a gRPC thread: the answer
        // moves into this awaitable (which stays put while the coroutine waits), and the
        // context and request are freed there, as a finished call allows, sparing the GUI
        // thread. The channel is held until the resumption has run on the GUI thread: a
        // channel released on a gRPC callback thread shuts gRPC's callback queue down from
        // inside itself.
        State *state = _state.release();
        _invoke(stubFor<Service>(state->channel).async(), &state->context, &state->request,
                &state->reply, [this, state, waiter](grpc::Status status) {
                    _status = std::move(status);
                    _reply = std::move(state->reply);
                    std::shared_ptr<grpc::Channel> channel = std::move(state->channel);
                    delete state;
                    postToGui([channel = std::move(channel), waiter] { waiter.resume(); });
                });
    }
    Reply await_resume()
    {
        if (!_status.ok())
            throw RpcError(_status.error_code(), _status.error_message());
        return std::move(_reply);
    }

private:
    using State = UnaryState<Request, Reply>;
    std::unique_ptr<State> _state; // until the call starts
    Invoke _invoke;
    CallOptions _options;
    grpc::Status _status;
    Reply _reply;
};

// One unary call on `channel`, awaited with co_await. `invoke(async, context, request, reply,
// done)` calls the generated method, e.g. [](auto *a, auto... x) { a->Login(x...); }. Throws
// UnsendableHeader at once for a bearer that cannot be sent.
template <class Service, class Request, class Reply, class Invoke>
UnaryCall<Service, Request, Reply, Invoke>
unary(std::shared_ptr<grpc::Channel> channel, Invoke invoke, Request request, CallOptions options)
{
    return UnaryCall<Service, Request, Reply, Invoke>(std::move(channel), std::move(invoke),
                                                      std::move(request), std::move(options));
}

} // namespace rpc
