// The whole tenant list (10,000 tenants as the devserver makes them) read from its wire bytes:
// as plain messages, as the client keeps them (packed), and back whole for one tenant's detail.

#include "app/api/tenant_details.h"
#include "devserver/generator.h"
#include "devserver/registry.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The static inside is filled on the first call and kept for the process, so each benchmark here
// reads the same bytes.
const std::string &wire()
{
    static const std::string bytes = [] {
        devserver::GeneratorOptions options;
        options.tenants = 10'000;
        options.gateways = 10'000;
        devserver::Registry registry;
        registry.load(devserver::generateRegistry(options).data);
        cv1::ListTenantsResponse list;
        registry.listTenants(&list);
        return list.SerializeAsString();
    }();
    return bytes;
}

void BM_ListParsedPlain(benchmark::State &state)
{
    // Fetched before the loop, so that generating and encoding the registry never falls into a
    // timed iteration.
    const std::string &bytes = wire();
    for (auto _ : state) {
        cv1::ListTenantsResponse list;
        if (!list.ParseFromString(bytes))
            state.SkipWithError("does not parse");
        // Keeps the compiler from dropping the parse as work whose result nobody uses.
        benchmark::DoNotOptimize(list);
    }
    // Decimal megabytes: 2,500,000 bytes show as 2.5.
    state.counters["MB"] = double(bytes.size()) / 1e6;
}

void BM_ListParsedPacked(benchmark::State &state)
{
    const std::string &bytes = wire();
    for (auto _ : state) {
        TenantList list;
        if (!parsePackedTenantList(bytes, list))
            state.SkipWithError("does not parse");
        benchmark::DoNotOptimize(list);
    }
}

void BM_OneTenantUnpacked(benchmark::State &state)
{
    // Parsed once, outside the timing: the loop measures the unpacking of a single tenant.
    TenantList list;
    if (!parsePackedTenantList(wire(), list))
        state.SkipWithError("does not parse");
    // The middle of the list, index 5,000 of 10,000. It refers into `list`, which therefore has to
    // outlive the loop.
    const cv1::Tenant &packed = list.tenants[list.tenants.size() / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize(withDetails(packed));
}

} // namespace

BENCHMARK(BM_ListParsedPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListParsedPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTenantUnpacked)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
