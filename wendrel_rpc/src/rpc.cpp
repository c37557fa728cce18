#include "wendrel_rpc/src/rpc.h"

#include <grpc/grpc.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <array>
#include <chrono>
#include <memory>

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

void rpc::addBearer(grpc::ClientContext &context, const std::string &token)
{
    context.AddMetadata("authorization", "Bearer " + token);
}
