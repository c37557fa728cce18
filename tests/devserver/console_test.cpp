/*
 * Checks the development server's console API through a real client, and its generated data
 * directly. The fixture tests sign in as a named account, call through GrpcTenantApi and unwrap
 * the outcome with resultOf or failureOf; the expected numbers are gRPC status codes, with 0 for
 * success. List tests feed each next page token back into the request until it comes back empty,
 * then compare what they collected with the filter applied in the test or with the registry. The
 * last two tests need no connection: they generate a registry from a seed and examine it in
 * memory.
 */
#include "tests/devserver/devserver_fixture.h"

#include "devserver/generator.h"
#include "devserver/registry.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <set>

namespace {

class ConsoleService : public DevServerTest
{
protected:
    // Every gateway matching the request, page by page; checks the paging invariants on the way.
    std::vector<cv1::Gateway> allPages(GrpcTenantApi &api, cv1::ListGatewaysRequest request)
    {
        std::vector<cv1::Gateway> all;
        std::optional<int> total;
        // The bound keeps a token chain that does not end from hanging the test.
        for (int page = 0; page < 1000; ++page) {
            const auto response = resultOf(api.listGateways(request));
            // Unset on the first page, so the comparison starts with the second.
            if (total) {
                EXPECT_EQ(response.total(), *total) << "total changed between pages";
            }
            total = response.total();
            // The request must carry an explicit page size. Left at 0 the server would use its
            // default, and a page with any entries would fail this check.
            EXPECT_LE(response.gateways_size(), request.page_size());
            all.insert(all.end(), response.gateways().begin(), response.gateways().end());
            if (response.next_page_token().empty())
                break;
            // Reached only when another page follows, so only the last page may be short: 2600
            // gateways at 1000 per page come as 1000, 1000 and 600.
            EXPECT_EQ(response.gateways_size(), request.page_size());
            request.set_page_token(response.next_page_token());
        }
        EXPECT_EQ(int(all.size()), total.value_or(-1));
        return all;
    }
};

TEST_F(ConsoleService, ConsoleLoginOutcomes)
{
    struct Case
    {
        const char *user;
        QString password;
        QString code;
        int expectedCode;
        const char *message;
    };
    // An unknown user and a wrong password must give the same message, so the answer does not tell
    // which names exist. For "engineer" a missing code and a wrong code are told apart, and "ada"
    // is turned away even with the right password and code.
    const Case cases[] = {
        {"owner", kPassword, {}, 0, ""},
        {"owner", "wrong", {}, 16, "Wrong user name or password."},
        {"nobody", kPassword, {}, 16, "Wrong user name or password."},
        {"engineer", kPassword, {}, 16, "Second factor required"},
        {"engineer", kPassword, "000000", 16, "The second factor code is wrong."},
        {"engineer", kPassword, kCode, 0, ""},
        {"disabled", kPassword, {}, 16, "This account is disabled."},
        {"ada", kPassword, kCode, 16,
         "Local sign-in is off for this account; sign in with Ostrel."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        // A new client for each row, so no token from an earlier sign-in carries over.
        auto api = client();
        const ApiError error = failureOf(api->login(c.user, c.password, c.code));
        EXPECT_EQ(error.code(), c.expectedCode);
        if (c.expectedCode != 0) {
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
    // Code 16 also stands for wrong credentials, so the client needs this separate test to know
    // when to ask for a code.
    const ApiError asked = failureOf(client()->login("engineer", kPassword, {}));
    EXPECT_TRUE(asked.isSecondFactorRequired());
}

TEST_F(ConsoleService, EveryCallButLoginNeedsAValidToken)
{
    auto anonymous = client();
    EXPECT_EQ(failureOf(anonymous->whoAmI()).code(), 16);
    EXPECT_EQ(failureOf(anonymous->listTenants()).code(), 16);

    auto forged = client();
    forged->setToken("cs.1.0123456789abcdef");
    EXPECT_EQ(failureOf(forged->listGateways({})).code(), 16);
    // Three calls have been refused by now, but only the one that sent a token may count here; the
    // anonymous ones had no session to lose.
    EXPECT_EQ(expiries, 1);

    auto api = signedIn("owner");
    const cv1::User user = resultOf(api->whoAmI());
    EXPECT_EQ(user.username(), "owner");
    ASSERT_EQ(user.roles_size(), 1);
    EXPECT_EQ(user.roles(0), cv1::ROLE_OWNER);

    resultOf(api->logout());
    EXPECT_EQ(failureOf(api->whoAmI()).code(), 16);
}

TEST_F(ConsoleService, UsersWithoutAReadingRoleMayNotRead)
{
    auto api = signedIn("norole");
    const cv1::User user = resultOf(api->whoAmI());
    // The account does hold two roles, so the refusals below come from what those roles allow and
    // not from an empty list. Asking who one is needs no reading role.
    EXPECT_EQ(user.roles_size(), 2);
    // 7 is permission denied, not 16: the token is accepted, and signing in again would not help.
    EXPECT_EQ(failureOf(api->listTenants()).code(), 7);
    EXPECT_EQ(failureOf(api->getTenant(devserver::scenario::kBig)).code(), 7);
    EXPECT_EQ(failureOf(api->listRelays()).code(), 7);
    EXPECT_EQ(failureOf(api->listGateways({})).code(), 7);
    EXPECT_EQ(failureOf(api->listAudit({})).code(), 7);

    auto viewer = signedIn("viewer");
    EXPECT_GT(resultOf(viewer->listTenants()).tenants_size(), 0);
}

TEST_F(ConsoleService, GatewayPagesCoverEveryMatchOnceWithTotalsOverAllPages)
{
    auto api = signedIn("owner");
    cv1::ListGatewaysRequest everything;
    // With 1000 per page even this baseline walk crosses two page borders.
    everything.set_page_size(1000);
    const std::vector<cv1::Gateway> all = allPages(*api, everything);
    // Must stop the test on failure, because the lines below index into the vector.
    ASSERT_EQ(all.size(), 2600u);

    const std::string big = devserver::scenario::kBig;
    // The relay here and the host below are taken from the data, so each of these filters used
    // alone has at least one match.
    const std::string relay = all.front().relay();
    const std::string text = "10.1";
    const std::string host = all[17].rx_host();
    struct Filter
    {
        std::string tenant, relay, text;
    };
    // The rows cover each filter alone, pairs, text that needs trimming and lower-casing, and two
    // filters that match nothing, for which one empty page with total 0 is expected.
    const Filter filters[] = {
        {"", "", ""},
        {big, "", ""},
        {"", relay, ""},
        {"", "", text},
        {big, "", text},
        {big, relay, ""},
        {"", "", "  .LAN "},
        {"", "", host},
        {"", "", "no-such-gateway"},
        {"unknown-tenant", "", ""},
    };
    for (const Filter &f : filters) {
        SCOPED_TRACE(f.tenant + "|" + f.relay + "|" + f.text);
        // Repeats the text rule independently of the server: outer spaces go and case is ignored,
        // so "  .LAN " becomes ".lan". For an empty text both searches return npos; npos + 1 wraps
        // to 0, which is a valid position to erase from.
        std::string needle = f.text;
        needle.erase(0, needle.find_first_not_of(' '));
        needle.erase(needle.find_last_not_of(' ') + 1);
        std::transform(needle.begin(), needle.end(), needle.begin(), ::tolower);
        std::vector<std::string> expected;
        for (const cv1::Gateway &g : all) {
            // Text is looked up in these three fields only. The joining space keeps a needle
            // without spaces from matching across two fields, and an empty needle is found in
            // every gateway.
            std::string fields = g.id() + " " + g.rx_host() + " " + g.relay_addr();
            std::transform(fields.begin(), fields.end(), fields.begin(), ::tolower);
            if ((f.tenant.empty() || g.tenant() == f.tenant) &&
                (f.relay.empty() || g.relay() == f.relay) &&
                fields.find(needle) != std::string::npos)
                expected.push_back(g.id());
        }
        cv1::ListGatewaysRequest request;
        // At 500 per page the unfiltered row takes six pages, five full ones and one of 100.
        request.set_page_size(500);
        request.set_tenant_id(f.tenant);
        request.set_relay_id(f.relay);
        request.set_text(f.text);
        std::vector<std::string> got;
        for (const cv1::Gateway &g : allPages(*api, request))
            got.push_back(g.id());
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        // expected keeps the order of the baseline, so equality means no gap, no duplicate and the
        // same order on every page.
        EXPECT_EQ(got, expected);
    }
    // The page size stays 0 here, which allPages could not handle. The total still counts all
    // matches while the page holds only the default number.
    cv1::ListGatewaysRequest bigOnly;
    bigOnly.set_tenant_id(big);
    EXPECT_GT(resultOf(api->listGateways(bigOnly)).total(), 1000);
    EXPECT_EQ(resultOf(api->listGateways(bigOnly)).gateways_size(), 100); // default size
}

TEST_F(ConsoleService, UnknownIdsAreNotFoundAndBadPageTokensInvalid)
{
    auto api = signedIn("owner");
    EXPECT_EQ(failureOf(api->getTenant("no-such-tenant")).code(), 5);
    EXPECT_EQ(failureOf(api->getRelay("no-such-relay")).code(), 5);
    EXPECT_EQ(failureOf(api->getGateway("gw-none")).code(), 5);

    cv1::ListGatewaysRequest request;
    request.set_page_size(10);
    const auto first = resultOf(api->listGateways(request));
    // Must stop the test on failure, since substr(1) below throws on an empty string.
    ASSERT_FALSE(first.next_page_token().empty());
    // The last of these is a real token with its first character cut off. Each must be refused,
    // not quietly treated as a request for the first page.
    for (const std::string &token :
         {std::string("%%%"), std::string("bm90IGEgdG9rZW4"), first.next_page_token().substr(1)}) {
        request.set_page_token(token);
        EXPECT_EQ(failureOf(api->listGateways(request)).code(), 3) << token;
    }
    // A token only continues the query it was made for.
    request.set_page_token(first.next_page_token());
    // The token is valid, but the text differs from the query that produced it.
    request.set_text("eth0");
    EXPECT_EQ(failureOf(api->listGateways(request)).code(), 3);

    cv1::ListAuditRequest audit;
    // A gateway token is no use for another list either.
    audit.set_page_token(first.next_page_token());
    EXPECT_EQ(failureOf(api->listAudit(audit)).code(), 3);
    cv1::ListGatewaysRequest negative;
    // A negative size is an error, unlike 0, which selects the default.
    negative.set_page_size(-1);
    EXPECT_EQ(failureOf(api->listGateways(negative)).code(), 3);

    const cv1::Tenant tenant = resultOf(api->getTenant(devserver::scenario::kBig));
    EXPECT_EQ(tenant.id(), devserver::scenario::kBig);
    EXPECT_GT(tenant.gateway_count(), 1000);
}

TEST_F(ConsoleService, AuditIsNewestFirstPagedAndFiltered)
{
    auto api = signedIn("owner");
    struct Filter
    {
        std::string user, type, id;
    };
    const Filter filters[] = {{"", "", ""},
                              {"", "tenant", ""},
                              {"", "gateway", ""},
                              {"grace", "", ""},
                              {"", "tenant", devserver::scenario::kBig},
                              {"", "", devserver::scenario::kBig},
                              {"ada", "relay", ""}};
    // Read straight from the registry in this process, as a count that does not depend on paging.
    const size_t everything = server->registry().auditSize();
    for (const Filter &f : filters) {
        SCOPED_TRACE(f.user + "|" + f.type + "|" + f.id);
        cv1::ListAuditRequest request;
        // One entry per page for the id filters makes every step between two entries a page change
        // as well.
        request.set_page_size(f.id.empty() ? 100 : 1);
        request.set_user(f.user);
        request.set_object_type(f.type);
        request.set_object_id(f.id);
        std::vector<int64_t> seqs;
        for (int page = 0; page < 1000; ++page) {
            const auto response = resultOf(api->listAudit(request));
            for (const auto &entry : response.entries()) {
                seqs.push_back(entry.seq());
                EXPECT_TRUE(f.user.empty() || entry.user() == f.user);
                EXPECT_TRUE(f.type.empty() || entry.object_type() == f.type);
                EXPECT_TRUE(f.id.empty() || entry.object_id() == f.id);
                // An entry may lack the document before or the one after the change, but not both.
                EXPECT_FALSE(entry.after_json().empty() && entry.before_json().empty());
            }
            if (response.next_page_token().empty())
                break;
            request.set_page_token(response.next_page_token());
        }
        EXPECT_FALSE(seqs.empty());
        // Sorted from back to front means descending from the front: 9, 7, 4 passes and 4, 7, 9
        // does not.
        EXPECT_TRUE(std::is_sorted(seqs.rbegin(), seqs.rend()));
        // The order check lets equal neighbours pass; the set drops duplicates, so equal sizes
        // prove that no entry came twice.
        EXPECT_EQ(std::set<int64_t>(seqs.begin(), seqs.end()).size(), seqs.size());
        if (f.user.empty() && f.type.empty() && f.id.empty()) {
            EXPECT_EQ(seqs.size(), everything);
        }
    }
}

TEST_F(ConsoleService, RegistryHasEveryTenantStatusAndMixedLiveStates)
{
    auto api = signedIn("viewer");
    const auto response = resultOf(api->listTenants());
    EXPECT_EQ(response.tenants_size(), 40);
    std::set<std::string> statuses;
    int withoutLive = 0, stale = 0, off = 0, relayDown = 0;
    for (const auto &t : response.tenants()) {
        statuses.insert(t.status());
        // The conditions add 0 or 1. For a tenant without live data, live() returns the default
        // message, so it does not count as stale or off.
        withoutLive += !t.has_live();
        stale += t.live().stale();
        off += t.live().off();
        relayDown += t.live().relay() == cv1::RELAY_LIVE_STATE_DOWN;
    }
    // Comparing whole sets demands each of the six statuses and also rejects an unexpected
    // seventh.
    EXPECT_EQ(statuses, (std::set<std::string>{"enforcing", "shadow", "onboarding", "suspended",
                                               "prospect", "terminated"}));
    EXPECT_GT(withoutLive, 0);
    EXPECT_GT(stale, 0);
    EXPECT_GT(off, 0);
    EXPECT_GT(relayDown, 0);

    const auto relays = resultOf(api->listRelays());
    EXPECT_TRUE(std::any_of(relays.relays().begin(), relays.relays().end(),
                            [](const cv1::Relay &r) { return r.hub(); }));
    const auto own = resultOf(api->listRelays(devserver::scenario::kBig));
    EXPECT_GT(own.relays_size(), 1);
    for (const auto &r : own.relays())
        EXPECT_EQ(r.tenant(), devserver::scenario::kBig);
}

TEST(DevServerData, SameSeedGivesTheSameRegistry)
{
    using google::protobuf::util::MessageDifferencer;
    // A fixed time keeps the clock out of the comparison, so only the seed can make the results
    // differ.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
    const auto same = [](const auto &left, const auto &right) {
        if (left.size() != right.size())
            return false;
        // Compares position by position, so the same records in another order count as different.
        for (size_t i = 0; i < left.size(); ++i) {
            if (!MessageDifferencer::Equals(left[i], right[i]))
                return false;
        }
        return true;
    };
    const auto a = devserver::generateRegistry({3, 30, 900, at});
    const auto b = devserver::generateRegistry({3, 30, 900, at});
    // Same sizes and time as above, only another seed; the gateways must then differ.
    const auto c = devserver::generateRegistry({4, 30, 900, at});
    EXPECT_TRUE(same(a.data.tenants, b.data.tenants));
    EXPECT_TRUE(same(a.data.relays, b.data.relays));
    EXPECT_TRUE(same(a.data.gateways, b.data.gateways));
    EXPECT_TRUE(same(a.data.audit, b.data.audit)); // the JSON documents too, byte for byte
    EXPECT_EQ(a.pinnedTenants, b.pinnedTenants);
    EXPECT_FALSE(same(a.data.gateways, c.data.gateways));
    EXPECT_EQ(a.data.gateways.size(), 900u);
    EXPECT_EQ(a.data.tenants.size(), 30u);
}

} // namespace

// The tenant's reporting figure follows live gateway changes by difference; it must stay what
// a count over its gateways gives, whatever the order of connects, drops, stops and staleness.
TEST(DevServerData, LiveGatewayChangesKeepTheTenantsReportingCountExact)
{
    auto generated = devserver::generateRegistry({5, 30, 900});
    devserver::Registry registry;
    // Only the data is moved out; the list of pinned tenants stays in generated and is read below.
    registry.load(std::move(generated.data));
    std::string tenantId;
    for (const std::string &id : registry.tenantIds()) {
        const bool pinned = std::count(generated.pinnedTenants.begin(),
                                       generated.pinnedTenants.end(), id) > 0;
        // Four gateways or more leave several for the live changes besides the one that gets
        // stopped.
        if (!pinned && registry.gatewayIdsOf(id).size() >= 4) {
            tenantId = id;
            break;
        }
    }
    ASSERT_FALSE(tenantId.empty());
    const std::vector<std::string> gateways = registry.gatewayIdsOf(tenantId);
    // Counts anew from the single gateways: one reports when it is connected and neither stopped,
    // off nor stale.
    const auto counted = [&] {
        int reporting = 0;
        for (const std::string &id : gateways) {
            cv1::Gateway g;
            EXPECT_TRUE(registry.getGateway(id, &g).ok());
            reporting += !g.stopped() && g.live().connected() && !g.live().off() &&
                         !g.live().stale();
        }
        return reporting;
    };
    const auto held = [&] {
        cv1::Tenant t;
        EXPECT_TRUE(registry.getTenant(tenantId, &t).ok());
        return t.live().receivers_reporting();
    };
    // Both figures must agree before the first change, or the differences would start from a wrong
    // base.
    ASSERT_EQ(held(), counted());

    // A stopped gateway never reports, whatever its live state says.
    ASSERT_TRUE(registry.editGateway(gateways[0], "ada",
                                     [](cv1::Gateway &g) { g.set_stopped(true); }));
    // The periods 3, 7 and 11 share no factor, so the flags change in varied combinations: step 0
    // is disconnected, stale and off, step 1 reports, step 22 is connected but off. With four
    // gateways, steps 1, 5 and 9 hit the same one: it reports, then stays as it is, then drops, so
    // a repeated state must not be counted twice.
    for (int step = 0; step < 200; ++step) {
        const std::string &id = gateways[size_t(step) % gateways.size()];
        ASSERT_TRUE(registry.updateGatewayLive(id, [step](cv1::GatewayLive &live) {
            live.set_connected(step % 3 != 0);
            live.set_stale(step % 7 == 0);
            live.set_off(step % 11 == 0);
        }));
        // Compared after every step, so a failure names the change that broke the count, and two
        // errors cannot cancel out unseen.
        ASSERT_EQ(held(), counted()) << "after step " << step;
    }
}
