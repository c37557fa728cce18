/*
 * Makes up a registry of tenants, relays, gateways and audit entries from a seed and a size.
 * build() first plans an id, status and gateway count per tenant, with the hand-made cases at the
 * front, then creates the records, then counts live figures from the finished gateways and lets
 * the hand-made cases override them. Last, writeHistory() replays invented edits from oldest to
 * newest to give records their versions, times and users. The draws share one random stream, so
 * adding, removing or moving one changes what follows it.
 */
#include "devserver/generator.h"

#include "devserver/rng.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace devserver {

namespace {

using google::protobuf::Timestamp;
using google::protobuf::util::TimeUtil;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// Converts through nanoseconds because the tick of system_clock differs between platforms.
Timestamp toTimestamp(TimePoint at)
{
    return TimeUtil::NanosecondsToTimestamp(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// Random ids are adjective-noun-suffix, which gives 24 x 18 x 8 = 3456 combinations. Shortening a
// list makes build() add numbers to ids more often.
const std::vector<std::string> kAdjectives = {
    "amber",   "bright", "coastal", "copper", "crystal", "delta",  "eastern", "golden",
    "granite", "hidden", "iron",    "lunar",  "maple",   "nordic", "orbit",   "polar",
    "prairie", "royal",  "silver",  "solar",  "stone",   "urban",  "valley",  "western"};
const std::vector<std::string> kNouns = {"arc",   "bay",   "bridge", "canyon", "crest", "falcon",
                                         "forge", "grove", "harbor", "lake",   "mesa",  "peak",
                                         "pine",  "river", "signal", "spring", "tower", "wave"};
const std::vector<std::string> kSuffixes = {"media", "tv",   "broadcast", "stream",
                                            "play",  "live", "networks",  "channels"};
const std::vector<std::string> kRegions = {"eu-west", "eu-central", "eu-north",
                                           "us-east", "us-west",    "ap-south"};
const std::vector<std::string> kBundles = {
    "news-hd", "sports-plus", "kids",    "documentary", "music-live", "movies-prime", "regional",
    "culture", "esports",     "weather", "shopping",    "radio-pack", "uhd-events",   "archive"};
const std::vector<std::string> kCountries = {"DE", "AT", "CH", "NL", "BE", "DK", "SE",
                                             "NO", "FI", "FR", "IT", "ES", "PL", "CZ"};
const std::vector<std::string> kPlans = {"starter", "standard", "professional", "enterprise"};
const std::vector<std::string> kStaff = {"ada", "grace", "linus", "margaret", "ops-bot"};
const std::vector<std::string> kIfaces = {"eth0", "eth1", "eno1", "enp2s0", "wlan0", "br0"};

// toupper is undefined for negative char values, hence the cast to unsigned char. An empty word
// comes back unchanged.
std::string capitalised(std::string word)
{
    if (!word.empty())
        word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

// Turns an id into a display name: "solar-tower-tv" becomes "Solar Tower TV".
std::string titleOf(const std::string &slug)
{
    std::string title;
    size_t start = 0;
    while (start <= slug.size()) {
        // For the last word find() returns npos, which min() cuts to the length; start then
        // becomes size + 1 and ends the loop.
        const size_t dash = std::min(slug.find('-', start), slug.size());
        std::string word = slug.substr(start, dash - start);
        title +=
            (title.empty() ? "" : " ") + (word == "tv" ? std::string("TV") : capitalised(word));
        start = dash + 1;
    }
    return title;
}

// Standard base64 with padding: 3 bytes give 4 characters, a tail of one byte ends in "==" and a
// tail of two in "=".
std::string base64(const std::string &bytes)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Going through uint8_t keeps a negative char from spreading its sign bits over the other
        // two bytes.
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(n >> shift) & 63];
    }
    if (i < bytes.size()) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        // For the single byte 0x41, n is 0x410000 and both six-bit groups are 16, the letter Q, so
        // the result is "QQ==".
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// How one hand-made tenant looks. Gateways are made to fit; `live` then overrides the
// counted live figures.
struct Scenario
{
    const char *id;
    const char *status;
    // -1 counts as 0 in the plan; build() computes the number for that tenant later.
    int gateways;
    // This many gateways, counted from the tenant's first, are marked stopped.
    int stopped;
    // Puts the id in pinnedTenants, which is handed to the simulation. Gateways of a pinned tenant
    // are made connected instead of random, except in the mixed tenant.
    bool pinned;
    std::function<void(cv1::TenantLive &, TimePoint now)> live; // empty: no live state at all
};

void relayUp(cv1::TenantLive &live)
{
    live.set_relay(cv1::RELAY_LIVE_STATE_UP);
}

// The order matters. build() takes entries from the front when fewer tenants are asked for, and it
// treats the first one as the big tenant that absorbs the gateways left over.
std::vector<Scenario> scenarios()
{
    using L = cv1::TenantLive;
    return {
        {scenario::kBig, "enforcing", -1, 0, false,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_hub_receivers_known(12);
             l.set_hub_receivers_up(12);
         }},
        {scenario::kLiveOff, "enforcing", 4, 0, true, [](L &l, TimePoint) { l.set_off(true); }},
        {scenario::kProspect, "prospect", 0, 0, true, {}},
        {scenario::kOnboarding, "onboarding", 3, 0, true, [](L &l, TimePoint) { relayUp(l); }},
        {scenario::kTerminated, "terminated", 0, 0, true,
         [](L &l, TimePoint) { l.set_relay(cv1::RELAY_LIVE_STATE_DOWN); }},
        {scenario::kNoGateways, "enforcing", 0, 0, true, [](L &l, TimePoint) { relayUp(l); }},
        {scenario::kCountFallback, "enforcing", 3, 0, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_gateways_registered(0); // the count on the record stands in
             l.set_receivers_reporting(3);
         }},
        {scenario::kStoppedOne, "enforcing", 1, 1, true,
         [](L &l, TimePoint) { l.set_relay(cv1::RELAY_LIVE_STATE_DOWN); }},
        {scenario::kStoppedAll, "enforcing", 3, 3, true,
         [](L &l, TimePoint) { l.set_relay(cv1::RELAY_LIVE_STATE_DOWN); }},
        {scenario::kStaleSince, "enforcing", 5, 0, true,
         [](L &l, TimePoint now) {
             l.set_stale(true);
             *l.mutable_stale_since() = toTimestamp(now - seconds(25 * 60));
             l.set_relay(cv1::RELAY_LIVE_STATE_DOWN);
         }},
        {scenario::kStale, "enforcing", 2, 0, true, [](L &l, TimePoint) { l.set_stale(true); }},
        {scenario::kRelayDown, "enforcing", 4, 0, true,
         [](L &l, TimePoint) {
             l.set_relay(cv1::RELAY_LIVE_STATE_DOWN);
             l.set_receivers_reporting(0);
         }},
        {scenario::kRelayUnknown, "enforcing", 2, 0, true,
         [](L &l, TimePoint) { l.set_relay(cv1::RELAY_LIVE_STATE_UNKNOWN); }},
        {scenario::kNoReceiver, "enforcing", 1, 0, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_receivers_reporting(0);
         }},
        {scenario::kNoReceiverExpected, "enforcing", 4, 1, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_receivers_reporting(0);
         }},
        {scenario::kDegraded, "enforcing", 4, 0, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_receivers_reporting(3);
             l.set_hub_receivers_known(6);
             l.set_hub_receivers_up(5);
         }},
        {scenario::kDegradedHub, "enforcing", 2, 0, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_receivers_reporting(2);
             l.set_hub_receivers_known(4);
             l.set_hub_receivers_up(2);
         }},
        {scenario::kUpHub, "enforcing", 6, 0, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_receivers_reporting(6);
             l.set_hub_receivers_known(6);
             l.set_hub_receivers_up(6);
         }},
        {scenario::kUpStopped, "enforcing", 4, 1, true,
         [](L &l, TimePoint) {
             relayUp(l);
             l.set_receivers_reporting(3);
         }},
        {scenario::kReportingOver, "enforcing", 5, 0, true,
         [](L &l, TimePoint) {
             // 7 reporting out of 5 registered is a figure countLive() cannot produce, so it has
             // to be set by hand.
             relayUp(l);
             l.set_receivers_reporting(7);
         }},
        {scenario::kSuspended, "suspended", 3, 0, false, [](L &l, TimePoint) { relayUp(l); }},
        {scenario::kShadow, "shadow", 3, 0, false, [](L &l, TimePoint) { relayUp(l); }},
        {scenario::kGatewayMix, "enforcing", 9, 2, true,
         [](L &l, TimePoint) {
             // Agrees with the gateways build() makes for this tenant: of the seven running ones,
             // those at k = 2 and k = 8 are connected and fresh, so 2 report.
             relayUp(l);
             l.set_receivers_reporting(2);
             l.set_hub_receivers_known(3);
             l.set_hub_receivers_up(3);
         }},
    };
}

