// The tenants list and a tenant's detail on the real widgets (offscreen), with 10,000 and
// 100,000 tenants in the store: a search keystroke, a header-click sort, a burst of 1,000
// changed tenants, and opening a tenant's Overview. Each measured step ends with the window
// drawn into an image, so layout and painting are in the figure.
#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/tenants/tenant_detail.h"
#include "app/ui/tenants/tenants_screen.h"
#include "bench/support/benchmark_main.h"
#include "tests/state/fake_tenant_api.h"
#include "wendrel_ui/src/text_field.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

const char *kStatuses[] = {"enforcing",  "shadow",    "onboarding", "suspended",
                           "terminated", "enforcing", "enforcing"};
const char *kRegions[] = {"eu-west", "eu-central", "us-east", "ap-south"};

cv1::Tenant makeTenant(int i, int version)
{
    // Scrambled so that every column has real sorting work.
    const int k = int((quint64(i) * 2654435761u) % 1000003u);
    cv1::Tenant t;
    t.set_id("tenant-" + std::to_string(i));
    t.set_name("Tenant " + std::to_string(k) + " Media");
    t.set_status(kStatuses[k % 7]);
    t.set_region(kRegions[k % 4]);
    t.set_cert_cn("t" + std::to_string(i) + ".tenants.example");
    t.set_relay_count(1 + k % 3);
    t.set_gateway_count(k % 40);
    t.set_version(version);
    cv1::TenantLive *live = t.mutable_live();
    live->set_relay((k + version) % 9 == 0 ? cv1::RELAY_LIVE_STATE_DOWN : cv1::RELAY_LIVE_STATE_UP);
    live->set_receivers_reporting(qMax(0, k % 40 - (k + version) % 3));
    live->set_hub_receivers_known(k % 40);
    live->set_hub_receivers_up(k % 40);
    (*t.mutable_company())["name"] = "Company " + std::to_string(k);
    t.add_bundles("news");
    t.add_bundles("sport");
    return t;
}

cv1::ListTenantsResponse registry(int n, int changedVersion = 0, int changed = 0)
{
    cv1::ListTenantsResponse r;
    for (int i = 0; i < n; ++i)
        *r.add_tenants() = makeTenant(i, i < changed ? changedVersion : 0);
    return r;
}

// A workspace over the in-memory console with n tenants loaded, and the tenants section.
struct Section
{
    explicit Section(int n)
    {
        auto fake = std::make_unique<FakeTenantApi>();
        api = fake.get();
        ws = std::make_unique<Workspace>(std::move(fake), [] {});
        auto load = ws->tenants().reload();
        api->listTenantsCalls.back()->resolve(registry(n));
        QCoro::waitFor(load);
        root = std::make_unique<TenantsRoot>(navigation, *ws, commands);
        root->resize(1200, 800);
        root->show();
        QApplication::processEvents();
        frame = QImage(root->size(), QImage::Format_ARGB32_Premultiplied);
        draw();
    }
    ~Section()
    {
        root.reset();
        QApplication::processEvents();
        api->failPending();
        QCoro::waitFor(ws->dispose());
    }
    TenantsScreen *list() const { return qobject_cast<TenantsScreen *>(root->current()); }
    void draw()
    {
        QApplication::processEvents();
        frame.fill(Qt::transparent);
        root->render(&frame);
    }

    FakeTenantApi *api = nullptr;
    std::unique_ptr<Workspace> ws;
    Navigation navigation;
    AppCommands commands;
    std::unique_ptr<TenantsRoot> root;
    QImage frame;
};

void key(QWidget *w, int k, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// One keystroke in the search field: alternately typing "2" after "tenant 1" (the rows still
// shown are searched) and deleting it again (every row is searched); then the window is drawn.
void BM_SearchKeystroke(benchmark::State &state)
{
    Section s(int(state.range(0)));
    WendrelSearchField *search = s.list()->searchField();
    search->setFocus();
    for (const QChar c : QStringLiteral("tenant 1"))
        key(search, c.unicode() == ' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode()),
            QString(c));
    s.draw();
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            key(search, Qt::Key_Backspace);
        else
            key(search, Qt::Key_2, QStringLiteral("2"));
        typed = !typed;
        s.draw();
    }
    state.counters["shown"] = double(s.list()->rows().visible().size());
}
BENCHMARK(BM_SearchKeystroke)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

const char *kColumns[] = {"health", "id", "name", "status", "relays", "gateways"};

