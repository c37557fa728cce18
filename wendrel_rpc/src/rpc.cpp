#include "wendrel_rpc/src/rpc.h"

#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

QString canonicalCodeName(int code)
{
    static constexpr std::array<const char *, 17> kNames = {"OK",
                                                            "CANCELLED",
                                                            "UNKNOWN",
                                                            "INVALID_ARGUMENT",
                                                            "DEADLINE_EXCEEDED",
                                                            "NOT_FOUND",
                                                            "ALREADY_EXISTS",
                                                            "PERMISSION_DENIED",
                                                            "RESOURCE_EXHAUSTED",
                                                            "FAILED_PRECONDITION",
                                                            "ABORTED",
                                                            "OUT_OF_RANGE",
                                                            "UNIMPLEMENTED",
                                                            "INTERNAL",
                                                            "UNAVAILABLE",
                                                            "DATA_LOSS",
                                                            "UNAUTHENTICATED"};
    if (code < 0 || code >= int(kNames.size()))
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(kNames[size_t(code)]);
}

namespace {

// The call that keeps gRPC's callback queue alive. Deliberately never released; held by a
// global so that it stays reachable (and leak checkers see it as such).
struct GrpcAnchor
{
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer response;
};
GrpcAnchor *gAnchor = nullptr;

} // namespace

void rpc::keepGrpcAlive()
{
    static const bool initialised = [] {
        // Debian builds Abseil with its lock-order checking on, a debugging aid that makes
        // every lock gRPC takes update one process-wide graph under a global lock: in a storm
        // of calls a few per cent of every thread's time.
        absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
        grpc_init();
        // gRPC starts the threads of its callback queue with the first callback call on any
        // channel and stops them when the last such channel goes away; stopping races with
        // those threads. One channel that is never released keeps the queue for the process.
        gAnchor = new GrpcAnchor;
        gAnchor->channel = grpc::CreateChannel("unix:/nonexistent/quarrow-anchor",
                                               grpc::InsecureChannelCredentials());
        gAnchor->stub = std::make_unique<grpc::GenericStub>(gAnchor->channel);
        gAnchor->context.set_deadline(std::chrono::system_clock::now());
        grpc::Slice empty;
        gAnchor->request = grpc::ByteBuffer(&empty, 1);
        gAnchor->stub->UnaryCall(&gAnchor->context, "/quarrow.Anchor/Hold", grpc::StubOptions(),
                                 &gAnchor->request, &gAnchor->response, [](grpc::Status) {});
        return true;
    }();
    (void)initialised;
}

bool rpc::isBearerToken(std::string_view token)
{
    if (token.empty() || token.size() > kMaxBearerBytes)
        return false;
    std::size_t i = 0;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '+' || c == '/';
        if (!plain)
            break;
    }
    if (i == 0)
        return false; // "=" alone, or nothing usable before the padding
    for (; i < token.size(); ++i) {
        if (token[i] != '=')
            return false;
    }
    return true;
}

bool rpc::isHeaderValue(std::string_view value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e)
            return false;
    }
    return true;
}

void rpc::addBearer(grpc::ClientContext &context, const std::string &token)
{
    if (!isBearerToken(token))
        throw UnsendableHeader("authorization");
    context.AddMetadata("authorization", "Bearer " + token);
}
