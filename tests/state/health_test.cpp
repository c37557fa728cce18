/*
 * Checks the rules that turn the live fields of a tenant or a gateway into a verdict with a kind,
 * a label and a detail, and the orderings built on those verdicts. Two builders make the protobuf
 * messages from a few arguments, so a case spells out little more than what matters to it. Many
 * cases set several conditions at once to pin which rule wins. The current time is passed in, so
 * ages are exact; the test that prints clock times also sets the time zone.
 */
#include "app/state/health.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Noon UTC; the clock times and ages expected below are worked out from it.
const QDateTime kNow = QDateTime(QDate(2024, 3, 9), QTime(12, 0), Qt::UTC);

// The live part of a tenant, with defaults that raise no alarm by themselves: the relay is up and
// every count is zero. Zero registered receivers still means "no edge yet", so a case that wants a
// later rule has to give a count. Cases fill this with designated initializers, which must follow
// the order of declaration, so moving a field breaks them.
struct LiveFields
{
    bool off = false;
    bool stale = false;
    cv1::RelayLiveState relay = cv1::RELAY_LIVE_STATE_UP;
    // The counts are signed and may be negative; some cases pass such values to check that they
    // are treated as zero.
    int reporting = 0;
    int registered = 0;
    int stopped = 0;
    // With no known hub receivers the verdict leaves the hub out of its text.
    int hubKnown = 0;
    int hubUp = 0;
};

// Status and gatewayCount are set on the tenant itself, the rest on its live part. The two counts
// are separate because gatewayCount is the fallback when the live part reports nothing registered.
cv1::Tenant tenant(const LiveFields &s, const char *status = "enforcing", int gatewayCount = 0)
{
    cv1::Tenant t;
    t.set_id("t1");
    t.set_status(status);
    t.set_gateway_count(gatewayCount);
    // Calling mutable_live() makes the submessage present even when all its values are defaults,
    // so every tenant built here has live state and is "off" only through the flag.
    cv1::TenantLive *live = t.mutable_live();
    live->set_off(s.off);
    live->set_stale(s.stale);
    live->set_relay(s.relay);
    live->set_receivers_reporting(s.reporting);
    live->set_gateways_registered(s.registered);
    live->set_gateways_stopped(s.stopped);
    live->set_hub_receivers_known(s.hubKnown);
    live->set_hub_receivers_up(s.hubUp);
    return t;
}

// With withLive false the live message stays absent, which is not the same as one with its off
// flag set, and connected, stale and off are then ignored. The stopped flag sits on the gateway
// itself and so applies either way.
cv1::Gateway gateway(const char *id, bool connected, bool stale = false, bool off = false,
                     bool stopped = false, bool withLive = true)
{
    cv1::Gateway g;
    g.set_id(id);
    g.set_stopped(stopped);
    if (withLive) {
        g.mutable_live()->set_connected(connected);
        g.mutable_live()->set_stale(stale);
        g.mutable_live()->set_off(off);
    }
    return g;
}

} // namespace

