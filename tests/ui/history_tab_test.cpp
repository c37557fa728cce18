#include "app/state/history_store.h"
#include "app/state/workspace.h"
#include "app/ui/tenants/history_tab.h"
#include "app/ui/widgets/widgets.h"
#include "tests/state/builders.h"
#include "tests/state/fake_tenant_api.h"
#include "tests/support/snapshot.h"
#include "tests/support/wait.h"
#include "tests/ui/table_helpers.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/table.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

cv1::AuditEntry audit(qint64 seq, const std::string &action, const std::string &before,
                      const std::string &after, const std::string &type = "tenant",
                      const std::string &id = "t1")
{
    cv1::AuditEntry e;
    e.set_seq(seq);
    e.set_user("ada");
    e.set_action(action);
    e.set_object_type(type);
    e.set_object_id(id);
    e.set_before_json(before);
    e.set_after_json(after);
    e.mutable_time()->set_seconds(1'700'000'000 + seq);
    return e;
}

// A started workspace over the fake console whose audit log holds `log` for the tenant.
struct HistoryFixture
{
    HistoryFixture()
    {
        auto fake = std::make_unique<FakeTenantApi>();
        api = fake.get();
        ws = std::make_unique<Workspace>(
            std::move(fake), [] {}, 1ms, WatchTimings{{1ms}, 30s, {}});
        ws->start();
    }
    ~HistoryFixture()
    {
        tab.reset();
        QCoro::waitFor(ws->dispose());
    }

    HistoryTab *open(const std::string &tenantId = "t1")
    {
        tab = std::make_unique<HistoryTab>(*ws, tenantMsg(tenantId));
        tab->resize(1100, 600);
        tab->show();
        drainEvents();
        return tab.get();
    }

    // Answers every pending history request from `log`; returns the audit requests answered.
    int serve()
    {
        int answered = 0;
        for (bool any = true; any;) {
            any = false;
            for (auto &c : api->listRelaysCalls)
                if (!c->settled())
                    any = true, c->resolve({});
            for (auto &c : api->listGatewaysCalls)
                if (!c->settled())
                    any = true, c->resolve({});
            for (auto &c : api->listAuditCalls) {
                if (c->settled())
                    continue;
                any = true;
                ++answered;
                cv1::ListAuditResponse r;
                if (c->arg().object_type() == "tenant")
                    for (const auto &e : log)
                        *r.add_entries() = e;
                if (c->arg().object_type() == "gateway" && !nextGatewayToken.empty()) {
                    // Another tenant's entry, older than every entry of the log: tells how
                    // far down the stream has been read.
                    *r.add_entries() = audit(1, "update", "{}", "{}", "gateway", "g-other");
                    r.set_next_page_token(nextGatewayToken);
                }
                c->resolve(r);
            }
        }
        drainEvents();
        return answered;
    }

    FakeTenantApi *api = nullptr;
    std::unique_ptr<Workspace> ws;
    std::unique_ptr<HistoryTab> tab;
    QList<cv1::AuditEntry> log;
    std::string nextGatewayToken;
};

TEST(HistoryTab, OpensTheStoreWhileShownAndClosesItWhenLeft)
{
    HistoryFixture f;
    HistoryTab *tab = f.open();
    ASSERT_TRUE(f.ws->history());
    EXPECT_EQ(f.ws->history(), tab->store());
    EXPECT_EQ(f.ws->history()->tenantId(), "t1");
    EXPECT_EQ(tab->table()->emptyText(), "Loading…"); // the load started after the first frame
    f.serve();
    EXPECT_EQ(tab->table()->emptyText(), "No history yet");

    // Hidden (another tab chosen, its replacement made before this one goes): closed at once.
    tab->hide();
    EXPECT_FALSE(f.ws->history());
    EXPECT_FALSE(tab->store());
    tab->show();
    drainEvents();
    ASSERT_TRUE(f.ws->history());
    EXPECT_GT(f.serve(), 0); // a fresh store, loaded again
    EXPECT_TRUE(tab->store()->loaded());

    f.tab.reset();
    EXPECT_FALSE(f.ws->history());

    // Coming back opens a fresh store and loads it again.
    tab = f.open();
    EXPECT_GT(f.serve(), 0);
    EXPECT_TRUE(tab->store()->loaded());

    // A tab going away while another tenant's history is open leaves that one alone.
    HistoryStore &other = f.ws->openHistory("t2");
    f.tab.reset();
    EXPECT_EQ(f.ws->history(), &other);
}

TEST(HistoryTab, NewestFirstSortsBySequenceAndKeepsTheSelectionThroughReloads)
{
    HistoryFixture f;
    f.log = {audit(12, "update", R"({"a":1})", R"({"a":2})"),
             audit(3, "create", "", R"({"id":"t1"})"),
             audit(10, "delete", R"({"id":"r1","tenant":"t1"})", "", "relay", "R1")};
    HistoryTab *tab = f.open();
    f.serve();
    EXPECT_EQ(shownKeys(tab->table()), QStringList({"12", "10", "3"}));
    QTest::mouseClick(tab->table()->headerCell("time"), Qt::LeftButton);
    EXPECT_EQ(shownKeys(tab->table()), QStringList({"3", "10", "12"}));
    QTest::mouseClick(tab->table()->headerCell("object"), Qt::LeftButton);
    EXPECT_EQ(shownKeys(tab->table()).first(), "10"); // "relay R1" before "tenant t1", any case

    auto *empty = qobject_cast<WendrelEmpty *>(tab->detail());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message(), "Select an entry to see before and after");
    clickRow(tab->table(), "3");
    ASSERT_TRUE(qobject_cast<AuditDetail *>(tab->detail()));
    EXPECT_EQ(tab->findChild<WendrelSelectableText *>("history-before")->text(), "(none)");
    EXPECT_FALSE(tab->findChild<QWidget *>("history-copy-before"));
    clickRow(tab->table(), "10");
    EXPECT_EQ(tab->findChild<WendrelSelectableText *>("history-after")->text(), "(none)");
    EXPECT_EQ(tab->findChild<WendrelLabel *>("history-detail-title")->text(), "delete relay R1");

    // A reload that still holds entry 10 keeps it shown; one without it empties the pane.
    tab->store()->reload();
    f.serve();
    EXPECT_TRUE(tab->findChild<QWidget *>("history-detail-10"));
    f.log.removeAt(2);
    tab->store()->reload();
    f.serve();
    EXPECT_TRUE(qobject_cast<WendrelEmpty *>(tab->detail()));
}

