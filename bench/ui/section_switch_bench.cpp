// Resident memory across section switches in the signed-in window: each iteration goes to
// Relays and back to Gateways, with everything queued (menu rebuilds, deferred deletions) run
// in between, as the event loop would. The counter kb_per_switch should stay near zero.
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/ui/app.h"
#include "bench/support/benchmark_main.h"
#include "bench/support/resident_memory.h"
#include "tests/session/session_fakes.h"
#include "tests/support/in_memory_secure_store.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_SectionSwitchResidentMemory(benchmark::State &state)
{
    InMemorySecureStore keychain;
    auto identity = std::make_unique<FakeIdentity>();
    identity->result = IdentityOk{"token", 1s};
    SessionController session(
        [](const Endpoint &, std::function<void()>) {
            return std::make_unique<FakeApi>(std::make_shared<FakeApi::Log>());
        },
        std::move(identity), std::make_unique<KeychainSessionStore>(&keychain));
    TenantApp app(session);
    app.resize(1320, 820);
    app.show();
    awaitTask(session.signIn(QStringLiteral("ada"), QStringLiteral("pw"), QString()));
    settle();

    Navigation &navigation = app.navigation();
    for (int i = 0; i < 100; ++i) { // warm-up: caches and allocator pools fill here
        navigation.go(i % 2 ? Section::relays : Section::gateways);
        settle();
    }
    const long before = residentMemory().nowKiB;
    for (auto _ : state) {
        navigation.go(Section::relays);
        settle();
        navigation.go(Section::gateways);
        settle();
    }
    const long growth = residentMemory().nowKiB - before;
    const double switches = 2.0 * double(state.iterations());
    state.counters["switches"] = switches;
    state.counters["rss_growth_kb"] = double(growth);
    state.counters["kb_per_switch"] = double(growth) / switches;
}
BENCHMARK(BM_SectionSwitchResidentMemory)->Iterations(400)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