TEST(Health, TenantRulesGiveTheirKindsAndTexts)
{
    // One tenant and the whole verdict it must give, texts included, because the wording changes
    // with the numbers.
    struct Case
    {
        // Printed when a check fails, since the rows share the same lines of code.
        const char *name;
        cv1::Tenant tenant;
        HealthKind kind;
        const char *label;
        const char *detail;
    };
    // Expected receivers are the registered ones minus the stopped ones: 5 registered and 2
    // stopped leave 3, and a reporting count of -2 is taken as 0, so none of 3 has a session.
    // Reporting is capped at that number, so 9 of 2 reads "2 of 2". Where some are stopped, the
    // text says "expected" instead of "registered". Order matters too: off beats a terminated
    // status and a relay that is down, and stale beats a relay that is down.
    const Case cases[] = {
        {"off wins over terminated",
         tenant({.off = true, .relay = cv1::RELAY_LIVE_STATE_DOWN}, "terminated", 3),
         HealthKind::off, "live view off", "the Console is not reading live state"},
        {"onboarding with receivers", tenant({.registered = 4}, "onboarding"), HealthKind::noEdge,
         "no edge yet", "status is onboarding"},
        {"nothing registered", tenant({}), HealthKind::noEdge, "no edge yet",
         "no receiver is registered"},
        {"gatewayCount stands in for registered", tenant({.reporting = 3}, "enforcing", 3),
         HealthKind::up, "relay up, 3 of 3 reporting", "every registered receiver reports"},
        {"all stopped", tenant({.registered = 2, .stopped = 2}), HealthKind::stoppedOnPurpose,
         "stopped on purpose",
         "all 2 receivers are stopped on purpose; a relay that is down is expected"},
        {"one stopped", tenant({.registered = 1, .stopped = 1}), HealthKind::stoppedOnPurpose,
         "stopped on purpose",
         "its one receiver is stopped on purpose; a relay that is down is expected"},
        {"stale before relay down",
         tenant({.stale = true, .relay = cv1::RELAY_LIVE_STATE_DOWN, .registered = 1}),
         HealthKind::stale, "stale", "the live stream is down; the last state is not shown"},
        {"relay down", tenant({.relay = cv1::RELAY_LIVE_STATE_DOWN, .registered = 1}),
         HealthKind::relayDown, "relay down",
         "the tenant's operator is not subscribed at the central relay"},
        {"relay unknown", tenant({.relay = cv1::RELAY_LIVE_STATE_UNKNOWN, .registered = 1}),
         HealthKind::unknown, "relay state unknown",
         "the central relay has no view of this tenant's relay yet"},
        {"none reporting, singular", tenant({.registered = 1}), HealthKind::noReceiver,
         "no receiver reporting", "relay is up; none of the 1 registered receiver has a session"},
        {"none reporting, expected", tenant({.reporting = -2, .registered = 5, .stopped = 2}),
         HealthKind::noReceiver, "no receiver reporting",
         "relay is up; none of the 3 expected receivers has a session"},
        {"degraded, both problems",
         tenant({.reporting = 3, .registered = 4, .hubKnown = 6, .hubUp = 5}), HealthKind::degraded,
         "degraded", "1 of 4 receivers are not reporting; the hub has 5 of 6 receivers up"},
        {"over-reporting is capped", tenant({.reporting = 9, .registered = 2}), HealthKind::up,
         "relay up, 2 of 2 reporting", "every registered receiver reports"},
        {"up with one stopped", tenant({.reporting = 3, .registered = 4, .stopped = 1}),
         HealthKind::up, "relay up, 3 of 3 reporting", "every expected receiver reports"},
        {"up with hub", tenant({.reporting = 2, .registered = 2, .hubKnown = 4, .hubUp = 4}),
         HealthKind::up, "relay up, 2 of 2 reporting", "hub has 4 of 4 receivers up"},
        // Negative counts from the server count as none.
        {"negative registered", tenant({.reporting = 1, .registered = -3}, "enforcing", -3),
         HealthKind::noEdge, "no edge yet", "no receiver is registered"},
        {"negative stopped", tenant({.reporting = 2, .registered = 2, .stopped = -1}),
         HealthKind::up, "relay up, 2 of 2 reporting", "every registered receiver reports"},
        {"negative hub counts",
         tenant({.reporting = 2, .registered = 2, .hubKnown = -1, .hubUp = -4}), HealthKind::up,
         "relay up, 2 of 2 reporting", "every registered receiver reports"},
    };
    for (const Case &c : cases) {
        const Health h = tenantHealth(c.tenant, kNow);
        EXPECT_EQ(h.kind, c.kind) << c.name;
        EXPECT_EQ(h.label, QString::fromUtf8(c.label)) << c.name;
        EXPECT_EQ(h.detail, QString::fromUtf8(c.detail)) << c.name;
        // The kind can also be had without a time or texts; both ways must agree on every row.
        EXPECT_EQ(tenantHealthKind(c.tenant), c.kind) << c.name;
    }
}

TEST(Health, StaleSinceAndLastSeenCarryTheirAge)
{
    // Labels print local time, so the zone is fixed at UTC to make the hours below match kNow.
    qputenv("TZ", "UTC0");
    tzset();
    cv1::Tenant t = tenant({.stale = true, .registered = 1});
    // 180 s before noon is 11:57, three minutes ago. Without this timestamp the label is just
    // "stale", as the table above has it.
    t.mutable_live()->mutable_stale_since()->set_seconds(kNow.toSecsSinceEpoch() - 180);
    EXPECT_EQ(tenantHealth(t, kNow).label, "stale since 11:57 +00 (3 min ago)");

    cv1::Gateway g = gateway("g", true);
    // 7200 s before noon is 10:00, two hours ago.
    g.mutable_live()->mutable_last_seen()->set_seconds(kNow.toSecsSinceEpoch() - 7200);
    const Health seen = gatewayHealth(g, kNow);
    EXPECT_EQ(seen.kind, HealthKind::connected);
    EXPECT_EQ(seen.detail, "last seen 10:00 +00 (2 h ago)");

    // Zero seconds counts as no timestamp at all; otherwise the detail would show an age reaching
    // back to 1970.
    g.mutable_live()->mutable_last_seen()->set_seconds(0); // present but zero
    g.mutable_live()->set_connected(false);
    const Health never = gatewayHealth(g, kNow);
    EXPECT_EQ(never.kind, HealthKind::notConnected);
    EXPECT_EQ(never.label, "not connected");
    EXPECT_EQ(never.detail, "never heard");
    qunsetenv("TZ");
    tzset();
}