// A header click on a column of a list that has just opened and settled: the screen sorts by
// each column in idle turns of the event loop after the rows arrive, so the click walks a kept
// order. Then the window is drawn.
void BM_HeaderSortFirstClick(benchmark::State &state)
{
    Section s(int(state.range(0)));
    const QString column = QString::fromLatin1(kColumns[state.range(1)]);
    for (auto _ : state) {
        state.PauseTiming();
        s.navigation.openTenant(QStringLiteral("tenant-1")); // a fresh list afterwards
        QApplication::processEvents();
        s.navigation.closeTenant();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TenantsTable *table = s.list()->table();
        s.draw();
        state.ResumeTiming();
        table->sortBy(column); // on "health", the column the list opens with, the direction flips
        s.draw();
    }
}
BENCHMARK(BM_HeaderSortFirstClick)
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3, 4, 5}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same click with no idle time before it: the column's order is sorted from the prepared
// keys on the spot. A table over freshly prepared rows, then the window drawn.
void BM_HeaderSortCold(benchmark::State &state)
{
    Section s(int(state.range(0)));
    const QString column = QString::fromLatin1(kColumns[state.range(1)]);
    QImage frame(QSize(1200, 700), QImage::Format_ARGB32_Premultiplied);
    std::unique_ptr<TenantRows> rows;
    std::unique_ptr<TenantsTable> table;
    for (auto _ : state) {
        state.PauseTiming();
        table.reset();
        rows = std::make_unique<TenantRows>();
        rows->update(s.ws->tenants().tenants());
        table = std::make_unique<TenantsTable>();
        table->resize(1200, 700);
        table->showRows(rows.get());
        table->show();
        QApplication::processEvents();
        state.ResumeTiming();
        table->sortBy(column);
        frame.fill(Qt::transparent);
        table->render(&frame);
    }
}
BENCHMARK(BM_HeaderSortCold)
    ->ArgsProduct({{10'000, 100'000}, {1, 2, 3}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Header clicks on a column already sorted by (the direction flips), then the window is drawn.
void BM_HeaderSortAgain(benchmark::State &state)
{
    Section s(int(state.range(0)));
    TenantsTable *table = s.list()->table();
    table->sortBy(QStringLiteral("name"));
    s.draw();
    for (auto _ : state) {
        table->sortBy(QStringLiteral("name"));
        s.draw();
    }
}
BENCHMARK(BM_HeaderSortAgain)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A burst of 1,000 changed tenants reaching the store in one batch (a quiet reload whose answer
// differs in 1,000 tenants, alternating between two versions), the table brought up to date
// and drawn. Sorted by health, the rows move.
void BM_BurstOf1000Changes(benchmark::State &state)
{
    const int n = int(state.range(0));
    Section s(n);
    const cv1::ListTenantsResponse answers[] = {registry(n, 1, 1000), registry(n, 0, 0)};
    int which = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cv1::ListTenantsResponse answer = answers[which];
        which = 1 - which;
        auto reload = s.ws->tenants().reload(true);
        state.ResumeTiming();
        s.api->listTenantsCalls.back()->resolve(std::move(answer));
        QCoro::waitFor(reload);
        s.draw();
    }
}
BENCHMARK(BM_BurstOf1000Changes)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The screen's own share of such a burst: the prepared rows patched for 1,000 changed tenants
// of a list the store already holds, the table given them, the window drawn.
void BM_BurstOf1000ScreenShare(benchmark::State &state)
{
    const int n = int(state.range(0));
    Section s(n);
    QList<cv1::Tenant> lists[2];
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < n; ++i)
            lists[v].append(makeTenant(i, i < 1000 ? v : 0));
    }
    TenantRows rows;
    rows.update(lists[1]);
    TenantsTable *table = s.list()->table();
    table->showRows(&rows);
    int which = 0;
    for (auto _ : state) {
        table->updateRows([&] { return rows.update(lists[which]); });
        which = 1 - which;
        s.draw();
    }
    table->showRows(nullptr);
}
BENCHMARK(BM_BurstOf1000ScreenShare)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// What a tenants screen does first with the store's list: every tenant prepared for the table
// (health, search text, sort keys). No widgets: the rows alone.
void BM_PrepareRows(benchmark::State &state)
{
    const int n = int(state.range(0));
    QList<cv1::Tenant> list;
    for (int i = 0; i < n; ++i)
        list.append(makeTenant(i, 0));
    for (auto _ : state) {
        TenantRows rows;
        benchmark::DoNotOptimize(rows.update(list).prepared);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PrepareRows)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Opening a tenant: its detail made, laid out and drawn with the Overview.
void BM_OpenOverview(benchmark::State &state)
{
    Section s(int(state.range(0)));
    QImage frame(QSize(1200, 800), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("tenant-%1").arg((i++ * 7919) % state.range(0));
        auto detail = std::make_unique<TenantDetailScreen>(s.navigation, *s.ws, id);
        detail->resize(1200, 800);
        detail->show();
        QApplication::processEvents();
        frame.fill(Qt::transparent);
        detail->render(&frame);
        benchmark::DoNotOptimize(detail->tabView());
        state.PauseTiming();
        detail.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenOverview)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
