#pragma once

#include "wendrel/console/v1/console.pb.h"

#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace devserver {

namespace cv1 = wendrel::console::v1;

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct GatewayQuery
{
    int32_t pageSize = 0;
    std::string pageToken;
    std::string tenantId;
    std::string relayId;
    std::string text;
};

struct AuditQuery
{
    int32_t pageSize = 0;
    std::string pageToken;
    std::string user;
    std::string objectType;
    std::string objectId;
};

// Everything the generator produces; loaded into the registry in one step.
struct RegistryData
{
    std::vector<cv1::Tenant> tenants;
    std::vector<cv1::Relay> relays;
    std::vector<cv1::Gateway> gateways;
    std::vector<cv1::AuditEntry> audit; // oldest first; seq is assigned on load
};

// The console's data: tenants, relays, gateways and the audit log. Safe for concurrent use:
// readers share a lock, every change takes it exclusively and announces itself to the
// listener while still holding it, so listeners see changes in version order.
class Registry
{
public:
    static constexpr int32_t kDefaultPageSize = 100;
    static constexpr int32_t kMaxPageSize = 1000;

    using Listener = std::function<void(const cv1::ChangeEvent &)>;

    explicit Registry(Clock clock = std::chrono::system_clock::now);

    // Replaces everything; counts and tenant live figures are taken as given. No events.
    void load(RegistryData data);
    // Called for every change, under the registry's lock: keep it short and never call back.
    void setListener(Listener listener);

    // Reads. Unknown ids give NOT_FOUND, malformed page tokens INVALID_ARGUMENT.
    int64_t version() const;
    void listTenants(cv1::ListTenantsResponse *out) const;
    grpc::Status getTenant(const std::string &id, cv1::Tenant *out) const;
    void listRelays(const std::string &tenantId, cv1::ListRelaysResponse *out) const;
    grpc::Status getRelay(const std::string &id, cv1::Relay *out) const;
    grpc::Status listGateways(const GatewayQuery &query, cv1::ListGatewaysResponse *out) const;
    grpc::Status getGateway(const std::string &id, cv1::Gateway *out) const;
    grpc::Status listAudit(const AuditQuery &query, cv1::ListAuditResponse *out) const;

    std::vector<std::string> tenantIds() const;
    std::vector<std::string> relayIdsOf(const std::string &tenantId) const;
    std::vector<std::string> gatewayIdsOf(const std::string &tenantId) const;
    // Any gateway by position in no particular order, for random picks in O(1): its id and
    // owning tenant, without copying the gateway.
    struct GatewayRef
    {
        std::string id;
        std::string tenant;
    };
    std::optional<GatewayRef> gatewayAt(size_t index) const;
    size_t gatewayCount() const;
    size_t auditSize() const;

    // Changes. Each returns false when the object does not exist (nothing happens then).
    // Live-state changes announce the owning tenant with user "live" and keep record versions;
    // record changes bump the object's version, write an audit entry and announce it.
    bool updateTenantLive(const std::string &tenantId,
                          const std::function<void(cv1::TenantLive &)> &change);
    bool updateGatewayLive(const std::string &gatewayId,
                           const std::function<void(cv1::GatewayLive &)> &change);
    bool editTenant(const std::string &id, const std::string &user,
                    const std::function<void(cv1::Tenant &)> &change);
    bool editRelay(const std::string &id, const std::string &user,
                   const std::function<void(cv1::Relay &)> &change);
    bool editGateway(const std::string &id, const std::string &user,
                     const std::function<void(cv1::Gateway &)> &change);
    bool createRelay(cv1::Relay relay, const std::string &user);
    bool deleteRelay(const std::string &id, const std::string &user); // only without gateways
    bool createGateway(cv1::Gateway gateway, const std::string &user);
    bool deleteGateway(const std::string &id, const std::string &user);
    // To another relay, possibly of another tenant.
    bool moveGateway(const std::string &id, const std::string &relayId, const std::string &user);

private:
    struct GatewayEntry
    {
        cv1::Gateway gateway;
        std::string haystack; // lower-cased id, rxHost and relayAddr for the text filter
    };
    using GatewayIndex = std::map<std::string, const GatewayEntry *>;

    static std::string haystackOf(const cv1::Gateway &gateway);
    void indexGateway(const GatewayEntry &entry);
    void unindexGateway(const GatewayEntry &entry);
    void forgetGateway(const std::string &id);
    void appendAudit(const std::string &user, const std::string &action,
                     const std::string &objectType, const std::string &objectId,
                     const std::string &beforeJson, const std::string &afterJson);
    void announce(cv1::ChangeEventKind kind, const std::string &objectType,
                  const std::string &objectId, int64_t version, const std::string &user);
    void stamp(google::protobuf::Timestamp *at) const;
    // Counted among the tenant's receivers reporting.
    static bool isReporting(const cv1::Gateway &gateway);
    // Recounts a tenant's relays and gateways and its live gateway figures after an edge change,
    // and announces the live change.
    void recountTenant(const std::string &tenantId);

    Clock _clock;
    mutable std::shared_mutex _mutex;
    Listener _listener;
    int64_t _version = 0;

    std::map<std::string, cv1::Tenant> _tenants;
    std::map<std::string, cv1::Relay> _relays;
    std::map<std::string, GatewayEntry> _gateways;
    std::unordered_map<std::string, std::set<std::string>> _relaysByTenant;
    std::unordered_map<std::string, GatewayIndex> _gatewaysByTenant;
    std::unordered_map<std::string, GatewayIndex> _gatewaysByRelay;
    // Free-text search without a tenant or relay filter scans one contiguous buffer of every
    // haystack in id order instead of 100,000 map nodes; rebuilt after edge changes.
    struct TextIndex
    {
        std::string text;                          // haystacks, each followed by '\0'
        std::vector<size_t> offsets;               // start of each haystack in `text`
        std::vector<const GatewayEntry *> entries; // same order
        bool dirty = true;
    };
    void searchAll(const std::string &needle,
                   const std::function<void(const GatewayEntry &)> &visit) const;
    mutable std::mutex _textMutex;
    mutable TextIndex _textIndex;

    std::vector<std::string> _gatewayIds; // for random picks; order changes on delete
    std::unordered_map<std::string, size_t> _gatewayPositions;

    std::vector<cv1::AuditEntry> _audit; // seq = index + 1
    std::unordered_map<std::string, std::vector<int64_t>> _auditByObjectId;
    std::unordered_map<std::string, std::vector<int64_t>> _auditByType;
};

// JSON of a record as it appears in audit entries (live state left out).
std::string auditJson(const cv1::Tenant &tenant);
std::string auditJson(const cv1::Relay &relay);
std::string auditJson(const cv1::Gateway &gateway);

} // namespace devserver
