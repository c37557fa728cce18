/*
 * Holds two gRPC helpers: one turns a numeric status code into its canonical name, the other keeps
 * the gRPC runtime loaded for the life of the process. They share no state.
 */
#include "wendrel_update/src/rpc.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <array>

QString canonicalCodeName(int code)
{
    // The position in the table is the status code, so the order must not change: 9 gives
    // FAILED_PRECONDITION and 16 UNAUTHENTICATED.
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
    // Codes outside 0 to 16, such as -1 or 17, read as UNKNOWN, the same name as code 2.
    if (code < 0 || code >= int(kNames.size()))
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(kNames[size_t(code)]);
}

void rpc::keepGrpcAlive()
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // repeated calls cost nothing and create no second anchor.
    static const bool initialised = [] {
        // No grpc_shutdown matches this call; the outstanding reference keeps the library
        // initialised.
        grpc_init();
        // gRPC starts the threads of its callback queue with the first callback call on any
        // channel and stops them when the last such channel goes away; stopping races with
        // those threads. One channel that is never released keeps the queue for the process.
        auto *anchor = new std::shared_ptr<grpc::Channel>(grpc::CreateChannel(
            "unix:/nonexistent/quarrow-anchor", grpc::InsecureChannelCredentials()));
        // The stub, context and buffers are left on the heap on purpose: the call uses them until
        // its callback has run, and destructors at process exit must not release the channel.
        auto *stub = new grpc::GenericStub(*anchor);
        auto *context = new grpc::ClientContext;
        // The deadline has already passed when the call starts, so it ends at once instead of
        // waiting for a socket. The outcome is ignored, as starting a callback call is the whole
        // point.
        context->set_deadline(std::chrono::system_clock::now());
        grpc::Slice empty;
        stub->UnaryCall(context, "/quarrow.Anchor/Hold", grpc::StubOptions(),
                        new grpc::ByteBuffer(&empty, 1), new grpc::ByteBuffer, [](grpc::Status) {});
        return true;
    }();
    (void)initialised;
}
