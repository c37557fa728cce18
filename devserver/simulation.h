#pragma once

#include "devserver/rng.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

class Registry;

struct SimulationOptions
{
    double rate = 2.0;       // changes per second in steady mode; 0 stops it
    double burstRate = 5000; // changes per second in burst mode
    bool burst = false;
    uint64_t seed = 1;
};

// The live world around the console: gateways connect and drop, tenants' live figures move,
// staff edit records, gateways and relays come, move and go. Every change goes through the
// registry, which records and announces it. Runs on its own thread once started; step() can
// also be called directly (tests).
class Simulation
{
public:
    Simulation(Registry &registry, std::vector<std::string> pinnedTenants,
               SimulationOptions options);
    ~Simulation();
    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;

    void start();
    void stop();
    void setRate(double perSecond);
    void setBurst(bool on);
    uint64_t changes() const { return _changes; }

    // One change of the steady mix; returns what it did (for logs and tests).
    std::string step();

private:
    void run();
    std::string pickTenant(); // not pinned; empty when there is none
    std::string pickGateway();
    std::string liveGatewayChange();
    std::string liveTenantChange();
    std::string editTenant();
    std::string editRelay();
    std::string editGateway();
    std::string createGateway();
    std::string deleteGateway();
    std::string moveGateway();
    std::string createRelay();
    std::string deleteRelay();
    std::string stepBurst();

    Registry &_registry;
    const std::set<std::string> _pinned;
    std::vector<std::string> _tenants; // snapshot; the simulation never adds or removes tenants
    SimulationOptions _options;
    std::mutex _rngMutex;
    Rng _rng;
    std::atomic<uint64_t> _changes{0};

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _running = false;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace devserver
