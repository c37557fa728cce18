#pragma once

// One server-streaming call; the caller hears of every message, in order, and of the end on the
// GUI thread.

#include "wendrel_rpc/src/rpc.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rpc {

// Messages read but not yet taken by the GUI thread, at most this many per stream.
inline constexpr std::size_t kStreamQueueLimit = 2048;

// The reactor of one call. It owns itself and is deleted after OnDone; the context is shared
// with whoever cancels the call, so that cancelling never touches a deleted reactor.
//
// Back-pressure: gRPC's thread reads ahead into an inbox of at most kStreamQueueLimit messages
// and the GUI thread takes the whole inbox in one turn. A full inbox stops the reading until
// the GUI has taken it, so a slow GUI leaves messages in gRPC's buffers, the HTTP/2 window
// closes and the server's writes wait, instead of Qt's event queue growing without bound. Reading
// one message per GUI turn instead would tie the stream's rate to how busy the GUI is.
//
// The reactor holds itself open (a hold) until a read reports the end, so while the reading is
// stopped for a full inbox OnDone cannot run and the GUI side may restart the reading. Whatever
// the GUI side touches after OnDone lives in the shared inbox.
template <class Service, class Request, class Message>
class StreamReader final : public grpc::ClientReadReactor<Message>
{
public:
    // With the moment the message reached this process, before it waited for the GUI thread.
    using MessageHandler =
        std::function<void(const Message &, std::chrono::steady_clock::time_point arrived)>;
    using DoneHandler = std::function<void(const grpc::Status &)>;

    StreamReader(std::shared_ptr<grpc::Channel> channel,
                 std::shared_ptr<grpc::ClientContext> context, Request request,
                 MessageHandler onMessage, DoneHandler onDone)
        : _channel(std::move(channel)), _stub(Service::NewStub(_channel)),
          _context(std::move(context)), _request(std::move(request)),
          _inbox(std::make_shared<Inbox>(this, std::move(onMessage))), _onDone(std::move(onDone))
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
        // Once the inbox says it is full, the GUI thread may restart the reading into _message
        // and the call may end: nothing of this reactor is touched after that.
        const std::shared_ptr<Inbox> inbox = _inbox;
        const auto arrived = std::chrono::steady_clock::now();
        Message message = std::move(_message);
        _message.Clear();
        bool post = false;
        bool full = false;
        {
            std::lock_guard lock(inbox->mutex);
            inbox->messages.emplace_back(std::move(message), arrived);
            post = !std::exchange(inbox->drainPosted, true);
            full = inbox->messages.size() >= kStreamQueueLimit;
            inbox->stopped = full;
        }
        if (!full)
            this->StartRead(&_message);
        // Ahead of the answers queued for the GUI thread: a change that waited behind them
        // would miss the batch it belongs to and cost one more.
        if (post)
            gui::postToGuiFirst([inbox] { inbox->drain(); });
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
        // Posted after every drain of the messages before the end, and the same way, so it
        // runs after them.
        gui::postToGuiFirst(
            [onDone = std::move(_onDone), status, keep = std::move(keep)] { onDone(status); });
        delete this;
    }

private:
    struct Inbox
    {
        Inbox(StreamReader *reader, MessageHandler onMessage)
            : reader(reader), onMessage(std::move(onMessage))
        {
        }

        // GUI thread: hands every message waiting to the handler, in order.
        void drain()
        {
            std::vector<std::pair<Message, std::chrono::steady_clock::time_point>> taken;
            bool restart = false;
            {
                std::lock_guard lock(mutex);
                taken.swap(messages);
                drainPosted = false;
                restart = std::exchange(stopped, false);
            }
            // Stopped means no read is outstanding and the hold is still on: the reader is
            // alive. The next read starts even when nobody wants the messages any more: a
            // cancel then ends that read, and with it the call.
            if (restart)
                reader->StartRead(&reader->_message);
            for (const auto &[message, arrived] : taken)
                onMessage(message, arrived);
        }

        std::mutex mutex;
        std::vector<std::pair<Message, std::chrono::steady_clock::time_point>> messages;
        bool drainPosted = false;
        bool stopped = false; // full: no read outstanding until the GUI has drained
        StreamReader *reader;
        MessageHandler onMessage;
    };

    std::shared_ptr<grpc::Channel> _channel;
    std::unique_ptr<typename Service::Stub> _stub;
    std::shared_ptr<grpc::ClientContext> _context;
    Request _request;
    Message _message;
    std::shared_ptr<Inbox> _inbox;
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