// Carries the random stream and the gateway ids already used through one generation. It keeps only
// a reference to the options, so they must outlive it.
class Builder
{
public:
    explicit Builder(const GeneratorOptions &options) : _options(options), _rng(options.seed) {}

    GeneratedRegistry build();

private:
    TimePoint ago(int64_t secondsAgo) const { return _options.now - seconds(secondsAgo); }
    std::string freshGatewayId();
    cv1::Tenant makeTenant(const std::string &id, const std::string &status);
    std::vector<cv1::Relay> makeRelays(const cv1::Tenant &tenant, int gateways);
    cv1::Gateway makeGateway(const cv1::Tenant &tenant, const cv1::Relay &relay);
    void setGatewayLive(cv1::Gateway &gateway, int variant);
    void countLive(cv1::Tenant &tenant, const std::vector<cv1::Gateway *> &gateways);
    void writeHistory(GeneratedRegistry &out);

    const GeneratorOptions &_options;
    Rng _rng;
    std::set<std::string> _gatewayIds;
};

// Writes the low 32 bits of a draw as eight hex digits, lowest first: bits ending in 0x2f give an
// id starting "gw-f2". A repeated id is dropped and drawn again, so ids are unique within a run.
std::string Builder::freshGatewayId()
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (;;) {
        uint64_t bits = _rng.next();
        std::string id = "gw-";
        for (int i = 0; i < 8; ++i, bits >>= 4)
            id += kHex[bits & 15];
        if (_gatewayIds.insert(id).second)
            return id;
    }
}

