/*
 * Compares the header value check with gRPC's own verdict for all 256 byte values, then pins the
 * bearer token form with a table. The last test shows that a refused token raises an error naming
 * the header but not the token.
 */
#include "wendrel_rpc/src/rpc.h"

#include <grpc/grpc.h>
#include <grpc/slice.h>
#include <grpcpp/client_context.h>

#include <gtest/gtest.h>

#include <string>

namespace {

bool grpcTakes(const std::string &value)
{
    grpc_slice slice = grpc_slice_from_copied_buffer(value.data(), value.size());
    const bool legal = grpc_header_nonbin_value_is_legal(slice) != 0;
    grpc_slice_unref(slice);
    return legal;
}

// gRPC aborts the process on a header value it cannot send; the check must never let through
// what gRPC refuses.
TEST(HeaderValues, EveryByteIsJudgedAsGrpcJudgesIt)
{
    rpc::keepGrpcAlive();
    for (int byte = 0; byte < 256; ++byte) {
        // Building the middle from a count and a char keeps byte 0 in the string, and the letters
        // around it put the tested byte in the interior.
        const std::string value = "a" + std::string(1, char(byte)) + "b";
        EXPECT_EQ(rpc::isHeaderValue(value), grpcTakes(value)) << "byte " << byte;
        if (rpc::isBearerToken(value)) {
            EXPECT_TRUE(grpcTakes("Bearer " + value)) << "byte " << byte;
        }
    }
}

TEST(HeaderValues, ABearerTokenIsRfc6750B64Token)
{
    struct Case
    {
        std::string token;
        bool usable;
    };
    // Padding counts only at the end, after other characters. The NUL case passes its length of 8,
    // as the literal alone would stop at "nul" and be usable.
    const Case cases[] = {
        {"cs.1.0a9f", true},
        {"eyJh-_~+/.x==", true},
        {"abc=", true},
        {"", false},
        {"=", false},
        {"a=b", false},
        {"two words", false},
        {"caf\xC3\xA9", false},
        {"line\nbreak", false},
        {std::string("nul\0byte", 8), false},
        {"tab\there", false},
        {"quote\"", false},
        {std::string(rpc::kMaxBearerBytes, 'a'), true},
        {std::string(rpc::kMaxBearerBytes + 1, 'a'), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rpc::isBearerToken(c.token), c.usable) << c.token;
}

TEST(HeaderValues, AnUnsendableTokenIsRefusedWithoutRepeatingIt)
{
    grpc::ClientContext context;
    try {
        rpc::addBearer(context, "secret\n");
        ADD_FAILURE() << "the token was taken";
    } catch (const rpc::UnsendableHeader &e) {
        EXPECT_EQ(e.header(), "authorization");
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

} // namespace
