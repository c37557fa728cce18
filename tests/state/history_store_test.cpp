/*
 * Checks how HistoryStore merges a tenant's audit entries from separately paged tenant, relay and
 * gateway streams into one newest-first list. The fake API leaves every call pending, so a test
 * first starts a reload or loadMore, then has AuditServer answer, and only then waits for the
 * task. AuditServer pages through in-memory logs and counts what it answers, which lets tests
 * check both the entries shown and the requests spent. Some tests settle calls by hand instead, to
 * fail a step or to dispose of the store halfway through a load.
 */
#include "app/state/history_store.h"

#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <map>
#include <random>

namespace {

// Leaves before_json unset, and the default after JSON names no tenant, so such an entry can
// belong to a tenant only through its object id.
cv1::AuditEntry entry(qint64 seq, const std::string &type, const std::string &id,
                      const std::string &after = "{}")
{
    cv1::AuditEntry e;
    e.set_seq(seq);
    e.set_object_type(type);
    e.set_object_id(id);
    e.set_after_json(after);
    return e;
}

// A small console: the tenant's relays, its gateway ids and the audit log per object type,
// newest first. Tokens are offsets.
struct AuditServer
{
    // Returned whatever tenant a request names, as are the gateway ids, so a test lists here just
    // what its tenant owns.
    std::vector<cv1::Relay> relays;
    std::vector<std::string> gatewayIds;
    std::map<std::string, std::vector<cv1::AuditEntry>> log;
    int auditRequests = 0;
    int gatewayRequests = 0;

    // Answers pending calls, in the order they were made, until none is left.
    void serve(FakeTenantApi &api)
    {
        // An answer can make the store ask for something this pass has already gone by, such as
        // the relays again for a queued reload. Passes therefore repeat until one finds nothing
        // unsettled.
        for (bool answered = true; answered;) {
            answered = false;
            for (auto &call : api.listRelaysCalls) {
                if (!call->settled()) {
                    cv1::ListRelaysResponse r;
                    for (const auto &relay : relays)
                        *r.add_relays() = relay;
                    call->resolve(r);
                    answered = true;
                }
            }
            for (auto &call : api.listGatewaysCalls) {
                if (!call->settled()) {
                    ++gatewayRequests;
                    call->resolve(gatewaysFor(call->arg()));
                    answered = true;
                }
            }
            for (auto &call : api.listAuditCalls) {
                if (!call->settled()) {
                    ++auditRequests;
                    call->resolve(auditFor(call->arg()));
                    answered = true;
                }
            }
        }
    }

    cv1::ListGatewaysResponse gatewaysFor(const cv1::ListGatewaysRequest &request) const
    {
        cv1::ListGatewaysResponse r;
        const std::size_t from =
            request.page_token().empty() ? 0 : std::stoul(request.page_token());
        // The request must carry a page size: with 0 the page would be empty and its next token
        // would equal the current one, so paging would never advance.
        const std::size_t to = std::min(gatewayIds.size(), from + request.page_size());
        for (std::size_t i = from; i < to; ++i)
            r.add_gateways()->set_id(gatewayIds[i]);
        if (to < gatewayIds.size())
            r.set_next_page_token(std::to_string(to));
        return r;
    }

    cv1::ListAuditResponse auditFor(const cv1::ListAuditRequest &request) const
    {
        std::vector<cv1::AuditEntry> matching;
        // The log's key alone picks the stream; an entry's own object type is not compared. A test
        // can thus put a relay entry into the gateway log.
        if (auto it = log.find(request.object_type()); it != log.end()) {
            for (const auto &e : it->second) {
                // Filtering comes before paging, so offsets count matching entries, not positions
                // in the whole log.
                if (request.object_id().empty() || e.object_id() == request.object_id())
                    matching.push_back(e);
            }
        }
        cv1::ListAuditResponse r;
        const std::size_t from =
            request.page_token().empty() ? 0 : std::stoul(request.page_token());
        const std::size_t to = std::min(matching.size(), from + request.page_size());
        for (std::size_t i = from; i < to; ++i)
            *r.add_entries() = matching[i];
        // A token is given only when something is left. 100 matches at page size 100 end without
        // one, while 101 give "100" and a second page with one entry.
        if (to < matching.size())
            r.set_next_page_token(std::to_string(to));
        return r;
    }
};

std::vector<qint64> seqs(const QList<cv1::AuditEntry> &entries)
{
    std::vector<qint64> out;
    for (const auto &e : entries)
        out.push_back(e.seq());
    return out;
}

// Runs one reload to its end. Serving has to come before waiting, since nothing else answers the
// calls the task is suspended on.
void reloadServed(FakeTenantApi &api, HistoryStore &store, AuditServer &server)
{
    auto task = store.reload();
    server.serve(api);
    QCoro::waitFor(task);
}

} // namespace

