#pragma once

// One server-streaming call, read message by message; the caller hears of every message and of
// the end on the GUI thread.

#include "wendrel_rpc/src/rpc.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <memory>
#include <utility>

namespace rpc {

// The reactor of one call. It owns itself and is deleted after OnDone; the context is shared
// with whoever cancels the call, so that cancelling never touches a deleted reactor.
//
// Back-pressure: one message at a time. The next read starts only once the GUI thread has taken
// the message before it, so a slow GUI leaves messages in gRPC's buffers, the HTTP/2 window
// closes and the server's writes wait, instead of Qt's event queue growing without bound. The
// read is started from the GUI thread, outside a reaction, so the reactor holds itself open (a
// hold) until a read reports the end; OnDone cannot run while a message is on its way to the
// GUI, which is why the GUI side may still use the reactor then.
template <class Service, class Request, class Message>
class StreamReader final : public grpc::ClientReadReactor<Message>
{
public:
    using MessageHandler = std::function<void(const Message &)>;
    using DoneHandler = std::function<void(const grpc::Status &)>;

    StreamReader(std::shared_ptr<grpc::Channel> channel,
                 std::shared_ptr<grpc::ClientContext> context, Request request,
                 MessageHandler onMessage, DoneHandler onDone)
        : _channel(std::move(channel)), _stub(Service::NewStub(_channel)),
          _context(std::move(context)), _request(std::move(request)),
          _onMessage(std::move(onMessage)), _onDone(std::move(onDone))
    {
    }

    // `invoke(async, context, request, reactor)` calls the generated method, e.g.
    // [](auto *a, auto... x) { a->Watch(x...); }.
    template <class Invoke> void start(Invoke invoke)
    {
        invoke(_stub->async(), _context.get(), &_request, this);
        this->AddHold();
        this->StartRead(&_message);
        this->StartCall();
    }

    void OnReadDone(bool ok) override
    {
        if (!ok) {
            this->RemoveHold(); // the stream is over; OnDone follows with the status
            return;
        }
        Message message = std::move(_message);
        _message.Clear();
        postToGui([this, message = std::move(message)] {
            _onMessage(message);
            // The next read starts even when nobody wants the messages any more: a cancel
            // then ends that read, and with it the call.
            this->StartRead(&_message);
        });
    }

    void OnDone(const grpc::Status &status) override
    {
        // Releasing the last channel reference on this gRPC thread would shut gRPC's callback
        // queue down from inside itself; the GUI thread drops these instead.
        struct Keep
        {
            std::shared_ptr<grpc::Channel> channel;
            std::unique_ptr<typename Service::Stub> stub;
            std::shared_ptr<grpc::ClientContext> context;
        };
        auto keep = std::make_shared<Keep>(
            Keep{std::move(_channel), std::move(_stub), std::move(_context)});
        postToGui(
            [onDone = std::move(_onDone), status, keep = std::move(keep)] { onDone(status); });
        delete this;
    }

private:
    std::shared_ptr<grpc::Channel> _channel;
    std::unique_ptr<typename Service::Stub> _stub;
    std::shared_ptr<grpc::ClientContext> _context;
    Request _request;
    Message _message;
    MessageHandler _onMessage;
    DoneHandler _onDone;
};

// Starts one server-streaming call on `channel` (see StreamReader). `onMessage` runs on the GUI
// thread for every message, in order; `onDone` runs there once, with the final status. Cancel
// through `context`.
template <class Service, class Request, class Message, class Invoke>
void readStream(std::shared_ptr<grpc::Channel> channel,
                std::shared_ptr<grpc::ClientContext> context, Invoke invoke, Request request,
                typename StreamReader<Service, Request, Message>::MessageHandler onMessage,
                typename StreamReader<Service, Request, Message>::DoneHandler onDone)
{
    auto *reader = new StreamReader<Service, Request, Message>(
        std::move(channel), std::move(context), std::move(request), std::move(onMessage),
        std::move(onDone));
    reader->start(std::move(invoke));
}

} // namespace rpc
