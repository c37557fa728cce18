#pragma once

// One unary call, awaited with co_await: it starts on the worker thread, always resumes on the
// GUI thread, and a non-OK status arrives as RpcError.

#include "wendrel_async/src/worker_thread.h"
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
    grpc::Status status;
    std::coroutine_handle<> waiter;
};

// The worker thread's stub of `Service` for `channel`, made again only for another channel: a
// new stub registers each of its methods with the channel. It does not own the channel (the
// call's state does), so that it keeps no closed connection alive.
template <class Service>
typename Service::Stub &workerStub(const std::shared_ptr<grpc::Channel> &channel)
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

// Drops the last reference to a finished call's state on the worker thread: freeing its
// context there spares the GUI thread, and the channel is never released on one of gRPC's
// callback threads, which would shut gRPC's callback queue down from inside itself.
template <class State> void releaseOffGui(std::shared_ptr<State> state)
{
    gui::runOffGui([state = std::move(state)]() mutable { state.reset(); });
}

// One unary call, started on the worker thread when awaited (see unary()). An awaitable rather
// than a coroutine: a storm's thousand refreshes are a thousand calls, and each coroutine
// layer costs the GUI thread its frame.
template <class Service, class Request, class Reply, class Invoke> class UnaryCall
{
public:
    UnaryCall(std::shared_ptr<grpc::Channel> channel, Invoke invoke, Request request,
              CallOptions options)
        : _state(std::make_shared<State>()), _invoke(std::move(invoke)),
          _options(std::move(options))
    {
        _options.check();
        _state->channel = std::move(channel);
        _state->request = std::move(request);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        _state->waiter = waiter;
        // gRPC thread: record the status and hand the resumption to the GUI thread, where this
        // awaitable still holds the state.
        std::function<void(grpc::Status)> done = [state = _state](grpc::Status status) mutable {
            state->status = std::move(status);
            postToGui([state = std::move(state)]() mutable {
                const std::coroutine_handle<> resume = state->waiter;
                state.reset();
                resume.resume();
            });
        };
        // The start holds no reference of its own: the state lives here and in `done` until
        // the call completes. The stub, the deadline and the headers are made there too.
        gui::runOffGui([state = _state.get(), invoke = _invoke, options = _options,
                        done = std::move(done)]() mutable {
            options.applyTo(state->context);
            invoke(workerStub<Service>(state->channel).async(), &state->context, &state->request,
                   &state->reply, std::move(done));
        });
    }
    Reply await_resume()
    {
        std::shared_ptr<State> state = std::move(_state);
        if (!state->status.ok()) {
            RpcError error(state->status.error_code(), state->status.error_message());
            releaseOffGui(std::move(state));
            throw error;
        }
        Reply reply = std::move(state->reply);
        releaseOffGui(std::move(state));
        return reply;
    }

private:
    using State = UnaryState<Request, Reply>;
    std::shared_ptr<State> _state;
    Invoke _invoke;
    CallOptions _options;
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
