#pragma once

// wendrel_rpc: the gRPC client plumbing every service client shares.
//
//   endpoint.h  Endpoint: where a service lives (the console, the identity service)
//   channel.h   rpc::EndpointChannel: the TLS channels to one endpoint, renewed when old
//   unary.h     rpc::unary: one unary call, awaited with co_await
//   stream.h    rpc::readStream: one server stream, read ahead into a bounded inbox
//   this file   RpcError, the bearer header, keepGrpcAlive, postToGui (from wendrel_async)
//
// The coroutine helpers (coro::OneShot, waitAtMost, whenAll) and the hand-over to the GUI
// thread are in wendrel_async, which needs no gRPC.
//
// Threads. gRPC completes calls on its own callback threads; everything here hands results to
// the GUI thread (the application object's) before any caller code runs. A finished unary
// call's context is freed on the callback thread, but the last reference to a channel is
// dropped on the GUI thread: a channel released on a gRPC callback thread shuts gRPC's
// callback queue down from inside itself.
//
// Traps of this toolchain, each hit and fixed in this tree:
// - g++ 12 destroys an *aggregate* temporary twice when it is a coroutine's argument or a
//   co_await operand (`co_await Awaiter{state}`, `task(Options{...})`). Give such types a
//   constructor, or pass named variables.
// - QCoro 0.8: QCoro::waitFor never returns when the task throws (tests use awaitTask from
//   tests/support/wait.h).
// - QCoro 0.8: `co_return x;` *moves* from an lvalue x whose type differs from the task's
//   (`co_return member;` in a Task<std::optional<T>> empties the member). Copy explicitly
//   when the lvalue must survive.

#include "wendrel_async/src/gui_thread.h"

#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace grpc {
class ClientContext;
}

// A call that ended with a non-OK gRPC status.
class RpcError : public std::exception
{
public:
    RpcError(int code, std::string message) : _code(code), _message(std::move(message)) {}
    int code() const { return _code; }
    const std::string &message() const { return _message; }
    const char *what() const noexcept override { return _message.c_str(); }

private:
    int _code;
    std::string _message;
};

// "UNAVAILABLE", "PERMISSION_DENIED", … for a canonical code; "UNKNOWN" outside the range.
QString canonicalCodeName(int code);

namespace rpc {

// Initialises gRPC once for the life of the process. Repeated init/shutdown cycles, as happen
// when the last channel of a moment goes away, race inside gRPC's callback machinery.
void keepGrpcAlive();

// A bearer token has at most this many bytes. A real one is far shorter; gRPC servers refuse
// request headers over 8 KiB altogether.
inline constexpr std::size_t kMaxBearerBytes = 4096;

// Whether `token` can be sent as "authorization: Bearer <token>": RFC 6750's b64token (ASCII
// letters, digits and "-._~+/", then any number of "="), 1 to kMaxBearerBytes bytes. gRPC aborts
// the process on a header byte it cannot send, so every token from outside is checked with this
// before it is kept.
bool isBearerToken(std::string_view token);

// Whether `value` can be sent as the value of an ordinary (not "-bin") header: visible ASCII
// and spaces only, as gRPC demands of such values.
bool isHeaderValue(std::string_view value);

// A header value that gRPC would refuse (and abort on). The text names the header only: the
// value may be a secret.
class UnsendableHeader : public std::invalid_argument
{
public:
    explicit UnsendableHeader(const std::string &header)
        : std::invalid_argument("the value of the header \"" + header + "\" cannot be sent"),
          _header(header)
    {
    }
    const std::string &header() const { return _header; }

private:
    std::string _header;
};

// Sends `token` with the call as "authorization: Bearer <token>". Throws UnsendableHeader
// instead when it is not a bearer token (isBearerToken).
void addBearer(grpc::ClientContext &context, const std::string &token);

// Handing work to the GUI thread lives with the coroutine helpers, below gRPC.
using gui::kGuiSlice;
using gui::postToGui;

} // namespace rpc