// Fills in what does not depend on the edge. The relay and gateway counts, live state and version
// are added later, once they are known.
cv1::Tenant Builder::makeTenant(const std::string &id, const std::string &status)
{
    cv1::Tenant t;
    t.set_id(id);
    t.set_name(titleOf(id));
    t.set_status(status);
    t.set_cert_cn(id + ".tenants.wendrel.test");
    const int bundles = int(_rng.range(0, 5));
    // The set drops repeats and sorts, so five draws can leave fewer than five bundles.
    std::set<std::string> chosen;
    for (int i = 0; i < bundles; ++i)
        chosen.insert(_rng.pick(kBundles));
    for (const auto &bundle : chosen)
        t.add_bundles(bundle);
    t.set_max_devices(int32_t(_rng.range(1, 400)) * 500);
    t.set_region(_rng.pick(kRegions));
    if (status != "prospect") {
        // 48 is a multiple of 3, so the encoded text is 64 characters long with no padding.
        std::string key(48, '\0');
        for (char &c : key)
            c = char(_rng.below(256));
        t.set_kem_public_key("mlkem768:" + base64(key));
        t.set_gateway_host("gw." + id + ".edge.wendrel.test");
        t.set_gateway_origin_port(int32_t(_rng.range(8000, 8099)));
        t.set_gateway_dvbi_port(int32_t(_rng.range(8400, 8499)));
    }
    // Drawn once and used for the company, the VAT id and the first service area, so that the
    // three agree.
    const std::string country = _rng.pick(kCountries);
    auto &company = *t.mutable_company();
    company["legalName"] = t.name() + " " + (_rng.chance(0.5) ? "GmbH" : "B.V.");
    company["country"] = country;
    company["vatId"] = country + std::to_string(_rng.range(100000000, 999999999));
    company["contact"] = "ops@" + id + ".example";
    if (_rng.chance(0.7))
        company["address"] =
            std::to_string(_rng.range(1, 200)) + " " + capitalised(_rng.pick(kNouns)) + " Street";
    t.add_service_area(country);
    for (int i = int(_rng.range(0, 3)); i > 0; --i) {
        // A repeat of the home country or of an earlier extra is skipped, so the area holds one to
        // four different countries.
        const std::string extra = _rng.pick(kCountries);
        if (std::find(t.service_area().begin(), t.service_area().end(), extra) ==
            t.service_area().end())
            t.add_service_area(extra);
    }
    auto &commercial = *t.mutable_commercial();
    commercial["plan"] = _rng.pick(kPlans);
    commercial["billingCycle"] = _rng.chance(0.7) ? "monthly" : "yearly";
    commercial["currency"] = _rng.chance(0.8) ? "EUR" : "USD";
    commercial["accountManager"] = _rng.pick(kStaff);
    // The key is left out, not set empty, for the remaining tenants. The address, recording and
    // timeshiftMinutes keys are optional in the same way.
    if (_rng.chance(0.6))
        commercial["contractEnd"] = "20" + std::to_string(_rng.range(26, 29)) + "-" +
                                    (_rng.chance(0.5) ? "06" : "12") + "-30";
    auto &policies = *t.mutable_policies();
    policies["drm"] = _rng.chance(0.6) ? "widevine,playready,fairplay" : "widevine,playready";
    policies["geoblock"] = _rng.chance(0.7) ? "strict" : "relaxed";
    policies["maxBitrateKbps"] = std::to_string(_rng.range(4, 25) * 1000);
    if (_rng.chance(0.4))
        policies["recording"] = _rng.chance(0.5) ? "allowed" : "forbidden";
    t.mutable_quotas()->set_layer_kb(int32_t(_rng.range(1, 64)) * 256);
    t.mutable_quotas()->set_branding_kb(int32_t(_rng.range(1, 32)) * 128);
    t.mutable_quotas()->set_messages(int32_t(_rng.range(0, 50)) * 100);
    auto &settings = *t.mutable_settings();
    settings["abrLadder"] = _rng.chance(0.5) ? "hd-5" : "uhd-7";
    settings["epgSource"] = _rng.chance(0.5) ? "xmltv" : "dvb-eit";
    settings["logLevel"] = _rng.chance(0.8) ? "info" : "debug";
    if (_rng.chance(0.5))
        settings["timeshiftMinutes"] = std::to_string(_rng.range(0, 12) * 30);
    return t;
}

