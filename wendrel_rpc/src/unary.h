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

    void applyTo(grpc::ClientContext &context) const
    {
        if (deadline)
            context.set_deadline(std::chrono::system_clock::now() + *deadline);
        if (bearer)
            addBearer(context, *bearer);
    }
};

template <class Stub, class Request, class Reply> struct UnaryState
{
    std::shared_ptr<grpc::Channel> channel; // keeps the channel alive for the call
    std::unique_ptr<Stub> stub;
    grpc::ClientContext context;
    Request request;
    Reply reply;
    grpc::Status status;
    std::coroutine_handle<> waiter;
};

template <class State, class Start> class UnaryAwaiter
{
public:
    UnaryAwaiter(std::shared_ptr<State> state, Start start)
        : _state(std::move(state)), _start(std::move(start))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        _state->waiter = waiter;
        // gRPC thread: record the status and hand the resumption to the GUI thread. The state
        // moves along so that its last reference (and with it possibly the channel's) is
        // dropped there: a channel released on a gRPC callback thread shuts gRPC's callback
        // queue down from inside itself.
        _start(*_state, [state = _state](grpc::Status status) mutable {
            state->status = std::move(status);
            postToGui([state = std::move(state)] { state->waiter.resume(); });
        });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<State> _state;
    Start _start;
};

// One unary call on `channel`. `invoke(async, context, request, reply, done)` calls the
// generated method, e.g. [](auto *a, auto... x) { a->Login(x...); }.
template <class Service, class Request, class Reply, class Invoke>
QCoro::Task<Reply> unary(std::shared_ptr<grpc::Channel> channel, Invoke invoke, Request request,
                         CallOptions options)
{
    using State = UnaryState<typename Service::Stub, Request, Reply>;
    auto state = std::make_shared<State>();
    state->channel = channel;
    state->stub = Service::NewStub(channel);
    state->request = std::move(request);
    options.applyTo(state->context);
    auto start = [invoke](State &s, std::function<void(grpc::Status)> done) {
        invoke(s.stub->async(), &s.context, &s.request, &s.reply, std::move(done));
    };
    co_await UnaryAwaiter<State, decltype(start)>(state, start);
    if (!state->status.ok())
        throw RpcError(state->status.error_code(), state->status.error_message());
    co_return std::move(state->reply);
}

} // namespace rpc