TEST(Health, GatewayRulesGiveTheirKindsAndTexts)
{
    // Connected and stopped at once: stopped decides the kind, and the connection only adds the
    // words in brackets.
    const Health reporting = gatewayHealth(gateway("g", true, false, false, true), kNow);
    EXPECT_EQ(reporting.kind, HealthKind::stoppedOnPurpose);
    EXPECT_EQ(reporting.label, "stopped on purpose (still reporting)");
    EXPECT_EQ(reporting.detail, "GATEWAYS_STOPPED; the board and the relay do not expect it");
    // Without live state there is no sign that it reports, so the addition goes. Stopped also wins
    // over the missing live state, which alone would give "live view off".
    EXPECT_EQ(gatewayHealth(gateway("g", true, false, false, true, false), kNow).label,
              "stopped on purpose");
    // A stale connected flag is not taken as proof of reporting, so the addition goes here too.
    EXPECT_EQ(gatewayHealth(gateway("g", true, true, false, true), kNow).label,
              "stopped on purpose");

    // An absent live message gives the same kind as one that is switched off.
    const Health noLive = gatewayHealth(gateway("g", true, false, false, false, false), kNow);
    EXPECT_EQ(noLive.kind, HealthKind::off);
    EXPECT_EQ(noLive.label, "live view off");
    EXPECT_EQ(noLive.detail, "no live state for this receiver");
    // Stale and off are both set; off wins.
    EXPECT_EQ(gatewayHealth(gateway("g", true, true, true), kNow).kind, HealthKind::off);

    // The connected flag is still true, but stale comes first and the old state is not shown as
    // current.
    const Health stale = gatewayHealth(gateway("g", true, true), kNow);
    EXPECT_EQ(stale.kind, HealthKind::stale);
    EXPECT_EQ(stale.label, "stale");
    EXPECT_EQ(stale.detail, "the live stream is down; the last state is not shown");
}

TEST(Health, LevelsAndRanksFollowTheKinds)
{
    // Grey covers states that call for no alarm, such as stopped on purpose; an unknown relay
    // state is amber, not grey.
    const std::pair<HealthKind, HealthLevel> levels[] = {
        {HealthKind::off, HealthLevel::grey},
        {HealthKind::noEdge, HealthLevel::grey},
        {HealthKind::stale, HealthLevel::amber},
        {HealthKind::unknown, HealthLevel::amber},
        {HealthKind::degraded, HealthLevel::amber},
        {HealthKind::relayDown, HealthLevel::red},
        {HealthKind::noReceiver, HealthLevel::red},
        {HealthKind::up, HealthLevel::green},
        {HealthKind::stoppedOnPurpose, HealthLevel::grey},
        {HealthKind::connected, HealthLevel::green},
        {HealthKind::notConnected, HealthLevel::red},
    };
    // The texts are left empty because the level has to follow from the kind alone.
    for (auto [kind, level] : levels)
        EXPECT_EQ((Health{kind, {}, {}}.level()), level) << static_cast<int>(kind);

    // Sorting tenants by rank puts red first and grey last.
    QList<Health> verdicts{
        tenantHealth(tenant({.off = true}), kNow),
        tenantHealth(tenant({.reporting = 1, .registered = 1}), kNow),
        tenantHealth(tenant({.relay = cv1::RELAY_LIVE_STATE_DOWN, .registered = 1}), kNow),
        tenantHealth(tenant({.stale = true, .registered = 1}), kNow)};
    // The verdicts start as grey, green, red, amber, so each one has to move to reach its place. A
    // stable sort would keep tenants of equal rank in their given order.
    std::stable_sort(verdicts.begin(), verdicts.end(),
                     [](const Health &a, const Health &b) { return a.rank() < b.rank(); });
    QList<HealthKind> kinds;
    for (const Health &h : verdicts)
        kinds << h.kind;
    // Red, amber, green, grey.
    EXPECT_EQ(kinds, (QList<HealthKind>{HealthKind::relayDown, HealthKind::stale, HealthKind::up,
                                        HealthKind::off}));
}

TEST(Health, SortedGatewaysOrdersByVerdictThenIdText)
{
    // Deliberately out of order, with two gateways each in the connected and the not connected
    // group, so that the id has to settle those.
    const QList<cv1::Gateway> input{
        gateway("gw-stopped", true, false, false, true),
        gateway("gw-9", true),
        gateway("gw-off", true, false, true),
        gateway("gw-10", true),
        gateway("gw-stale", true, true),
        gateway("gw-down-b", false),
        gateway("gw-down-a", false),
    };
    // Returns a new list and leaves its argument alone, which is checked at the end.
    const QList<cv1::Gateway> sorted = sortedGateways(input);
    QStringList ids;
    for (const cv1::Gateway &g : sorted)
        ids << QString::fromStdString(g.id());
    // The verdict counts before the id: "gw-stale" comes before "gw-off" although its id sorts
    // later. Within a group ids compare as text, so "gw-10" precedes "gw-9" because '1' is less
    // than '9'. Unlike among the tenants above, off comes before the healthy ones here.
    EXPECT_EQ(ids, (QStringList{"gw-down-a", "gw-down-b", "gw-stale", "gw-off", "gw-10", "gw-9",
                                "gw-stopped"}));
    EXPECT_EQ(input.first().id(), "gw-stopped"); // the input keeps its order
    // The two ends of the scale: 4 for a stopped gateway, which goes last, and 0 for one that is
    // not connected, which goes first.
    EXPECT_EQ(gatewayOrder(input[0]), 4);
    EXPECT_EQ(gatewayOrder(input[5]), 0);
}
