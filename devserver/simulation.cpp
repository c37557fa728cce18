/*
 * Makes small random changes to a Registry at a settable pace. run() loops on the worker thread,
 * waits until a step is due and calls step() or stepBurst(), which roll a number, make one change
 * and return a text for it, empty when nothing changed. _mutex guards the options and the run
 * flags, _rngMutex the random generator and with it one whole step; run() lets go of the first
 * before it steps, so the two are not held together. start() and stop() bracket the thread and can
 * be repeated.
 */
#include "devserver/simulation.h"

#include "devserver/registry.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <chrono>

namespace devserver {

namespace {

const std::vector<std::string> kEditors = {"ada", "grace", "linus", "margaret", "ops-bot"};

void now(google::protobuf::Timestamp *at)
{
    *at = google::protobuf::util::TimeUtil::GetCurrentTime();
}

} // namespace

// The seed alone sets where the random sequence starts. Tenants are read from the registry once,
// here: pinned ones are left out, and pickTenant() doesn't see one that is added later.
Simulation::Simulation(Registry &registry, std::vector<std::string> pinnedTenants,
                       SimulationOptions options)
    : _registry(registry), _pinned(pinnedTenants.begin(), pinnedTenants.end()), _options(options),
      _rng(options.seed * 7919 + 17)
{
    for (const std::string &id : registry.tenantIds()) {
        if (!_pinned.count(id))
            _tenants.push_back(id);
    }
}

Simulation::~Simulation()
{
    stop();
}

void Simulation::start()
{
    std::lock_guard lock(_mutex);
    if (_running)
        return;
    _running = true;
    _stopping = false;
    _thread = std::thread([this] { run(); });
}

void Simulation::stop()
{
    {
        std::lock_guard lock(_mutex);
        if (!_running)
            return;
        // Set under the lock, so that run() finds it either before it waits or when it is woken
        // and can't sleep through it. The lock must be free again before the join, as run()
        // retakes it after its batch.
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
    std::lock_guard lock(_mutex);
    _running = false;
}

void Simulation::setRate(double perSecond)
{
    {
        std::lock_guard lock(_mutex);
        _options.rate = std::max(0.0, perSecond);
    }
    _wake.notify_all();
}

void Simulation::setBurst(bool on)
{
    {
        std::lock_guard lock(_mutex);
        _options.burst = on;
    }
    _wake.notify_all();
}

void Simulation::run()
{
    using Clock = std::chrono::steady_clock;
    auto due = Clock::now();
    std::unique_lock lock(_mutex);
    while (!_stopping) {
        const double rate = _options.burst ? _options.burstRate : _options.rate;
        // With no rate there is no due time, so the thread sleeps until a setter or stop()
        // notifies. Restarting due at the present keeps the pause from counting as missed steps.
        if (rate <= 0) {
            _wake.wait(lock);
            due = Clock::now();
            continue;
        }
        // A rate of 2 gives 500 ms between steps, 5000 gives 200 µs.
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        if (_wake.wait_until(lock, due, [this] { return _stopping; }))
            break;
        // Copied while the lock is held. During the batch _mutex is free, so the setters don't
        // wait for registry calls; stop() does wait for the batch to end, since the inner loop
        // doesn't look at _stopping.
        const bool burst = _options.burst;
        lock.unlock();
        // Catch up in batches when the rate is high; never more than a second's worth.
        int done = 0;
        const int limit = std::max(1, int(rate));
        while (Clock::now() >= due && done < limit) {
            burst ? stepBurst() : step();
            due += period;
            ++done;
        }
        if (done == limit)
            due = Clock::now();
        lock.lock();
    }
}

std::string Simulation::step()
{
    // Held for the whole step: the helpers draw from _rng without locking, so call them only from
    // here or stepBurst(). It also keeps a direct step() apart from the worker's steps.
    std::lock_guard lock(_rngMutex);
    const uint64_t roll = _rng.below(100);
    std::string what;
    // Each share is the gap to the bound before it: 45 in 100 are live gateway changes, 20 live
    // tenant changes, 10 tenant edits, down to 1 each for creating and deleting a relay. A roll of
    // 78 edits a relay.
    if (roll < 45)
        what = liveGatewayChange();
    else if (roll < 65)
        what = liveTenantChange();
    else if (roll < 75)
        what = editTenant();
    else if (roll < 80)
        what = editRelay();
    else if (roll < 88)
        what = editGateway();
    else if (roll < 93)
        what = createGateway();
    else if (roll < 96)
        what = deleteGateway();
    else if (roll < 98)
        what = moveGateway();
    else if (roll < 99)
        what = createRelay();
    else
        what = deleteRelay();
    if (!what.empty())
        ++_changes;
    return what;
}

// Load tests want volume, not audit growth: mostly live changes.
std::string Simulation::stepBurst()
{
    std::lock_guard lock(_rngMutex);
    const uint64_t roll = _rng.below(100);
    const std::string what = roll < 60   ? liveGatewayChange()
                             : roll < 95 ? liveTenantChange()
                                         : editGateway();
    if (!what.empty())
        ++_changes;
    return what;
}

std::string Simulation::pickTenant()
{
    return _tenants.empty() ? std::string() : _rng.pick(_tenants);
}

std::string Simulation::pickGateway()
{
    // Draws from all gateways and drops those of pinned tenants. After eight misses it gives up,
    // so an empty result doesn't prove that there is no gateway to change.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const size_t count = _registry.gatewayCount();
        if (count == 0)
            return {};
        // At storm rates a copy of the whole gateway, only to read its owner, was a quarter of
        // the simulation's time.
        const auto gateway = _registry.gatewayAt(_rng.below(count));
        // The count may be out of date when gatewayAt() runs, hence the null check.
        if (gateway && !_pinned.count(gateway->tenant))
            return gateway->id;
    }
    return {};
}

std::string Simulation::liveGatewayChange()
{
    const std::string id = pickGateway();
    const bool connect = _rng.chance(0.6);
    const bool refused = _rng.chance(0.1);
    if (id.empty() || !_registry.updateGatewayLive(id, [&](cv1::GatewayLive &live) {
            live.set_connected(connect);
            live.set_stale(false);
            live.set_off(false);
            if (connect)
                now(live.mutable_last_seen());
            if (refused)
                live.set_refusals(live.refusals() + 1);
        }))
        return {};
    return (connect ? "connected " : "dropped ") + id;
}

std::string Simulation::liveTenantChange()
{
    const std::string id = pickTenant();
    const uint64_t what = _rng.below(10);
    const int64_t amount = _rng.range(1, 5);
    if (id.empty() || !_registry.updateTenantLive(id, [&](cv1::TenantLive &live) {
            now(live.mutable_last_seen());
            // 0 to 4 add refusals, 5 to 7 move the receivers, 8 flips the relay and 9 the stale
            // mark. Without known receivers, 5 to 7 fall through to the relay flip.
            if (what < 5) {
                live.set_refusals(live.refusals() + uint64_t(amount));
            } else if (what < 8 && live.hub_receivers_known() > 0) {
                const int known = live.hub_receivers_known();
                // Swings between all and one short: with 3 known, 3 up becomes 2, and 2 or fewer
                // become 3.
                live.set_hub_receivers_up(live.hub_receivers_up() < known ? known : known - 1);
            } else if (what < 9) {
                live.set_relay(live.relay() == cv1::RELAY_LIVE_STATE_UP ? cv1::RELAY_LIVE_STATE_DOWN
                                                                        : cv1::RELAY_LIVE_STATE_UP);
            } else {
                const bool stale = !live.stale();
                live.set_stale(stale);
                if (stale)
                    now(live.mutable_stale_since());
                else
                    live.clear_stale_since();
            }
        }))
        return {};
    return "live " + id;
}

std::string Simulation::editTenant()
{
    const std::string id = pickTenant();
    const std::string user = _rng.pick(kEditors);
    const uint64_t field = _rng.below(4);
    // One number serves all four fields: 7 gives 3500 devices, log level info (odd), 700 kbps or a
    // quota of 70 messages.
    const int64_t value = _rng.range(1, 400);
    if (id.empty() || !_registry.editTenant(id, user, [&](cv1::Tenant &tenant) {
            switch (field) {
            case 0:
                tenant.set_max_devices(int32_t(value) * 500);
                break;
            case 1:
                (*tenant.mutable_settings())["logLevel"] = value % 2 ? "info" : "debug";
                break;
            case 2:
                (*tenant.mutable_policies())["maxBitrateKbps"] = std::to_string(value * 100);
                break;
            default:
                tenant.mutable_quotas()->set_messages(int32_t(value) * 10);
                break;
            }
        }))
        return {};
    return "edited tenant " + id;
}

std::string Simulation::editRelay()
{
    const std::string tenant = pickTenant();
    const auto relays = tenant.empty() ? std::vector<std::string>() : _registry.relayIdsOf(tenant);
    if (relays.empty())
        return {};
    const std::string id = _rng.pick(relays);
    const int64_t sessions = _rng.range(1, 40) * 50;
    if (!_registry.editRelay(id, _rng.pick(kEditors), [&](cv1::Relay &relay) {
            (*relay.mutable_settings())["maxSessions"] = std::to_string(sessions);
        }))
        return {};
    return "edited relay " + id;
}

std::string Simulation::editGateway()
{
    const std::string id = pickGateway();
    const bool toggleStop = _rng.chance(0.15);
    const int64_t cap = _rng.range(2, 20) * 1000;
    if (id.empty() || !_registry.editGateway(id, _rng.pick(kEditors), [&](cv1::Gateway &gateway) {
            if (toggleStop)
                gateway.set_stopped(!gateway.stopped());
            else
                (*gateway.mutable_settings())["bitrateCapKbps"] = std::to_string(cap);
        }))
        return {};
    return "edited gateway " + id;
}

std::string Simulation::createGateway()
{
    const std::string tenant = pickTenant();
    const auto relays = tenant.empty() ? std::vector<std::string>() : _registry.relayIdsOf(tenant);
    if (relays.empty())
        return {};
    cv1::Relay relay;
    if (!_registry.getRelay(_rng.pick(relays), &relay).ok())
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    // The id takes the lowest 32 bits, last hex digit first: bits ending in 1234abcd give
    // gw-dcba4321, and rx_host then starts with rx-dcba.
    uint64_t bits = _rng.next();
    std::string id = "gw-";
    for (int i = 0; i < 8; ++i, bits >>= 4)
        id += kHex[bits & 15];
    cv1::Gateway gateway;
    gateway.set_id(id);
    // The tenant isn't set in this message; the relay is its only tie.
    gateway.set_relay(relay.id());
    gateway.set_iface(_rng.chance(0.5) ? "eth0" : "eno1");
    gateway.set_relay_addr(relay.host() + ":" + std::to_string(relay.downstream_port()));
    gateway.set_rx_host("rx-" + id.substr(3, 4) + "." + tenant + ".lan");
    now(gateway.mutable_live()->mutable_as_of());
    if (!_registry.createGateway(std::move(gateway), _rng.pick(kEditors)))
        return {};
    return "created gateway " + id;
}

std::string Simulation::deleteGateway()
{
    const std::string id = pickGateway();
    if (id.empty() || !_registry.deleteGateway(id, _rng.pick(kEditors)))
        return {};
    return "deleted gateway " + id;
}

std::string Simulation::moveGateway()
{
    const std::string id = pickGateway();
    // Mostly to another relay of the same tenant, sometimes to another tenant.
    cv1::Gateway gateway;
    if (id.empty() || !_registry.getGateway(id, &gateway).ok())
        return {};
    const std::string tenant = _rng.chance(0.8) ? gateway.tenant() : pickTenant();
    auto relays = tenant.empty() ? std::vector<std::string>() : _registry.relayIdsOf(tenant);
    // Without the present relay in the list, a move can't end where it began. A tenant with no
    // other relay yields no move.
    relays.erase(std::remove(relays.begin(), relays.end(), gateway.relay()), relays.end());
    if (relays.empty() || !_registry.moveGateway(id, _rng.pick(relays), _rng.pick(kEditors)))
        return {};
    return "moved gateway " + id;
}

std::string Simulation::createRelay()
{
    const std::string tenant = pickTenant();
    if (tenant.empty())
        return {};
    const size_t existing = _registry.relayIdsOf(tenant).size();
    cv1::Relay relay;
    // Starts above the present number of relays: with 4 there, k runs from 5 to 94. It may still
    // match an existing relay; if the registry returns false, nothing is counted as changed.
    const std::string k = std::to_string(existing + 1 + _rng.below(90));
    relay.set_id(tenant + "-r" + k);
    relay.set_tenant(tenant);
    relay.set_host("r" + k + "." + tenant + ".edge.wendrel.test");
    relay.set_ssh_user("edge");
    relay.set_downstream_port(int32_t(_rng.range(7000, 7999)));
    (*relay.mutable_settings())["maxSessions"] = "200";
    const std::string id = relay.id();
    if (!_registry.createRelay(std::move(relay), _rng.pick(kEditors)))
        return {};
    return "created relay " + id;
}

std::string Simulation::deleteRelay()
{
    const std::string tenant = pickTenant();
    const auto relays = tenant.empty() ? std::vector<std::string>() : _registry.relayIdsOf(tenant);
    // Only relays without gateways can go; the registry refuses the others.
    for (const std::string &id : relays) {
        // The first relay that the registry lets go ends the step, so at most one is deleted.
        if (_registry.deleteRelay(id, _rng.pick(kEditors)))
            return "deleted relay " + id;
    }
    return {};
}

} // namespace devserver
