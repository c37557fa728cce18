#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

// Full method paths, as faults and latency are keyed.
namespace method {
inline constexpr char kLogin[] = "/wendrel.console.v1.AuthService/Login";
inline constexpr char kWhoAmI[] = "/wendrel.console.v1.AuthService/WhoAmI";
inline constexpr char kLogout[] = "/wendrel.console.v1.AuthService/Logout";
inline constexpr char kListTenants[] = "/wendrel.console.v1.TenantService/ListTenants";
inline constexpr char kGetTenant[] = "/wendrel.console.v1.TenantService/GetTenant";
inline constexpr char kListRelays[] = "/wendrel.console.v1.EdgeService/ListRelays";
inline constexpr char kGetRelay[] = "/wendrel.console.v1.EdgeService/GetRelay";
inline constexpr char kListGateways[] = "/wendrel.console.v1.EdgeService/ListGateways";
inline constexpr char kGetGateway[] = "/wendrel.console.v1.EdgeService/GetGateway";
inline constexpr char kListAudit[] = "/wendrel.console.v1.AuditService/ListAudit";
inline constexpr char kWatch[] = "/wendrel.console.v1.WatchService/Watch";
inline constexpr char kIdentityLogin[] = "/wendrel.identity.v1.AuthService/Login";
inline constexpr char kIdentityLogout[] = "/wendrel.identity.v1.AuthService/Logout";
} // namespace method

// The update hints every answer carries, and the refusal of old builds.
struct Hints
{
    std::optional<std::string> latest;  // "x-wendrel-app-latest", "{version}+{build}"
    std::optional<int64_t> minimum;     // "x-wendrel-app-minimum"
    std::optional<std::string> refusal; // status 9 "app-update-required: {refusal}"
    // With a refusal: refuse only callers whose "x-wendrel-app" build is below this (or who
    // send no such header); without it every call is refused.
    std::optional<int64_t> refuseBelow;
};

// What tests and flags change about calls: injected failures, latency, hints. Also counts
// calls per method so that tests can see what a client sent. Safe for concurrent use.
class CallControl
{
public:
    // The next `count` calls of `methodPath` fail with the status, before any other check.
    void failNext(const std::string &methodPath, int count, grpc::StatusCode code,
                  std::string message = {});
    // Delay of every answer of `methodPath`, or of every method when it is empty.
    void setLatency(std::chrono::milliseconds delay, const std::string &methodPath = {});
    // The next `count` calls of `methodPath` are answered after `delay` instead of the latency.
    // The answer is computed when the call arrives and only sent later, so a later call of the
    // same method can overtake it with newer data.
    void delayNext(const std::string &methodPath, int count, std::chrono::milliseconds delay);
    // Every answer of `methodPath` (of every method when empty) waits a further random time
    // between 0 and `max`, so that answers overtake each other. 0 turns it off.
    void setJitter(std::chrono::milliseconds max, const std::string &methodPath = {});
    // Forgets every failure and delay that delayNext and failNext still hold.
    void clearInjected();
    void setHints(Hints hints);
    Hints hints() const;
    int calls(const std::string &methodPath) const;

    // Per call, in this order: count it; a refusal; an injected failure.
    std::optional<grpc::Status> admit(const std::string &methodPath,
                                      const grpc::CallbackServerContext &context);
    std::chrono::milliseconds latencyFor(const std::string &methodPath) const;
    // The delay of one answer: a delayNext entry (used up) or the latency, plus the jitter.
    std::chrono::milliseconds delayFor(const std::string &methodPath);
    void addHintHeaders(grpc::CallbackServerContext &context) const;

private:
    struct Failure
    {
        int remaining;
        grpc::Status status;
    };
    mutable std::mutex _mutex;
    std::map<std::string, std::deque<Failure>> _failures;
    struct Delay
    {
        int remaining;
        std::chrono::milliseconds delay;
    };
    std::map<std::string, std::chrono::milliseconds> _latency;
    std::chrono::milliseconds _allLatency{0};
    std::map<std::string, std::deque<Delay>> _delays;
    std::map<std::string, std::chrono::milliseconds> _jitter;
    std::chrono::milliseconds _allJitter{0};
    uint64_t _jitterState = 0x9e3779b97f4a7c15ull;
    std::map<std::string, int> _calls;
    Hints _hints;
};

// Runs functions after a delay on one thread of its own; used to hold back answers.
class Delayer
{
public:
    Delayer();
    ~Delayer();
    Delayer(const Delayer &) = delete;
    Delayer &operator=(const Delayer &) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> fn);
    // Runs everything pending now (before a server stops, so that no answer is left open).
    void flush();

private:
    using Due = std::chrono::steady_clock::time_point;
    void run();
    std::vector<std::function<void()>> takeDue(bool all);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::multimap<Due, std::function<void()>> _pending;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace devserver