// A tenant without gateways gets no relay unless it is enforcing; an enforcing one has a relay
// even with nothing registered.
std::vector<cv1::Relay> Builder::makeRelays(const cv1::Tenant &tenant, int gateways)
{
    std::vector<cv1::Relay> relays;
    if (gateways == 0 && tenant.status() != "enforcing")
        return relays;
    // 5 gateways get 1 relay, 6 get 2, 51 get 3 and 1001 get 6.
    const int count = gateways > 1000 ? 6 : gateways > 50 ? 3 : gateways > 5 ? 2 : 1;
    for (int k = 1; k <= count; ++k) {
        cv1::Relay r;
        r.set_id(tenant.id() + "-r" + std::to_string(k));
        r.set_tenant(tenant.id());
        r.set_host("r" + std::to_string(k) + "." + tenant.id() + ".edge.wendrel.test");
        r.set_ssh_user(_rng.chance(0.8) ? "edge" : "wendrel");
        r.set_downstream_port(int32_t(_rng.range(7000, 7999)));
        // Only the first relay can be a hub. For the others && stops before the draw, so they use
        // no random number here.
        r.set_hub(k == 1 && _rng.chance(0.35));
        auto &settings = *r.mutable_settings();
        settings["maxSessions"] = std::to_string(_rng.range(1, 40) * 50);
        settings["upstream"] = "hub." + tenant.region() + ".wendrel.test";
        if (_rng.chance(0.3))
            settings["tlsProfile"] = "modern";
        relays.push_back(std::move(r));
    }
    return relays;
}

// `relay` has to be one of the tenant's own relays, because the address and the relay id are
// copied from it.
cv1::Gateway Builder::makeGateway(const cv1::Tenant &tenant, const cv1::Relay &relay)
{
    cv1::Gateway g;
    g.set_id(freshGatewayId());
    g.set_tenant(tenant.id());
    g.set_iface(_rng.pick(kIfaces));
    g.set_relay_addr(relay.host() + ":" + std::to_string(relay.downstream_port()));
    // About half get an address in 10.x.x.x and the rest a host name that reuses the first four
    // hex digits of the id: gw-f21a0c3d gives rx-f21a.
    if (_rng.chance(0.5))
        g.set_rx_host("10." + std::to_string(_rng.range(0, 255)) + "." +
                      std::to_string(_rng.range(0, 255)) + "." +
                      std::to_string(_rng.range(2, 254)));
    else
        g.set_rx_host("rx-" + g.id().substr(3, 4) + "." + tenant.id() + ".lan");
    g.set_relay(relay.id());
    if (_rng.chance(0.6)) {
        auto &settings = *g.mutable_settings();
        settings["bitrateCapKbps"] = std::to_string(_rng.range(2, 20) * 1000);
        if (_rng.chance(0.5))
            settings["dvbiMode"] = _rng.chance(0.5) ? "unicast" : "multicast";
    }
    return g;
}

