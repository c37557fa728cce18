#include "app/api/grpc_api.h"
#include "app/state/history_store.h"
#include "app/state/workspace.h"
#include "app/ui/tenants/history_tab.h"
#include "devserver/devserver.h"
#include "devserver/registry.h"
#include "tests/devserver/devserver_fixture.h"
#include "tests/state/builders.h"
#include "tests/support/wait.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/table.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace std::chrono_literals;

namespace {

// A tenant's History tab on a real TLS connection to quarrow-devserver, whose clock the test
// sets, so that audit entries can share a time.
class HistoryWholeWay : public DevServerFixture
{
protected:
    HistoryWholeWay()
    {
        devserver::DevServerOptions options = quietOptions();
        options.identityPort = -1;
        options.data.seed = 11;
        options.data.tenants = 40;
        options.data.gateways = 1200;
        options.clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(clockSeconds));
        };
        clockSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       3600;
        startServer(options);
        workspace = std::make_unique<Workspace>(signedIn("owner"), [] {});
    }
    ~HistoryWholeWay() override
    {
        tab.reset();
        if (workspace)
            awaitTask(workspace->dispose());
        workspace.reset();
        server.reset(); // while clockSeconds, which its clock reads, is still there
    }

    // The tenant's history as the server holds it, newest first: its own entries, and those of
    // relays and gateways that are its own or whose record names it.
    std::vector<qint64> serverHistory(const std::string &tenant) const
    {
        const devserver::Registry &registry = server->registry();
        const auto relays = registry.relayIdsOf(tenant);
        const auto gateways = registry.gatewayIdsOf(tenant);
        const std::set<std::string> relayIds(relays.begin(), relays.end());
        const std::set<std::string> gatewayIds(gateways.begin(), gateways.end());
        const QRegularExpression names(
            QStringLiteral("\"tenant\"\\s*:\\s*\"%1\"")
                .arg(QRegularExpression::escape(QString::fromStdString(tenant))),
            QRegularExpression::CaseInsensitiveOption);
        std::vector<qint64> seqs;
        std::string token;
        do {
            cv1::ListAuditResponse page;
            EXPECT_TRUE(registry.listAudit({1000, token, {}, {}, {}}, &page).ok());
            for (const cv1::AuditEntry &e : page.entries()) {
                const bool named =
                    names.match(QString::fromStdString(e.before_json())).hasMatch() ||
                    names.match(QString::fromStdString(e.after_json())).hasMatch();
                const bool mine =
                    (e.object_type() == "tenant" && e.object_id() == tenant) ||
                    (e.object_type() == "relay" && (relayIds.count(e.object_id()) || named)) ||
                    (e.object_type() == "gateway" && (gatewayIds.count(e.object_id()) || named));
                if (mine)
                    seqs.push_back(e.seq());
            }
            token = page.next_page_token();
        } while (!token.empty());
        return seqs;
    }

    std::vector<qint64> shown() const
    {
        std::vector<qint64> seqs;
        for (int i = 0; i < tab->table()->rowCount(); ++i)
            seqs.push_back(tab->table()->keyAt(i).toLongLong());
        return seqs;
    }

    std::atomic<qint64> clockSeconds{0};
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<HistoryTab> tab;
};

// The tab pages through three audit streams (the tenant's own entries, and relay and gateway
// entries filtered on the client). Each page must extend the list at its bottom only: every
// list shown is the newest part of the server's order, nothing skipped.
TEST_F(HistoryWholeWay, LoadMoreOnlyExtendsTheServersOrderAtTheBottom)
{
    devserver::Registry &registry = server->registry();
    std::string tenant;
    for (const std::string &id : registry.tenantIds()) {
        if (registry.relayIdsOf(id).size() >= 2 && registry.gatewayIdsOf(id).size() >= 3) {
            tenant = id;
            break;
        }
    }
    ASSERT_FALSE(tenant.empty());
    const auto relays = registry.relayIdsOf(tenant);
    const auto gateways = registry.gatewayIdsOf(tenant);
    std::vector<std::string> otherRelays;
    std::vector<std::string> otherGateways;
    for (const std::string &id : registry.tenantIds()) {
        if (id == tenant)
            continue;
        for (const std::string &r : registry.relayIdsOf(id))
            otherRelays.push_back(r);
        for (const std::string &g : registry.gatewayIdsOf(id))
            otherGateways.push_back(g);
    }

    // 900 edits, six at a time sharing one second: the tenant's own and its objects' among
    // many of other tenants' relays and gateways, so its entries spread over many pages.
    for (int i = 0; i < 900; ++i) {
        if (i % 6 == 0)
            ++clockSeconds;
        const std::string user = "ed" + std::to_string(i);
        auto rename = [&](auto &object) { object.set_name("n" + std::to_string(i)); };
        auto note = [&](auto &object) { (*object.mutable_settings())["note"] = std::to_string(i); };
        switch (i % 20) {
        case 0:
            ASSERT_TRUE(registry.editTenant(tenant, user, rename));
            break;
        case 7:
            ASSERT_TRUE(registry.editRelay(relays[size_t(i) % relays.size()], user, note));
            break;
        case 13:
        case 17:
            ASSERT_TRUE(registry.editGateway(gateways[size_t(i) % gateways.size()], user, note));
            break;
        default:
            if (i % 2)
                ASSERT_TRUE(
                    registry.editRelay(otherRelays[size_t(i) % otherRelays.size()], user, note));
            else
                ASSERT_TRUE(registry.editGateway(otherGateways[size_t(i) % otherGateways.size()],
                                                 user, note));
        }
    }
    const std::vector<qint64> expected = serverHistory(tenant);
    ASSERT_GT(expected.size(), 150u);

    cv1::Tenant record;
    ASSERT_TRUE(registry.getTenant(tenant, &record).ok());
    tab = std::make_unique<HistoryTab>(*workspace, record);
    tab->resize(1100, 700);
    tab->show();
    ASSERT_TRUE(waitUntil([&] { return tab->store() && tab->store()->loaded(); }));
    auto *more = tab->findChild<WendrelButton *>(QStringLiteral("history-more"));
    ASSERT_TRUE(more);
    int presses = 0;
    while (true) {
        const std::vector<qint64> now = shown();
        ASSERT_FALSE(now.empty());
        ASSERT_LE(now.size(), expected.size());
        ASSERT_TRUE(std::equal(now.begin(), now.end(), expected.begin()))
            << "after " << presses << " presses: a gap below entry " << [&] {
                   const auto diff = std::mismatch(now.begin(), now.end(), expected.begin());
                   return diff.first == now.begin() ? qint64(0) : *(diff.first - 1);
               }();
        if (!more->isVisible())
            break;
        ASSERT_LT(presses, 60);
        QTest::mouseClick(more, Qt::LeftButton);
        ++presses;
        ASSERT_TRUE(waitUntil([&] { return !tab->store()->loading(); }));
    }
    EXPECT_EQ(shown(), expected);
    EXPECT_GT(presses, 1);
}

} // namespace