TEST(HistoryStore, ReloadCombinesTheThreeStreamsNewestFirst)
{
    FakeTenantApi api;
    AuditServer server;
    server.relays = {relayMsg("r1", "t.1")};
    server.gatewayIds = {"g1"};
    server.log["tenant"] = {entry(9, "tenant", "t.1"), entry(8, "tenant", "other"),
                            entry(2, "tenant", "t.1")};
    server.log["relay"] = {entry(7, "relay", "r1"), entry(6, "relay", "r-other"),
                           // deleted since: not in the relay ids, but its JSON names the tenant
                           entry(5, "relay", "r-gone", R"({"id":"r-gone","tenant":"t.1"})"),
                           entry(4, "relay", "r-x", R"({"tenant":"t-1"})")};
    server.log["gateway"] = {entry(3, "gateway", "g1"), entry(1, "gateway", "g-other")};

    HistoryStore store(api, "t.1");
    int notified = 0;
    QObject::connect(&store, &HistoryStore::changed, &store, [&] { ++notified; });
    auto task = store.reload();
    EXPECT_TRUE(store.loading());
    ASSERT_EQ(api.listRelaysCalls.size(), 1u);
    EXPECT_EQ(api.listRelaysCalls[0]->arg(), "t.1");
    server.serve(api);
    QCoro::waitFor(task);

    // 9 and 2 match the tenant id, 7 and 3 a collected relay or gateway id, and 5 only the tenant
    // in its JSON. 8 is filtered out by the server; 6, 4 and 1 reach the store and are dropped
    // there.
    EXPECT_EQ(seqs(store.entries()), (std::vector<qint64>{9, 7, 5, 3, 2}));
    EXPECT_TRUE(store.loaded());
    EXPECT_FALSE(store.loading());
    EXPECT_FALSE(store.hasMore());
    // One notification for the start of the load and one for its result; the steps between them
    // are silent.
    EXPECT_EQ(notified, 2);
    const cv1::ListGatewaysRequest &ids = api.listGatewaysCalls[0]->arg();
    EXPECT_EQ(ids.page_size(), 500);
    EXPECT_EQ(ids.tenant_id(), "t.1");
    const cv1::ListAuditRequest &own = api.listAuditCalls[0]->arg();
    EXPECT_EQ(own.object_type(), "tenant");
    EXPECT_EQ(own.object_id(), "t.1");
    EXPECT_EQ(own.page_size(), 100);
    // Unlike the tenant stream, this one is requested without an object id, so the store has to
    // pick out the tenant's entries itself.
    EXPECT_EQ(api.listAuditCalls[1]->arg().object_type(), "relay");
    EXPECT_EQ(api.listAuditCalls[1]->arg().object_id(), "");

    struct Concern
    {
        ObjectType type;
        const char *id;
        bool expected;
    };
    // concerns() goes by the collected ids of the given type. "r-gone" is therefore refused
    // although its entry is listed, and "r1" is no match as a gateway.
    for (Concern c :
         {Concern{ObjectType::tenant, "t.1", true}, Concern{ObjectType::tenant, "t-1", false},
          Concern{ObjectType::relay, "r1", true}, Concern{ObjectType::relay, "r-gone", false},
          Concern{ObjectType::gateway, "g1", true}, Concern{ObjectType::gateway, "r1", false}})
        EXPECT_EQ(store.concerns(c.type, c.id), c.expected)
            << objectTypeName(c.type).toStdString() << " " << c.id;
}

