// How fast the devserver answers the console's biggest reads at benchmark scale
// (10,000 tenants, 100,000 gateways): one 500-gateway page, with and without filters, in the
// registry and over TLS gRPC on loopback. The target is well under 10 ms per page.

#include "devserver/devserver.h"
#include "devserver/registry.h"

#include "quarrow/build_config.h"
#include "wendrel/console/v1/console.grpc.pb.h"

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace devserver;

DevServer &server()
{
    static DevServer *instance = [] {
        DevServerOptions options;
        options.consolePort = 0;
        options.identityPort = -1;
        options.storePort = -1;
        options.keyDir = buildconfig::kDevDir;
        options.data.tenants = 10'000;
        options.data.gateways = 100'000;
        options.simulation.rate = 0;
        auto *s = new DevServer(options); // lives for the process: benchmarks share it
        s->start();
        return s;
    }();
    return *instance;
}

std::string pageToken(const GatewayQuery &query, int pages)
{
    GatewayQuery q = query;
    for (int i = 0; i < pages; ++i) {
        cv1::ListGatewaysResponse response;
        (void)server().registry().listGateways(q, &response);
        q.pageToken = response.next_page_token();
    }
    return q.pageToken;
}

// One page from the registry, encoded as it goes on the wire.
void runRegistryPage(benchmark::State &state, GatewayQuery query)
{
    server(); // start-up is not part of the measurement
    query.pageSize = 500;
    query.pageToken = pageToken(query, int(state.range(0)));
    for (auto _ : state) {
        cv1::ListGatewaysResponse response;
        const auto status = server().registry().listGateways(query, &response);
        std::string wire = response.SerializeAsString();
        benchmark::DoNotOptimize(wire);
        if (!status.ok() || response.gateways_size() == 0)
            state.SkipWithError("no page");
    }
}

void BM_PageAll(benchmark::State &state)
{
    runRegistryPage(state, {});
}

void BM_PageOfBigTenant(benchmark::State &state)
{
    runRegistryPage(state, {0, {}, scenario::kBig, {}, {}});
}

// Scans all 100,000 for the total; ".lan" matches about half of them (the worst case).
void BM_PageWithText(benchmark::State &state)
{
    runRegistryPage(state, {0, {}, {}, {}, ".lan"});
}

void BM_PageOverGrpc(benchmark::State &state)
{
    DevServer &s = server();
    std::ifstream caFile(std::string(buildconfig::kDevDir) + "/ca.crt");
    std::stringstream ca;
    ca << caFile.rdbuf();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = ca.str();
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("console.quarrow.test");
    auto channel = grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(s.port(Listener::console)), grpc::SslCredentials(tls), args);
    auto auth = cv1::AuthService::NewStub(channel);
    auto edge = cv1::EdgeService::NewStub(channel);
    cv1::LoginRequest login;
    login.set_username("owner");
    login.set_password(Accounts::kDefaultPassword);
    cv1::LoginResponse session;
    grpc::ClientContext loginContext;
    if (!auth->Login(&loginContext, login, &session).ok()) {
        state.SkipWithError("login failed");
        return;
    }
    cv1::ListGatewaysRequest request;
    request.set_page_size(500);
    request.set_tenant_id(state.range(0) ? scenario::kBig : "");
    for (auto _ : state) {
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + session.token());
        cv1::ListGatewaysResponse response;
        if (!edge->ListGateways(&context, request, &response).ok() ||
            response.gateways_size() != 500)
            state.SkipWithError("call failed");
    }
}

} // namespace

// Argument: how many pages deep the page lies.
BENCHMARK(BM_PageAll)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageOfBigTenant)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithText)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
// Argument: 0 all gateways, 1 the big tenant's.
BENCHMARK(BM_PageOverGrpc)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