// variant < 0: a random realistic state; 0..7: one gateway health branch each.
void Builder::setGatewayLive(cv1::Gateway &g, int variant)
{
    if (variant < 0) {
        // Out of 1000 rolls, 780 mean connected, 150 seen before, 20 never heard, 20 stale, 10
        // live view off and 20 no live state.
        const uint64_t roll = _rng.below(1000);
        variant = roll < 780   ? 0
                  : roll < 930 ? 1
                  : roll < 950 ? 2
                  : roll < 970 ? 3
                  : roll < 980 ? 4
                               : 5;
    }
    // Filled separately and copied to the gateway at the end, so that case 5 can leave without
    // putting a live state on the record.
    cv1::GatewayLive live;
    *live.mutable_as_of() = toTimestamp(ago(_rng.range(0, 30)));
    live.set_refusals(_rng.chance(0.2) ? uint64_t(_rng.range(1, 40)) : 0);
    switch (variant) {
    case 0: // connected
        live.set_connected(true);
        *live.mutable_last_seen() = toTimestamp(ago(_rng.range(0, 90)));
        break;
    case 1: // not connected, seen before
        *live.mutable_last_seen() = toTimestamp(ago(_rng.range(300, 3 * 86400)));
        break;
    // last_seen stays unset, which is what tells this case from a gateway that was seen and then
    // lost.
    case 2: // never heard
        break;
    case 3: // stale
        live.set_stale(true);
        // Still marked connected although stale, which is why countLive() has to test both flags.
        live.set_connected(true);
        *live.mutable_last_seen() = toTimestamp(ago(_rng.range(600, 7200)));
        break;
    case 4: // live view off
        live.set_off(true);
        break;
    case 5: // no live state at all
        g.clear_live();
        return;
    }
    *g.mutable_live() = live;
}

// Derives the tenant's figures from its finished gateways, so that the two levels agree until a
// scenario overrides them.
void Builder::countLive(cv1::Tenant &tenant, const std::vector<cv1::Gateway *> &gateways)
{
    int32_t stopped = 0, reporting = 0;
    for (const cv1::Gateway *g : gateways) {
        // Tested first, so a stopped gateway whose live state says connected is not counted as
        // reporting too.
        if (g->stopped())
            ++stopped;
        else if (g->has_live() && g->live().connected() && !g->live().stale() && !g->live().off())
            ++reporting;
    }
    tenant.set_gateway_count(int32_t(gateways.size()));
    cv1::TenantLive *live = tenant.mutable_live();
    live->set_gateways_registered(int32_t(gateways.size()));
    live->set_gateways_stopped(stopped);
    live->set_receivers_reporting(reporting);
    *live->mutable_as_of() = toTimestamp(ago(_rng.range(0, 20)));
    *live->mutable_last_seen() = toTimestamp(ago(_rng.range(0, 60)));
    live->set_refusals(_rng.chance(0.3) ? uint64_t(_rng.range(1, 500)) : 0);
}

