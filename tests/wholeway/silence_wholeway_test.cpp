#include "app/api/grpc_api.h"
#include "app/state/workspace.h"
#include "devserver/devserver.h"
#include "devserver/registry.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The server goes silent behind its relay: the connection stays open, nothing arrives. The app
// runs with its real timings against the server's real heartbeat interval.
TEST(SilentServer, TheWatchLeavesLiveWithinTheSilenceLimitAndComesBackWhenTheServerSpeaks)
{
    devserver::DevServerOptions options;
    options.consolePort = 0;
    options.identityPort = -1;
    options.storePort = -1;
    options.keyDir = devFile(".").toStdString();
    options.consoleRelay = true;
    options.simulation.rate = 0;
    devserver::DevServer server(options);
    server.start();
    ASSERT_EQ(options.heartbeat, 5s); // the interval the silence limit was chosen for

    auto api = std::make_unique<GrpcTenantApi>(
        readDevFile("ca.crt"),
        Endpoint{"127.0.0.1", server.port(devserver::Listener::console), "console.quarrow.test"},
        [] {});
    const cv1::LoginResponse login = awaitTask(api->login("owner", "quarrow-dev", QString()));
    api->setToken(QString::fromStdString(login.token()));
    const WatchTimings timings; // the shipped ones
    Workspace workspace(std::move(api), [] {});
    workspace.start();
    ASSERT_TRUE(waitUntil([&] { return workspace.status() == WatchStatus::live; }, 10s));
    awaitTask(workspace.tenants().ensureLoaded());
    const QString tenant = workspace.tenants().tenants().first().id().c_str();

    // The last message came at most one heartbeat interval before the silence begins.
    QElapsedTimer silent;
    server.setConsoleSilent(true);
    silent.start();
    ASSERT_TRUE(waitUntil([&] { return workspace.status() != WatchStatus::live; }, 30s));
    const auto noticed = std::chrono::milliseconds(silent.elapsed());
    EXPECT_LE(noticed, timings.silenceLimit + 2s);
    EXPECT_GE(noticed, timings.silenceLimit - options.heartbeat - 1s);
    EXPECT_EQ(workspace.status(), WatchStatus::reconnecting);
    EXPECT_TRUE(workspace.paused());

    // What changes meanwhile is there once the server answers again.
    ASSERT_TRUE(server.registry().editTenant(tenant.toStdString(), "ops",
                                             [](cv1::Tenant &t) { t.set_name("While silent"); }));
    server.setConsoleSilent(false);
    ASSERT_TRUE(waitUntil(
        [&] {
            return workspace.status() == WatchStatus::live &&
                   workspace.tenants().byId(tenant)->name() == "While silent";
        },
        45s));
    EXPECT_FALSE(workspace.paused());
    awaitTask(workspace.dispose());
}

} // namespace
