// Building, sorting and scrolling a WendrelTable of 100,000 rows.
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.
#include "bench/support/benchmark_main.h"
#include "wendrel_ui/src/table.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;

struct Record
{
    QString id;
    QString name;
    QString status;
    qint64 count;
};

std::vector<Record> records(int n)
{
    std::vector<Record> v;
    v.reserve(size_t(n));
    const char *statuses[] = {"enforcing", "shadow", "onboarding", "suspended", "terminated"};
    for (int i = 0; i < n; ++i) {
        // Scrambled so that sorting has real work to do.
        const int k = int((quint64(i) * 2654435761u) % quint64(n));
        v.push_back({QStringLiteral("tenant-%1").arg(i), QStringLiteral("Tenant %1 GmbH").arg(k),
                     QString::fromLatin1(statuses[k % 5]), qint64(k) * 37 % 100003});
    }
    return v;
}

std::vector<WendrelColumn<Record>> columns()
{
    std::vector<WendrelColumn<Record>> c;
    c.push_back({.id = "name",
                 .title = "Tenant",
                 .cell = [](const Record &r) { return WendrelCell(r.name); },
                 .sortKey = [](const Record &r) { return WendrelSortKey(r.name); },
                 .flex = 2});
    c.push_back(
        {.id = "status",
         .title = "Status",
         .cell =
             [](const Record &r) { return WendrelCell::badgeCell(r.status, WendrelTone::success); },
         .sortKey = [](const Record &r) { return WendrelSortKey(r.status); },
         .width = 110});
    c.push_back({.id = "count",
                 .title = "Gateways",
                 .cell = [](const Record &r) { return WendrelCell(QString::number(r.count)); },
                 .sortKey = [](const Record &r) { return WendrelSortKey(r.count); },
                 .width = 90,
                 .align = Qt::AlignRight});
    return c;
}

using Table = WendrelTableOf<Record>;

std::unique_ptr<Table> shownTable(const std::vector<Record> &data)
{
    auto table = std::make_unique<Table>(columns(), [](const Record &r) { return r.id; });
    table->setRows(data);
    table->resize(900, 700);
    table->show();
    QApplication::processEvents();
    return table;
}

// Building: a new row list handed to a live table (key function, model reset, first layout).
void BM_TableSetRows(benchmark::State &state)
{
    const auto data = records(int(state.range(0)));
    auto table = shownTable({});
    for (auto _ : state) {
        table->setRows(data);
        benchmark::DoNotOptimize(table->rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableSetRows)->Arg(kRows)->Unit(benchmark::kMillisecond);

// Building while sorted by a text column: what a live update of the whole list costs.
void BM_TableSetRowsSortedByText(benchmark::State &state)
{
    const auto data = records(int(state.range(0)));
    auto table = shownTable({});
    table->sortBy("name");
    for (auto _ : state) {
        table->setRows(data);
        benchmark::DoNotOptimize(table->rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableSetRowsSortedByText)->Arg(kRows)->Unit(benchmark::kMillisecond);

// A live update of a 10,000-row list sorted by text while a reader is in it: one row renamed,
// a selected row in view kept at its place on screen. Arg 1: the order held (the user is
// working in the table); arg 0: not held.
void BM_TableLiveUpdateWhileReading(benchmark::State &state)
{
    constexpr int kLive = 10000;
    auto data = records(kLive);
    auto table = shownTable(data);
    table->setOnSelectionChanged(
        [t = table.get()](const QSet<QString> &keys) { t->setSelected(keys); });
    table->sortBy("name");
    table->setScrollOffset(4000 * 28);
    table->setSelected({table->keyAt(4005)});
    const bool held = state.range(0) == 1;
    int n = 0;
    for (auto _ : state) {
        if (held) {
            QMouseEvent move(QEvent::MouseMove, QPointF(20, 60), QPointF(20, 60), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(table->body()->viewport(), &move);
        }
        Record &r = data[size_t((n * 7919) % kLive)];
        r.name = QStringLiteral("Tenant %1 renamed").arg(n++);
        table->setRows(data);
        benchmark::DoNotOptimize(table->scrollOffset());
    }
    if (held != table->holding())
        state.SkipWithError("the hold was not as asked");
    state.SetItemsProcessed(state.iterations() * kLive);
}
BENCHMARK(BM_TableLiveUpdateWhileReading)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Sorting: header clicks on a text column (lower-cased UTF-16 comparison), alternating the
// direction; the prepared keys of the current rows are reused.
void BM_TableSortText(benchmark::State &state)
{
    auto table = shownTable(records(int(state.range(0))));
    for (auto _ : state)
        table->sortBy("name");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableSortText)->Arg(kRows)->Unit(benchmark::kMillisecond);

// Sorting a numeric column.
void BM_TableSortNumber(benchmark::State &state)
{
    auto table = shownTable(records(int(state.range(0))));
    for (auto _ : state)
        table->sortBy("count");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableSortNumber)->Arg(kRows)->Unit(benchmark::kMillisecond);

// Scrolling: one frame = move the body by a page and draw every visible row.
void BM_TableScrollFrame(benchmark::State &state)
{
    auto table = shownTable(records(kRows));
    table->sortBy("name");
    QWidget *viewport = table->body()->viewport();
    QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = table->body()->verticalScrollBar();
    int offset = 0;
    for (auto _ : state) {
        offset = (offset + viewport->height() + 7) % bar->maximum();
        bar->setValue(offset);
        frame.fill(Qt::transparent);
        viewport->render(&frame);
    }
    state.counters["rows_per_frame"] = double(viewport->height()) / table->rowHeight();
}
BENCHMARK(BM_TableScrollFrame)->Unit(benchmark::kMicrosecond);

// Keyboard: Page Down through the sorted list, with reveal.
void BM_TablePageDown(benchmark::State &state)
{
    auto table = shownTable(records(kRows));
    table->setOnSelectionChanged(
        [t = table.get()](const QSet<QString> &keys) { t->setSelected(keys); });
    table->setFocus();
    for (auto _ : state) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(table->body(), &down);
    }
}
BENCHMARK(BM_TablePageDown)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