// Each stage needs the one before it: plans, records, live figures, history. Negative sizes count
// as 0, and with no tenants there are no gateways either, whatever number was asked for.
GeneratedRegistry Builder::build()
{
    GeneratedRegistry out;
    auto &data = out.data;
    const int tenantCount = std::max(0, _options.tenants);
    const int gatewayCount = std::max(0, _options.gateways);
    // Has to stay alive and unchanged until build() returns, because the plans keep pointers into
    // it.
    const std::vector<Scenario> fixed = scenarios();

    // Statuses and gateway counts first, so that the remainder can be spread.
    struct Plan
    {
        std::string id;
        std::string status;
        int gateways = 0;
        const Scenario *scenario = nullptr;
    };
    std::vector<Plan> plans;
    std::set<std::string> ids;
    int fixedGateways = 0;
    // With 5 tenants asked for, only the first five of the 23 hand-made ones are made and no
    // random ones.
    for (int i = 0; i < tenantCount && i < int(fixed.size()); ++i) {
        plans.push_back({fixed[size_t(i)].id, fixed[size_t(i)].status,
                         std::max(0, fixed[size_t(i)].gateways), &fixed[size_t(i)]});
        ids.insert(plans.back().id);
        fixedGateways += plans.back().gateways;
    }
    std::vector<std::pair<std::string, double>> statusWeights = {
        {"enforcing", 0.70}, {"shadow", 0.10},   {"onboarding", 0.06},
        {"suspended", 0.05}, {"prospect", 0.05}, {"terminated", 0.04}};
    for (int i = int(plans.size()); i < tenantCount; ++i) {
        std::string id;
        // A taken id gets the plan's index as a suffix; if that is taken as well, the loop draws a
        // new one.
        do {
            id = _rng.pick(kAdjectives) + "-" + _rng.pick(kNouns) + "-" + _rng.pick(kSuffixes);
            if (ids.count(id))
                id += "-" + std::to_string(i);
        } while (ids.count(id));
        ids.insert(id);
        double roll = double(_rng.below(10000)) / 10000.0;
        // Stands if rounding carries a roll past the last weight.
        std::string status = statusWeights.back().first;
        // Subtracts weights until the roll fits: 0.83 leaves 0.13 after enforcing and 0.03 after
        // shadow, which is below 0.06, so the status is onboarding.
        for (const auto &[name, weight] : statusWeights) {
            if (roll < weight) {
                status = name;
                break;
            }
            roll -= weight;
        }
        plans.push_back({id, status, 0, nullptr});
    }

    // The full set of scenarios uses 68 gateways. Asking for fewer gives 0 here, and the scenarios
    // keep their counts.
    int remaining = std::max(0, gatewayCount - fixedGateways);
    if (!plans.empty()) {
        // Half of a small remainder, or 5 % of a large one but at least 1200: 1000 gives 500, 2400
        // and 10000 give 1200, 40000 gives 2000.
        const int big = remaining >= 2400 ? std::max(1200, remaining / 20) : remaining / 2;
        plans[0].gateways = big;
        remaining -= big;
        // Skewed spread over the tenants that can have an edge.
        std::vector<std::pair<size_t, double>> weights;
        double sum = 0;
        for (size_t i = 1; i < plans.size(); ++i) {
            if (plans[i].scenario || plans[i].status == "prospect" ||
                plans[i].status == "terminated")
                continue;
            if (plans[i].status == "enforcing" && _rng.chance(0.05))
                continue; // signed, nothing registered yet
            // u runs from 1/1001 to 1000/1001. It must not be 0, as the negative power would be
            // infinite. The weight falls from about 251 to about 1 as u grows, so a few tenants
            // get many gateways and the others few.
            const double u = (double(_rng.below(1000)) + 1) / 1001.0;
            const double w = plans[i].status == "onboarding" ? 0.3 : std::pow(u, -0.8);
            weights.emplace_back(i, w);
            sum += w;
        }
        int given = 0;
        for (const auto &[index, weight] : weights) {
            // Rounds down, so some can be left over: 100 shared over three equal weights gives 33
            // each and leaves 1. With no weights the loop does not run, so a sum of 0 is not
            // divided by.
            const int n = int(double(remaining) * weight / sum);
            plans[index].gateways = n;
            given += n;
        }
        // Keeps the total exact; if no other tenant could take a share, the big one gets the whole
        // remainder.
        plans[0].gateways += remaining - given;
    }

    std::vector<std::vector<cv1::Gateway *>> byTenant(plans.size());
    data.tenants.reserve(plans.size());
    data.gateways.reserve(size_t(gatewayCount));
    // Owners are noted as indexes while data.gateways grows, because a push_back may move the
    // elements and break pointers to them.
    std::vector<size_t> gatewayOwner;
    for (size_t i = 0; i < plans.size(); ++i) {
        const Plan &plan = plans[i];
        cv1::Tenant tenant = makeTenant(plan.id, plan.status);
        const std::vector<cv1::Relay> relays = makeRelays(tenant, plan.gateways);
        tenant.set_relay_count(int32_t(relays.size()));
        for (int k = 0; k < plan.gateways && !relays.empty(); ++k) {
            // Deals gateways out in turn: with two relays, k = 0, 1, 2 go to r1, r2, r1.
            cv1::Gateway gateway = makeGateway(tenant, relays[size_t(k) % relays.size()]);
            if (plan.scenario) {
                gateway.set_stopped(k < plan.scenario->stopped);
                // The mixed tenant shows every gateway verdict; the others are connected
                // unless stopped, so that the tenant verdict comes from the live figures.
                if (plan.id == scenario::kGatewayMix) {
                    // The two stopped gateways get one connected and one missing live state. The
                    // seven running ones get variants 0 to 5 and then 0 again.
                    setGatewayLive(gateway, k < 2 ? (k == 0 ? 0 : 5) : (k - 2) % 6);
                } else {
                    setGatewayLive(gateway, plan.scenario->pinned ? 0 : -1);
                }
            } else {
                gateway.set_stopped(_rng.chance(0.02));
                setGatewayLive(gateway, -1);
            }
            data.gateways.push_back(std::move(gateway));
            gatewayOwner.push_back(i);
        }
        for (const auto &relay : relays)
            data.relays.push_back(relay);
        data.tenants.push_back(std::move(tenant));
    }
    // data.gateways has its final size by now, so these pointers hold as long as nothing is added
    // to it.
    for (size_t g = 0; g < data.gateways.size(); ++g)
        byTenant[gatewayOwner[g]].push_back(&data.gateways[g]);

    for (size_t i = 0; i < plans.size(); ++i) {
        cv1::Tenant &tenant = data.tenants[i];
        const Plan &plan = plans[i];
        // Has to run before the scenario function, which replaces just the figures it cares about
        // and relies on the counts for the rest.
        countLive(tenant, byTenant[i]);
        if (plan.scenario) {
            if (plan.scenario->live) {
                plan.scenario->live(*tenant.mutable_live(), _options.now);
            } else {
                // An empty function means no live state, so what countLive() has just set is
                // removed.
                tenant.clear_live();
            }
            if (plan.scenario->pinned)
                out.pinnedTenants.push_back(plan.id);
            continue;
        }
        cv1::TenantLive &live = *tenant.mutable_live();
        // Prospects lose their live state, and so do about half of the terminated tenants. `live`
        // must not be used after clear_live(), hence the continue.
        if (plan.status == "prospect" || (plan.status == "terminated" && _rng.chance(0.5))) {
            tenant.clear_live();
            continue;
        }
        // 90 % up, 5 % down and 5 % unknown.
        const uint64_t roll = _rng.below(100);
        live.set_relay(roll < 90   ? cv1::RELAY_LIVE_STATE_UP
                       : roll < 95 ? cv1::RELAY_LIVE_STATE_DOWN
                                   : cv1::RELAY_LIVE_STATE_UNKNOWN);
        if (_rng.chance(0.03)) {
            live.set_stale(true);
            *live.mutable_stale_since() = toTimestamp(ago(_rng.range(60, 7200)));
        }
        if (_rng.chance(0.01))
            live.set_off(true);
        if (tenant.relay_count() > 0 && _rng.chance(0.35)) {
            // At least 2 are known, so with one of them down there is still one up.
            const int known = int(_rng.range(2, 12));
            live.set_hub_receivers_known(known);
            live.set_hub_receivers_up(_rng.chance(0.8) ? known : known - 1);
        }
    }
    if (!plans.empty())
        out.bigTenant = plans[0].id;
    // Comes last because it copies the finished tenants into audit documents and stamps versions
    // on the records.
    writeHistory(out);
    return out;
}