TEST(HistoryStore, TenantMatchInJsonIsCaseInsensitiveSpaceTolerantAndLiteral)
{
    FakeTenantApi api;
    HistoryStore store(api, "t.1");
    struct Case
    {
        const char *json;
        bool expected;
    };
    const Case cases[] = {
        {R"({"tenant":"t.1"})", true},      {R"({"tenant" :  "t.1"})", true},
        {"{\"Tenant\"\n:\t\"T.1\"}", true}, {R"({"tenant":"tx1"})", false}, // the dot is literal
        {R"({"tenant":"t.10"})", false},                                    // the whole value
        {R"({"tenantId":"t.1"})", false}, // the member's name exactly
        {R"({"owner":"t.1"})", false},
    };
    for (const Case &c : cases) {
        cv1::AuditEntry after = entry(1, "relay", "r", c.json);
        EXPECT_EQ(store.namesTenant(after), c.expected) << c.json;
        // The after JSON names nothing here, so a match can come only from the before JSON: either
        // side is enough.
        cv1::AuditEntry before = entry(1, "relay", "r", "{}");
        before.set_before_json(c.json);
        EXPECT_EQ(store.namesTenant(before), c.expected) << c.json;
    }
}

TEST(HistoryStore, AFilteredStreamScansAtMostFivePagesAndKeepsItsToken)
{
    FakeTenantApi api;
    AuditServer server;
    server.gatewayIds = {"g1"};
    for (int i = 0; i < 700; ++i) // 7 pages of other tenants' gateways, then one match
        server.log["gateway"].push_back(entry(1000 - i, "gateway", "g-other"));
    server.log["gateway"].push_back(entry(5, "gateway", "g1"));

    HistoryStore store(api, "t1");
    reloadServed(api, store, server);
    // The five pages cover offsets 0 to 499, all foreign entries. An empty list together with
    // hasMore() is thus a valid state and does not mean that there is no history.
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(store.hasMore());
    EXPECT_EQ(server.auditRequests, 1 + 1 + 5); // tenant, relay, five gateway pages

    auto more = store.loadMore();
    server.serve(api);
    QCoro::waitFor(more);
    EXPECT_EQ(seqs(store.entries()), std::vector<qint64>{5});
    EXPECT_FALSE(store.hasMore());
    // The scan went on from offset 500 instead of starting over; the entry with seq 5 is the
    // 701st, alone on the page at offset 700.
    EXPECT_EQ(api.listAuditCalls.back()->arg().page_token(), "700");
}

// The streams are read at their own pace: an entry is shown only when every stream with pages
// left has been read down to it, so "load more" only ever adds older entries at the bottom.
TEST(HistoryStore, ShowsOnlyWhatEveryStreamHasReachedAndNeverListsAnEntryTwice)
{
    FakeTenantApi api;
    AuditServer server;
    server.relays = {relayMsg("r1", "t1")};
    for (int i = 0; i < 150; ++i)
        server.log["tenant"].push_back(entry(1000 - i, "tenant", "t1"));
    // The same entry (seq 200) on both the relay stream and, by JSON, the gateway stream.
    for (int i = 0; i < 100; ++i)
        server.log["relay"].push_back(entry(600 - i, "relay", "r1"));
    server.log["relay"].push_back(entry(200, "relay", "r1", R"({"tenant":"t1"})"));
    for (int i = 0; i < 100; ++i)
        server.log["gateway"].push_back(entry(400 - i, "gateway", "g-x", R"({"tenant":"t1"})"));
    server.log["gateway"].push_back(entry(200, "relay", "r1", R"({"tenant":"t1"})"));

    HistoryStore store(api, "t1");
    reloadServed(api, store, server);
    // The tenant stream has only been read down to 901; relay and gateway entries wait.
    EXPECT_EQ(store.entries().size(), 100);
    EXPECT_EQ(store.entries().constLast().seq(), 901);
    // The first pages of relay (600 to 501) and gateway (400 to 301) are already fetched but lie
    // below 901, hence 100 + 100.
    EXPECT_EQ(store.heldBack(), 200);
    EXPECT_TRUE(store.hasMore());

    // Only the stream that holds the others back is read.
    auto before = api.listAuditCalls.size();
    auto more = store.loadMore();
    server.serve(api);
    QCoro::waitFor(more);
    ASSERT_EQ(api.listAuditCalls.size(), before + 1);
    EXPECT_EQ(api.listAuditCalls[before]->arg().object_type(), "tenant");
    EXPECT_EQ(api.listAuditCalls[before]->arg().page_token(), "100");
    // The tenant stream is now used up and no longer sets a limit. Its 150 entries and the 100
    // relay entries down to 501 show, while the gateway's 400 to 301 still wait.
    EXPECT_EQ(store.entries().size(), 250); // down to the relay stream's 501
    EXPECT_EQ(store.entries().constLast().seq(), 501);

    // The cap on presses makes a store that never runs out fail the check below instead of looping
    // forever.
    for (int press = 0; press < 5 && store.hasMore(); ++press) {
        more = store.loadMore();
        server.serve(api);
        QCoro::waitFor(more);
    }
    EXPECT_FALSE(store.hasMore());
    EXPECT_EQ(store.heldBack(), 0);
    // 150 tenant, 100 relay and 100 gateway entries, plus seq 200 counted once although two
    // streams deliver it.
    EXPECT_EQ(store.entries().size(), 351);
    const std::vector<qint64> all = seqs(store.entries());
    // Ascending when read backwards means newest first. Equal neighbours would pass this check, so
    // the count of seq 200 is checked separately.
    EXPECT_TRUE(std::is_sorted(all.rbegin(), all.rend()));
    EXPECT_EQ(std::count(all.begin(), all.end(), 200), 1);

    before = api.listAuditCalls.size();
    QCoro::waitFor(store.loadMore()); // nothing left: no call
    EXPECT_EQ(api.listAuditCalls.size(), before);
}

