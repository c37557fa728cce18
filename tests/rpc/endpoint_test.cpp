/*
 * Pins an endpoint's text form, which leaves out the server name, and the ports of the two
 * built-in endpoints.
 */
#include "wendrel_rpc/src/endpoint.h"

#include <gtest/gtest.h>

namespace {

TEST(EndpointTest, TextFormIsHostColonPort)
{
    EXPECT_EQ((Endpoint{"10.0.0.2", 9500, "identity.example"}).toString(), "10.0.0.2:9500");
    EXPECT_EQ(Endpoint::console().port, 9300);
    EXPECT_EQ(Endpoint::identity().port, 9500);
    EXPECT_NE(Endpoint::console().host, Endpoint::console().serverName);
}

} // namespace
