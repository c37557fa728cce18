// The session-token check, held against gRPC's own rule for header values: a token it accepts
// never makes gRPC refuse (and abort on) the "authorization" header. Every input is tried as a
// raw token and, when it reads as a saved session, with the token the keychain reader gives.
#include "app/state/session_store.h"
#include "wendrel_rpc/src/rpc.h"

#include <grpc/grpc.h>
#include <grpc/slice.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool grpcTakes(const std::string &value)
{
    grpc_slice slice = grpc_slice_from_copied_buffer(value.data(), value.size());
    const bool legal = grpc_header_nonbin_value_is_legal(slice) != 0;
    grpc_slice_unref(slice);
    return legal;
}

void check(const std::string &token)
{
    if (rpc::isHeaderValue(token) != grpcTakes(token))
        std::abort(); // the two rules for a plain header value disagree
    if (rpc::isBearerToken(token)) {
        if (!grpcTakes("Bearer " + token) || token.size() > rpc::kMaxBearerBytes)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    check(raw);
    const QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    if (const std::optional<SavedSession> saved = KeychainSessionStore::decode(text))
        check(saved->token.toStdString());
    return 0;
}