TEST(HistoryTab, ShowsBeforeAndAfterAsReceivedFormatsOnlyOnRequestAndCopiesWhatCame)
{
    HistoryFixture f;
    const std::string before = R"({"name":"A","version":3,"settings":{"x":"1","y":"2"}})";
    const std::string after =
        R"({"name" : "A","version":4, "settings":{"x":"1","y":"3"},"region":"eu"})";
    f.log = {audit(5, "update", before, after), audit(4, "update", "[1,2]", "[1, 3]")};
    HistoryTab *tab = f.open();
    f.serve();
    clickRow(tab->table(), "5");
    auto *changed = tab->findChild<WendrelLabel *>("history-changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->text(), "Changed: region, settings.y, version");
    auto text = [&](const char *name) {
        return tab->findChild<WendrelSelectableText *>(QString::fromLatin1(name))->text();
    };
    // Exactly as received: spaces, member order and all.
    EXPECT_EQ(text("history-before"), QString::fromStdString(before));
    EXPECT_EQ(text("history-after"), QString::fromStdString(after));

    auto *formatted = tab->findChild<WendrelButton *>("history-formatted");
    ASSERT_TRUE(formatted && formatted->isVisible());
    EXPECT_FALSE(formatted->isChecked());
    QTest::mouseClick(formatted, Qt::LeftButton);
    EXPECT_TRUE(formatted->isChecked());
    EXPECT_TRUE(text("history-after")
                    .startsWith("{\n  \"name\": \"A\",\n  \"version\": 4,\n  \"settings\": {\n"))
        << text("history-after").toStdString();
    EXPECT_EQ(changed->text(), "Changed: region, settings.y, version");

    // Copy takes the text as received, formatted view or not.
    QTest::mouseClick(tab->findChild<WendrelButton *>("history-copy-after"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(after));
    EXPECT_EQ(tab->findChild<WendrelButton *>("history-copy-after")->label(), "Copied");
    saveSnapshot(*tab, "history-tab-entry");

    // The choice holds for the next entry chosen, and turns off again.
    clickRow(tab->table(), "4");
    formatted = tab->findChild<WendrelButton *>("history-formatted");
    EXPECT_TRUE(formatted->isChecked());
    EXPECT_EQ(text("history-after"), "[\n  1,\n  3\n]");
    QTest::mouseClick(formatted, Qt::LeftButton);
    EXPECT_EQ(text("history-after"), "[1, 3]");
    QTest::mouseClick(tab->findChild<WendrelButton *>("history-copy-before"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[1,2]");
}

// Minimising the window hides the tab too, but the user has not left it: the store stays open
// with the pages fetched, and restoring the window fetches nothing.
TEST(HistoryTab, MinimiseAndRestoreKeepTheStoreAndItsPages)
{
    HistoryFixture f;
    f.log = {audit(3, "create", "", "{}")};
    f.nextGatewayToken = "more";
    HistoryTab *tab = f.open();
    f.serve();
    HistoryStore *store = tab->store();
    ASSERT_TRUE(store && store->hasMore());
    QTest::mouseClick(tab->findChild<WendrelButton *>("history-more"), Qt::LeftButton);
    f.nextGatewayToken.clear();
    f.serve();
    ASSERT_FALSE(store->hasMore());
    const int requests = int(f.api->listAuditCalls.size());

    tab->showMinimized();
    drainEvents();
    EXPECT_TRUE(tab->isMinimized());
    EXPECT_EQ(f.ws->history(), store);
    EXPECT_EQ(tab->store(), store);
    tab->showNormal();
    drainEvents();
    EXPECT_FALSE(tab->isMinimized());
    EXPECT_EQ(f.serve(), 0);
    EXPECT_EQ(int(f.api->listAuditCalls.size()), requests);
    EXPECT_EQ(tab->store(), store);
    EXPECT_FALSE(store->hasMore()); // the page fetched with "Load more" is still there
    EXPECT_EQ(tab->table()->rowCount(), 1);
}

TEST(HistoryTab, JsonIsIndentedAsReceivedAndOnlyDifferingMembersCount)
{
    // Order, digits and escapes stay; empty containers stay on their line; not JSON stays raw.
    EXPECT_EQ(prettyJson(R"({"b":1.50,"a":[],"s":"x,{\"y\":1}","o":{}})"),
              "{\n  \"b\": 1.50,\n  \"a\": [],\n  \"s\": \"x,{\\\"y\\\":1}\",\n  \"o\": {}\n}");
    EXPECT_EQ(prettyJson("[1,2]"), "[\n  1,\n  2\n]");
    EXPECT_EQ(prettyJson("not json {"), "not json {");

    EXPECT_EQ(changedKeys(R"({"a":1,"b":{"c":1,"d":2}})", R"({"a":1,"b":{"c":1,"d":3},"e":0})"),
              QStringList({"b.d", "e"}));
    EXPECT_EQ(changedKeys(R"({"a":1})", R"({"a":1})"), QStringList());
    EXPECT_EQ(changedKeys("", R"({"a":1})"), QStringList()); // nothing to compare with
    EXPECT_EQ(changedKeys(R"({"a":{"b":1}})", R"({"a":2})"), QStringList({"a"}));
}

TEST(HistoryTab, AChangeEventReloadsTheOpenHistory)
{
    HistoryFixture f;
    f.log = {audit(1, "create", "", "{}")};
    HistoryTab *tab = f.open();
    f.serve();
    ASSERT_EQ(tab->table()->rowCount(), 1);

    // An edit of the tenant's record: the workspace refreshes the tenant, then the history.
    f.log.prepend(audit(2, "update", "{}", R"({"a":1})"));
    cv1::ChangeEvent event;
    event.set_kind(cv1::CHANGE_EVENT_KIND_UPDATED);
    event.set_object_type("tenant");
    event.set_object_id("t1");
    event.set_user("ada");
    ASSERT_TRUE(waitUntil([&] { return f.api->lastStream() != nullptr; }));
    f.api->lastStream()->push(event);
    ASSERT_TRUE(waitUntil([&] {
        for (auto &c : f.api->getTenantCalls)
            if (!c->settled())
                c->resolve(tenantMsg("t1", "2"));
        f.serve();
        return tab->table()->rowCount() == 2;
    }));
    EXPECT_EQ(shownKeys(tab->table()), QStringList({"2", "1"}));
}

TEST(HistoryTab, LoadMoreWhileStreamsRemainAndErrorsKeepTheRows)
{
    HistoryFixture f;
    f.log = {audit(3, "create", "", "{}")};
    f.nextGatewayToken = "more";
    HistoryTab *tab = f.open();
    f.serve();
    auto *more = tab->findChild<WendrelButton *>("history-more");
    ASSERT_TRUE(more && more->isVisible());
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_TRUE(more->busy());
    f.nextGatewayToken.clear();
    f.api->listAuditCalls.back()->fail(
        ApiError(ApiCode::unavailable, QStringLiteral("Cannot reach the server.")));
    drainEvents();
    auto *note = tab->findChild<ErrorNote *>("history-error");
    ASSERT_TRUE(note && note->isVisible());
    EXPECT_EQ(note->message(), "Cannot reach the server.");
    EXPECT_EQ(tab->table()->rowCount(), 1);
    EXPECT_TRUE(more->isVisible()); // the page was not fetched: still more to load
    QTest::mouseClick(more, Qt::LeftButton);
    f.serve();
    EXPECT_FALSE(note->isVisible());
    EXPECT_FALSE(more->isVisible());
}

TEST(HistoryTab, ASortOtherThanNewestFirstSaysItSortsOnlyTheLoadedEntries)
{
    HistoryFixture f;
    f.log = {audit(3, "create", "", "{}"), audit(2, "update", "{}", "{}")};
    f.nextGatewayToken = "more";
    HistoryTab *tab = f.open();
    f.serve();
    WendrelLabel *among = tab->sortedAmong();
    ASSERT_EQ(tab->table()->rowCount(), 2);
    // Newest first is the order the pages come in: the loaded entries are the latest.
    EXPECT_FALSE(among->isVisible());
    QTest::mouseClick(tab->table()->headerCell("time"), Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_TRUE(among->isVisible());
    EXPECT_EQ(among->text(), "sorted among 2 loaded");
    EXPECT_EQ(tab->table()->headerToolTip("time"), "Sorted among 2 loaded");
    // Every page loaded: the sort is over the whole history.
    f.nextGatewayToken.clear();
    QTest::mouseClick(tab->findChild<WendrelButton *>("history-more"), Qt::LeftButton);
    f.serve();
    EXPECT_FALSE(among->isVisible());
    EXPECT_EQ(tab->table()->headerToolTip("time"), "");
}

} // namespace
