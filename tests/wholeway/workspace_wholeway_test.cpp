#include "app/api/grpc_api.h"
#include "app/state/workspace.h"
#include "devserver/devserver.h"
#include "devserver/registry.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A workspace on a real TLS connection to quarrow-devserver, signed in as the owner.
class LiveWorkspace : public ::testing::Test
{
protected:
    LiveWorkspace()
    {
        devserver::DevServerOptions options;
        options.consolePort = 0;
        options.identityPort = -1;
        options.storePort = -1;
        options.keyDir = devFile(".").toStdString();
        options.heartbeat = 500ms;
        options.simulation.rate = 0; // changes come from the test
        server = std::make_unique<devserver::DevServer>(options);
        server->start();

        auto api = std::make_unique<GrpcTenantApi>(
            readDevFile("ca.crt"),
            Endpoint{"127.0.0.1", server->port(devserver::Listener::console),
                     "console.quarrow.test"},
            [this] { ++apiExpiries; });
        const cv1::LoginResponse login =
            awaitTask(api->login("owner", "quarrow-dev", QString()));
        api->setToken(QString::fromStdString(login.token()));
        WatchTimings timings;
        timings.backoff = {50ms, 100ms};
        workspace = std::make_unique<Workspace>(std::move(api), [this] { ++expiries; }, 200ms,
                                                timings);
    }
    ~LiveWorkspace() override
    {
        if (workspace)
            awaitTask(workspace->dispose());
    }

    int expiries = 0;    // from the workspace: its watch stream
    int apiExpiries = 0; // from calls that were in flight (a reload after reconnecting)
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Workspace> workspace;
};

TEST_F(LiveWorkspace, LoadsFollowsChangesReconnectsAndExpiresOnce)
{
    workspace->start();
    ASSERT_TRUE(waitUntil([&] { return workspace->status() == WatchStatus::live; }));

    awaitTask(workspace->tenants().ensureLoaded());
    awaitTask(workspace->edge().ensureRelays());
    ASSERT_FALSE(workspace->tenants().tenants().isEmpty());
    ASSERT_FALSE(workspace->edge().relays().isEmpty());
    const QString tenant = workspace->tenants().tenants().first().id().c_str();
    GatewayPager &gateways = workspace->edge().tenantPager(tenant);
    awaitTask(gateways.ensureLoaded());
    EXPECT_EQ(gateways.total(),
              int(server->registry().gatewayIdsOf(tenant.toStdString()).size()));

    // A record edit on the server reaches the store within a batch and a round trip.
    ASSERT_TRUE(server->registry().editTenant(tenant.toStdString(), "ops",
                                              [](cv1::Tenant &t) { t.set_name("Renamed live"); }));
    ASSERT_TRUE(waitUntil(
        [&] { return workspace->tenants().byId(tenant)->name() == "Renamed live"; }, 5s));

    // A dropped stream reconnects; the ready reload brings in what changed meanwhile.
    server->dropWatchStreams();
    ASSERT_TRUE(waitUntil([&] { return workspace->paused(); }));
    ASSERT_TRUE(server->registry().editTenant(tenant.toStdString(), "ops",
                                              [](cv1::Tenant &t) { t.set_name("While away"); }));
    ASSERT_TRUE(waitUntil([&] {
        return workspace->status() == WatchStatus::live &&
               workspace->tenants().byId(tenant)->name() == "While away";
    }));
    EXPECT_FALSE(workspace->paused());

    // Revoking the token ends the stream for good and the stream reports the expiry once.
    server->revokeAllTokens();
    ASSERT_TRUE(waitUntil([&] { return workspace->status() == WatchStatus::stopped; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(expiries, 1);
}

} // namespace