// Random logs of the three kinds, paged through: after every step the list shown is the
// newest part of the tenant's whole history, in the server's order, with nothing missing.
TEST(HistoryStore, EveryStepShowsAnUnbrokenNewestPartOfTheHistory)
{
    // The fixed seed gives the same logs on every run, so a failing trial number can be
    // reproduced.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 40; ++trial) {
        FakeTenantApi api;
        AuditServer server;
        server.relays = {relayMsg("r1", "t1"), relayMsg("r2", "t1")};
        server.gatewayIds = {"g1", "g2", "g3"};
        std::vector<qint64> expected; // the tenant's history, newest first
        const int size = 200 + int(rng() % 900);
        for (int seq = size; seq >= 1; --seq) {
            // About 20% of the entries go to the tenant log, 30% to relay and 50% to gateway, with
            // a different share of own entries in each, so the streams reach a given seq after
            // different numbers of pages.
            const unsigned pick = rng() % 10;
            if (pick < 2) {
                const bool mine = rng() % 3 == 0;
                server.log["tenant"].push_back(entry(seq, "tenant", mine ? "t1" : "t9"));
                if (mine)
                    expected.push_back(seq);
            } else if (pick < 5) {
                const bool mine = rng() % 4 == 0;
                server.log["relay"].push_back(entry(seq, "relay", mine ? "r2" : "r9"));
                if (mine)
                    expected.push_back(seq);
            } else {
                const bool mine = rng() % 5 == 0;
                server.log["gateway"].push_back(entry(seq, "gateway", mine ? "g3" : "g9"));
                if (mine)
                    expected.push_back(seq);
            }
        }
        HistoryStore store(api, "t1");
        reloadServed(api, store, server);
        for (int step = 0;; ++step) {
            const std::vector<qint64> shown = seqs(store.entries());
            // Must precede the comparison: std::equal takes its length from the shown list and
            // would read past the end of a shorter expected one.
            ASSERT_LE(shown.size(), expected.size());
            ASSERT_TRUE(std::equal(shown.begin(), shown.end(), expected.begin()))
                << "trial " << trial << " step " << step;
            if (!store.hasMore())
                break;
            ASSERT_LT(step, 100);
            const auto more = api.listAuditCalls.size();
            auto task = store.loadMore();
            server.serve(api);
            QCoro::waitFor(task);
            // A step may add no visible entry when its pages hold only foreign ones, but while
            // hasMore() is true it must at least read another page.
            ASSERT_GT(api.listAuditCalls.size(), more);
        }
        // The prefix check in the loop would accept even an empty list; this one proves that
        // paging ends with the full history.
        EXPECT_EQ(seqs(store.entries()), expected) << "trial " << trial;
    }
}

