#include "app/api/grpc_api.h"
#include "app/state/workspace.h"
#include "devserver/devserver.h"
#include "devserver/registry.h"
#include "tests/devserver/devserver_fixture.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A workspace on a real TLS connection to quarrow-devserver, signed in as the owner.
class LiveWorkspace : public DevServerFixture
{
protected:
    LiveWorkspace()
    {
        devserver::DevServerOptions options = quietOptions();
        options.identityPort = -1;
        options.heartbeat = 500ms;
        startServer(options);

        // The fixture's `expiries` counts the expiries of calls that were in flight (a reload
        // after reconnecting).
        auto api = signedIn("owner");
        WatchTimings timings;
        timings.backoff = {50ms, 100ms};
        workspace = std::make_unique<Workspace>(
            std::move(api), [this] { ++watchExpiries; }, 200ms, timings);
    }
    ~LiveWorkspace() override
    {
        if (workspace)
            awaitTask(workspace->dispose());
    }

    int watchExpiries = 0; // from the workspace: its watch stream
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
    EXPECT_EQ(watchExpiries, 1);
}

} // namespace