// The audit log and record versions: a plausible past, replayed in time order so that
// versions, times and the before/after documents agree.
void Builder::writeHistory(GeneratedRegistry &out)
{
    auto &data = out.data;
    struct Step
    {
        // An age, so a larger number is earlier and subtracting from a creation age gives a later
        // moment.
        int64_t secondsAgo;
        int type; // 0 tenant, 1 relay, 2 gateway
        size_t index;
        int step; // 0 create, 1.. updates
        std::string user;
    };
    std::vector<Step> steps;
    // Full histories for at most this many tenants and gateways: keeps memory and start-up
    // time flat at benchmark scale.
    constexpr size_t kTenantHistories = 3000;
    constexpr size_t kGatewayHistories = 20000;
    std::vector<int> tenantUpdates(data.tenants.size(), 0);
    std::map<std::string, int64_t> tenantCreated;
    for (size_t i = 0; i < data.tenants.size(); ++i) {
        // 30 to 720 days plus part of a day. The minimum of 30 leaves room for the gateways below,
        // which are created up to 20 days after their tenant.
        const int64_t created = _rng.range(30, 720) * 86400 + _rng.range(0, 86399);
        tenantCreated[data.tenants[i].id()] = created;
        steps.push_back({created, 0, i, 0, _rng.pick(kStaff)});
        if (i < kTenantHistories) {
            tenantUpdates[i] = int(_rng.range(0, 3));
            // The age stays below the creation age, so no update comes before its create.
            for (int u = 1; u <= tenantUpdates[i]; ++u)
                steps.push_back({_rng.range(60, created - 1), 0, i, u, _rng.pick(kStaff)});
        }
    }
    for (size_t i = 0; i < data.relays.size(); ++i) {
        const int64_t created = tenantCreated[data.relays[i].tenant()] - _rng.range(60, 86400);
        steps.push_back({std::max<int64_t>(created, 120), 1, i, 0, _rng.pick(kStaff)});
    }
    std::map<std::string, size_t> perTenant;
    size_t gatewayHistories = 0;
    for (size_t i = 0; i < data.gateways.size(); ++i) {
        const std::string &tenant = data.gateways[i].tenant();
        // At most five gateways per tenant and 20000 in total get a history. Once the total is
        // reached, && stops before the per-tenant counter.
        if (gatewayHistories < kGatewayHistories && perTenant[tenant]++ < 5) {
            ++gatewayHistories;
            const int64_t created = tenantCreated[tenant] - _rng.range(3600, 20 * 86400);
            steps.push_back({std::max<int64_t>(created, 90), 2, i, 0, _rng.pick(kStaff)});
            if (_rng.chance(0.3))
                steps.push_back(
                    {_rng.range(30, std::max<int64_t>(created, 90) - 1), 2, i, 1, "ops-bot"});
        }
    }
    // Oldest first, because versions are handed out in this order. Being stable, the sort keeps
    // steps of equal age as they were added: tenants, relays, gateways.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step &a, const Step &b) { return a.secondsAgo > b.secondsAgo; });

    // Earlier states differ from the final one in one field per update.
    const auto tenantAt = [&](size_t i, int step) {
        cv1::Tenant t = data.tenants[i];
        t.clear_live();
        for (int u = tenantUpdates[i]; u > step; --u) {
            switch (u % 3) {
            case 1:
                // 20000 becomes 15000 and 3000 becomes 500; the floor keeps the limit positive.
                t.set_max_devices(std::max(500, t.max_devices() - 5000));
                break;
            case 2:
                (*t.mutable_commercial())["plan"] = "standard";
                break;
            default:
                (*t.mutable_settings())["logLevel"] = "debug";
                break;
            }
        }
        return t;
    };
    // One counter serves the whole registry, so no two objects share a version, and each object
    // ends up with that of its latest step.
    int64_t version = 0;
    // The latest document of each object, keyed by type and index; it becomes the before text of
    // that object's next entry.
    std::map<std::pair<int, size_t>, std::string> lastJson;
    for (const Step &s : steps) {
        ++version;
        const Timestamp at = toTimestamp(ago(s.secondsAgo));
        cv1::AuditEntry entry;
        *entry.mutable_time() = at;
        entry.set_user(s.user);
        entry.set_action(s.step == 0 ? "create" : "update");
        std::string after;
        if (s.type == 0) {
            cv1::Tenant t = tenantAt(s.index, s.step);
            t.set_version(version);
            *t.mutable_updated_at() = at;
            t.set_updated_by(s.user);
            after = auditJson(t);
            entry.set_object_type("tenant");
            entry.set_object_id(t.id());
            // The stored tenant keeps its contents and takes only version, time and user from the
            // step.
            cv1::Tenant &final = data.tenants[s.index];
            final.set_version(version);
            *final.mutable_updated_at() = at;
            final.set_updated_by(s.user);
        } else if (s.type == 1) {
            cv1::Relay &r = data.relays[s.index];
            r.set_version(version);
            *r.mutable_updated_at() = at;
            r.set_updated_by(s.user);
            after = auditJson(r);
            entry.set_object_type("relay");
            entry.set_object_id(r.id());
        } else {
            cv1::Gateway &g = data.gateways[s.index];
            // Changes the stored gateway itself. That works because a gateway has at most one
            // update, and its create entry has already been written from the earlier state.
            if (s.step > 0)
                (*g.mutable_settings())["bitrateCapKbps"] =
                    std::to_string(_rng.range(2, 20) * 1000);
            g.set_version(version);
            *g.mutable_updated_at() = at;
            g.set_updated_by(s.user);
            after = auditJson(g);
            entry.set_object_type("gateway");
            entry.set_object_id(g.id());
        }
        std::string &previous = lastJson[{s.type, s.index}];
        entry.set_before_json(s.step == 0 ? std::string() : previous);
        entry.set_after_json(after);
        previous = after;
        data.audit.push_back(std::move(entry));
    }
    // Objects without a history were imported in bulk at start-up of the registry.
    const Timestamp imported = toTimestamp(ago(86400));
    for (auto &g : data.gateways) {
        // Tenants and relays each have a create step, so version 0 is left only on gateways beyond
        // the history limits.
        if (g.version() == 0) {
            g.set_version(++version);
            *g.mutable_updated_at() = imported;
            g.set_updated_by("import");
        }
    }
}

} // namespace

// The builder lives only for this call, so its reference to `options` cannot outlast them.
GeneratedRegistry generateRegistry(const GeneratorOptions &options)
{
    return Builder(options).build();
}

} // namespace devserver