TEST(HistoryStore, ReloadsAskedDuringALoadRunOnceAfterIt)
{
    FakeTenantApi api;
    AuditServer server;
    HistoryStore store(api, "t1");
    auto first = store.reload();
    QCoro::waitFor(store.reload()); // deferred, returns at once
    QCoro::waitFor(store.reload());
    QCoro::waitFor(store.loadMore()); // ignored while loading
    server.serve(api);
    QCoro::waitFor(first);
    // The first reload and a single follow-up standing for both deferred ones.
    EXPECT_EQ(api.listRelaysCalls.size(), 2u);
    EXPECT_FALSE(store.loading());

    // Also after a loadMore.
    server.log["tenant"].assign(150, entry(1, "tenant", "t1"));
    for (int i = 0; i < 150; ++i)
        server.log["tenant"][i].set_seq(500 - i);
    reloadServed(api, store, server);
    auto more = store.loadMore();
    QCoro::waitFor(store.reload());
    server.serve(api);
    QCoro::waitFor(more);
    // Two calls from above, one from the served reload and one from the reload deferred behind
    // loadMore.
    EXPECT_EQ(api.listRelaysCalls.size(), 4u);
    EXPECT_EQ(store.entries().size(), 100); // the reload starts from the first pages again
}

TEST(HistoryStore, AFailedStepKeepsWhatWasShown)
{
    FakeTenantApi api;
    AuditServer server;
    server.log["tenant"] = {entry(3, "tenant", "t1")};
    server.relays = {relayMsg("r1", "t1")};
    HistoryStore store(api, "t1");
    reloadServed(api, store, server);

    auto failing = store.reload();
    server.relays.clear();
    // The store asks for gateways only once the relays are answered; before that, back() would be
    // the settled call of the earlier reload.
    api.listRelaysCalls.back()->resolve({});
    api.listGatewaysCalls.back()->fail(kUnavailable);
    QCoro::waitFor(failing);
    EXPECT_EQ(store.error(), kUnavailable);
    EXPECT_EQ(seqs(store.entries()), std::vector<qint64>{3});
    // The empty relay list had already arrived, but a reload that fails later on does not adopt
    // it.
    EXPECT_TRUE(store.concerns(ObjectType::relay, "r1")); // ids stay as well
    EXPECT_FALSE(store.loading());

    auto again = store.reload();
    EXPECT_EQ(store.error(), std::nullopt);
    server.serve(api);
    QCoro::waitFor(again);
    EXPECT_FALSE(store.concerns(ObjectType::relay, "r1"));
}

TEST(HistoryStore, OnlyTheFirstTenThousandGatewayIdsAreCollected)
{
    FakeTenantApi api;
    AuditServer server;
    for (int i = 0; i < 10'200; ++i)
        server.gatewayIds.push_back("g" + std::to_string(i));
    HistoryStore store(api, "t1");
    reloadServed(api, store, server);
    // 20 pages of 500 ids reach the 10,000 limit, so the 21st page with the last 200 is never
    // requested.
    EXPECT_EQ(server.gatewayRequests, 20);
    EXPECT_TRUE(store.concerns(ObjectType::gateway, "g9999"));
    EXPECT_FALSE(store.concerns(ObjectType::gateway, "g10000"));
}

TEST(HistoryStore, DisposalStopsTheLoadAndSilencesTheStore)
{
    FakeTenantApi api;
    auto store = std::make_unique<HistoryStore>(api, "t1");
    int notified = 0;
    QObject::connect(store.get(), &HistoryStore::changed, store.get(), [&] { ++notified; });
    auto task = store->reload();
    store->dispose();
    store->dispose();
    // Without the disposal, this answer would lead to the gateway request checked for below.
    api.listRelaysCalls[0]->resolve({});
    QCoro::waitFor(task);
    EXPECT_EQ(notified, 1);                     // only the start of the load
    EXPECT_TRUE(api.listGatewaysCalls.empty()); // nothing more asked
    EXPECT_FALSE(store->loaded());

    auto other = std::make_unique<HistoryStore>(api, "t2");
    auto pending = other->reload();
    // Destroys the store while its reload is suspended; the late answer must still let the task
    // finish, without any further call.
    other.reset();
    api.listRelaysCalls[1]->resolve({});
    QCoro::waitFor(pending);
    EXPECT_EQ(api.pendingCount(), 0);
}
