#include "app/ui/tenants/tenants_screen.h"

#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/after_frame.h"
#include "app/ui/app_commands.h"
#include "app/ui/screen_memory.h"
#include "app/ui/tenants/tenant_detail.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/switch_segmented.h"
#include "wendrel_ui/src/text_field.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kDetailSeparator = QStringLiteral("  \u00b7  ");

// The visible tenants of a TenantRows, as the table reads them: one source for the table's
// life, told of each change of the rows (TenantsTable::updateRows).
class TenantsSource final : public WendrelTableSource
{
public:
    explicit TenantsSource(const TenantRows &rows) : _rows(rows) {}

    const TenantRows &rows() const { return _rows; }
    int count() const override { return int(_rows.visible().size()); }
    QString key(int source) const override { return _rows.id(_index(source)); }
    cv1::Tenant tenant(int source) const { return _rows.tenant(_index(source)); }

    WendrelCell cell(int column, int source) const override
    {
        // `source` counts visible rows while row() and health() take tenant indexes, so it is
        // translated first.
        const int i = _index(source);
        const TenantRows::Listed &t = _rows.row(i);
        switch (column) {
        case TenantRows::healthColumn: {
            const Health &h = _rows.health(i);
            // A detail equal to the label is dropped, so that the cell does not say the same thing
            // twice.
            const bool detail = !h.detail.isEmpty() && h.detail != h.label;
            return WendrelCell::dotCell(h.label, healthInk(h.level()),
                                        detail ? kDetailSeparator + h.detail : QString());
        }
        case TenantRows::idColumn:
            return WendrelCell(_rows.id(i));
        case TenantRows::nameColumn:
            return WendrelCell(QString::fromStdString(t.name));
        case TenantRows::statusColumn: {
            const QString status = QString::fromStdString(t.status);
            // Only the badge text is replaced for an empty status; the tone, and the sort key
            // below, still come from the empty string.
            return WendrelCell::badgeCell(status.isEmpty() ? QStringLiteral("unknown") : status,
                                          statusTone(status));
        }
        case TenantRows::relaysColumn:
            return WendrelCell(formatCount(t.relays));
        case TenantRows::gatewaysColumn:
            return WendrelCell(formatCount(t.gateways));
        default:
            return {};
        }
    }

    WendrelSortKey sortKey(int column, int source) const override
    {
        const int i = _index(source);
        const TenantRows::Listed &t = _rows.row(i);
        switch (column) {
        case TenantRows::healthColumn:
            // A composed string: in "005acme" the rank is 0, the kind position 05 and the id acme,
            // so tenants with the same verdict fall into id order.
            return TenantRows::healthSortKey(t.id, _rows.healthKind(i));
        case TenantRows::idColumn:
            return _rows.id(i);
        case TenantRows::nameColumn:
            return QString::fromStdString(t.name);
        case TenantRows::statusColumn:
            return QString::fromStdString(t.status);
        case TenantRows::relaysColumn:
            return t.relays;
        case TenantRows::gatewaysColumn:
            return t.gateways;
        default:
            return {};
        }
    }

    // The result holds positions in visible(), the same numbering as `source` in the other
    // methods, so it needs no translation.
    std::optional<std::vector<int>> order(int column, bool ascending) const override
    {
        return _rows.order(column, ascending);
    }

private:
    // Turns a visible position into a tenant index. With visible() holding {2, 5, 9}, source 1 is
    // tenant 5. There is no range check: `source` must be from 0 to below count().
    int _index(int source) const { return _rows.visible()[size_t(source)]; }

    // Not owned. The rows have to stay alive as long as the table holds this source.
    const TenantRows &_rows;
};

} // namespace

// ---------------------------------------------------------------------------------------------

TenantsTable::TenantsTable(QWidget *parent) : WendrelTable(parent)
{
    // The order here must match TenantRows::Column, because cell() and sortKey() pick their value
    // by the column's number. A column added or moved needs the same change in the enum.
    std::vector<WendrelTableColumnInfo> columns;
    columns.push_back(
        {QStringLiteral("health"), QStringLiteral("Health"), std::nullopt, 6, Qt::AlignLeft, true});
    columns.push_back(
        {QStringLiteral("id"), QStringLiteral("Id"), std::nullopt, 2, Qt::AlignLeft, true});
    columns.push_back(
        {QStringLiteral("name"), QStringLiteral("Name"), std::nullopt, 3, Qt::AlignLeft, true});
    columns.push_back(
        {QStringLiteral("status"), QStringLiteral("Status"), std::nullopt, 2, Qt::AlignLeft, true});
    columns.push_back(
        {QStringLiteral("relays"), QStringLiteral("Relays"), 60.0, 1, Qt::AlignRight, true});
    columns.push_back(
        {QStringLiteral("gateways"), QStringLiteral("Gateways"), 80.0, 1, Qt::AlignRight, true});
    _setColumns(std::move(columns));
    setRowHeight(WendrelMetrics::Table::rowHeight);
    setInitialSort(QStringLiteral("health"), true);
}

// Null takes the source away. Whoever passes rows must do that before the rows are destroyed, as
// the source only refers to them.
void TenantsTable::showRows(const TenantRows *rows)
{
    _setSource(rows ? std::make_shared<TenantsSource>(*rows) : nullptr);
}

// Runs `update` within _changeSource and translates its result for the table. A rebuild or a
// different set of visible rows leaves the change as a full reset; otherwise only the replaced
// rows are named. The rows should change only through here while the table shows them, or it would
// go on with row numbers that no longer fit. `done` is filled by reference inside the callback and
// handed back to the caller.
TenantRows::Change TenantsTable::updateRows(const std::function<TenantRows::Change()> &update)
{
    const auto *source = static_cast<const TenantsSource *>(_source());
    TenantRows::Change done;
    _changeSource([&] {
        done = update();
        WendrelSourceChange change;
        if (done.rebuilt || done.visibleChanged || !source)
            return change;
        change.reset = false;
        // The changed tenants are tenant indexes, and the table wants visible positions. With
        // visible() at {2, 5, 9}, a changed tenant 5 becomes row 1, while tenant 7 gives -1 and is
        // left out because the search hides it. The lookup comes after update(), so it sees the
        // current rows.
        for (const int i : done.changed) {
            if (const int row = source->rows().visiblePosition(i); row >= 0)
                change.replaced.push_back(row);
        }
        return change;
    });
    return done;
}

// `display` is the row as sorted on screen; the model maps it to a source row, which the source
// maps to a tenant. A row out of range gives no tenant.
std::optional<cv1::Tenant> TenantsTable::tenantAt(int display) const
{
    if (display < 0 || display >= rowCount())
        return std::nullopt;
    return static_cast<const TenantsSource *>(_source())->tenant(model()->sourceIndex(display));
}

void TenantsTable::setOnOpen(std::function<void(const QString &)> onOpen)
{
    // An empty callback is passed on as an empty action. Wrapped in the lambda below it would look
    // usable and throw when called.
    if (!onOpen) {
        _setOpenAction({});
        return;
    }
    _setOpenAction([this, onOpen = std::move(onOpen)](int source) {
        const QString id = _source()->key(source); // a copy: opening replaces the screen
        onOpen(id);
    });
}

// ---------------------------------------------------------------------------------------------

TenantsRoot::TenantsRoot(Navigation &navigation, Workspace &workspace, AppCommands &commands,
                         ScreenMemory *memory, QWidget *parent)
    : QWidget(parent), _navigation(&navigation), _workspace(&workspace), _commands(&commands),
      _memory(memory)
{
    setObjectName(QStringLiteral("tenants-root"));
    // A list left for a tenant whose relay or gateway was opened since.
    if (_memory && _memory->tenantsListView)
        _keptView = *_memory->tenantsListView;
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    connect(&navigation, &Navigation::changed, this, &TenantsRoot::_sync);
    _sync();
}

// Brings the shown screen in line with the navigation. It saves the old list's view, builds the
// new screen, moves the focus and only then retires the old one. Navigation changes that keep the
// same tenant id do nothing.
void TenantsRoot::_sync()
{
    if (!_navigation || !_workspace || !_commands)
        return;
    const std::optional<QString> id = _navigation->tenantId();
    // _made tells the first run apart: _shownId is then still empty, and so is the id of the list,
    // which would otherwise look as if it were already shown.
    if (_made && id == _shownId)
        return;
    _made = true;
    _shownId = id;
    QWidget *old = _current;
    // The cast gives null on the first run and for a detail, so moving from one tenant to another
    // keeps the view saved when the list was left.
    if (auto *list = qobject_cast<TenantsScreen *>(old)) {
        _keptView = list->view();
        // Kept beyond this section too: the detail may open a relay or gateway, whose way
        // back leads here again.
        if (_memory)
            _memory->tenantsListView = std::make_unique<TenantsListView>(*_keptView);
    }
    QWidget *next = nullptr;
    if (id) {
        next = new TenantDetailScreen(*_navigation, *_workspace, *id);
    } else {
        auto *list = new TenantsScreen(*_navigation, _workspace->tenants(), *_commands, _memory);
        // Back from a detail: the list as the user left it.
        if (_keptView)
            list->restoreView(*_keptView);
        // Used up once the list has it back; left there, it would be restored again by a root
        // built later.
        if (_memory)
            _memory->tenantsListView.reset();
        list->followLiveState(*_workspace);
        next = list;
    }
    _layout->addWidget(next);
    _current = next;
    // The keyboard was in the list: it goes on in the detail's tabs, not wherever Qt would
    // send it from a hidden view (the update card's button, say).
    const bool hadFocus = old && old->isAncestorOf(QApplication::focusWidget());
    // Only a detail is given the focus here. A list takes it back itself in showEvent, if its
    // table had it when the view was saved.
    if (auto *detail = qobject_cast<TenantDetailScreen *>(next); detail && hadFocus)
        detail->tabs()->setFocus(Qt::OtherFocusReason);
    if (old) {
        // The old screen may be running the very action that opened the new one.
        old->hide();
        _layout->removeWidget(old);
        // A list hands its rows to ScreenMemory in its destructor, so they arrive there only when
        // this deferred delete runs.
        old->deleteLater();
    }
}

// ---------------------------------------------------------------------------------------------

QString TenantsScreen::healthSortKey(const cv1::Tenant &tenant)
{
    return TenantRows::healthSortKey(tenant.id(), tenantHealthKind(tenant));
}

namespace {

// Moves the kept rows out of the memory, so that one screen at a time owns them. Rows read from
// another store are dropped together with their cursor, since neither means anything for this
// store; fresh ones then start empty.
std::unique_ptr<KeptTenantRows> takeRows(ScreenMemory *memory, const TenantsStore &store)
{
    std::unique_ptr<KeptTenantRows> kept;
    if (memory)
        kept = std::move(memory->tenantRows);
    if (!kept || kept->store != &store) {
        kept = std::make_unique<KeptTenantRows>();
        kept->store = &store;
    }
    return kept;
}

} // namespace

TenantsScreen::TenantsScreen(Navigation &navigation, TenantsStore &store, AppCommands &commands,
                             ScreenMemory *memory, QWidget *parent)
    : QWidget(parent), _navigation(&navigation), _store(&store), _memory(memory),
      _kept(takeRows(memory, store)), _rows(_kept->rows)
{
    setObjectName(QStringLiteral("tenants-screen"));

    _search = new WendrelSearchField(QStringLiteral("Search tenants"));
    _search->setObjectName(QStringLiteral("tenants-search"));
    _search->setAccessibleName(QStringLiteral("Search tenants"));
    _search->setOnChanged([this](const QString &text) { _searchChanged(text); });
    // A search that leaves one tenant: Return opens it.
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        if (_rows.visible().size() == 1)
            open(_rows.id(_rows.visible().front()));
    });

    _openButton = new WendrelButton(QStringLiteral("Open"), WendrelButtonKind::secondary);
    _openButton->setObjectName(QStringLiteral("tenant-open"));

    _refreshButton = new WendrelButton(QString(), WendrelButtonKind::secondary);
    _refreshButton->setGlyph(WendrelGlyph::refresh);
    _refreshButton->setObjectName(QStringLiteral("tenants-refresh"));
    _refreshButton->setAccessibleName(QStringLiteral("Refresh"));
    _refreshButton->setToolTip(QStringLiteral("Refresh"));

    _navBar = new WendrelNavBar(QStringLiteral("Tenants"), QString(), {},
                                {_search, _openButton, _refreshButton});

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _errorNote = new ErrorNote;
    _errorNote->hide();
    column->addWidget(_errorNote);
    _table = new TenantsTable;
    _table->setObjectName(QStringLiteral("tenants-table"));
    _table->setAccessibleName(QStringLiteral("Tenants"));
    _table->setOnSelectionChanged([this](const QSet<QString> &keys) {
        _selection = keys;
        _table->setSelected(keys);
        _renderChrome();
    });
    _table->setOnOpen([this](const QString &id) { open(id); });
    column->addWidget(_table, 1);
    _table->body()->viewport()->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WendrelScaffold(body, _navBar));

    _applyTimer.setSingleShot(true);
    connect(&_applyTimer, &QTimer::timeout, this, [this] {
        _refillApplies();
        _appliesLeft = std::max(0.0, _appliesLeft - 1);
        _applyStore();
    });
    connect(&store, &TenantsStore::changed, this, &TenantsScreen::_storeChanged);
    // Health texts tell ages ("stale since … (3 min ago)"): the rows in view are drawn again.
    onAgeTick(this, [this] { _table->body()->viewport()->update(); });
    loadOnFirstShow(this, [this] {
        if (_store)
            _store->ensureLoaded();
    });
    commands.bindWhileShown(this, {{Cmd::refresh, [this] { _refresh(); }},
                                   {Cmd::search, [this] {
                                        _search->setFocus(Qt::ShortcutFocusReason);
                                        _search->selectAll();
                                    }}});
    _rows.setQuery(QString()); // kept rows still carry the last list's search
    _table->showRows(&_rows);
    _applyStore(true);
}

TenantsScreen::~TenantsScreen()
{
    _table->showRows(nullptr); // the rows outlive this screen, and may change before the table goes
    // The store pointer and the cursor travel with the rows, so the next list of this store can
    // ask for just what was replaced in between.
    if (_memory)
        _memory->tenantRows = std::move(_kept);
}

void TenantsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The wish is cleared as it is read, so a later show does not pull the focus into the table
    // again.
    if (std::exchange(_focusTableOnShow, false))
        _table->setFocus(Qt::OtherFocusReason);
}

void TenantsScreen::open(const QString &id)
{
    if (_navigation)
        _navigation->openTenant(id);
}

// Filled by position: the values must stay in the order of TenantsListView's fields.
TenantsListView TenantsScreen::view() const
{
    return {_search->text(),        _selection,
            _table->sortColumn(),   _table->ascending(),
            _table->scrollOffset(), _table->hasTableFocus()};
}

// The search comes first and the scroll offset after the sort, because an offset only means the
// same place once the same rows stand in the same order.
void TenantsScreen::restoreView(const TenantsListView &view)
{
    if (_search->text() != view.search) {
        _search->setText(view.search);
        _searchChanged(view.search);
    }
    _selection = view.selection;
    _table->setSelected(view.selection);
    _table->setInitialSort(view.sortColumn, view.ascending);
    _table->setScrollOffset(view.scroll);
    _focusTableOnShow = view.tableFocused;
    _renderChrome();
}

// Until this is called the subtitle carries no pause time.
void TenantsScreen::followLiveState(Workspace &workspace)
{
    _live = &workspace;
    connect(&workspace.watcher(), &WatchController::pausedChanged, this,
            &TenantsScreen::_renderChrome);
    _renderChrome();
}

void TenantsScreen::_refresh()
{
    if (_store)
        _store->reload(true);
}

void TenantsScreen::_storeChanged()
{
    // Answers of a burst of single refreshes arrive one by one, each with its own
    // notification: they are taken together. A change of the store's state (a load starting
    // or ending, an error, tenants added or removed) shows before the next frame. Replaced
    // tenants show at the next turn too while takes are to spare: the answers of one batch
    // land over a few milliseconds, and the last of them must not wait. A longer run of them
    // is taken once every kApplyEveryMs, as each take patches the orders and redraws.
    const bool sameState =
        _store && _store->loaded() == _appliedLoaded && _store->loading() == _appliedLoading &&
        _store->error().has_value() == _appliedError && _store->tenants().size() == _rows.size();
    _refillApplies();
    const int wait = sameState && _appliesLeft < 1
                         ? int(std::ceil((1 - _appliesLeft) * double(kApplyEveryMs)))
                         : 0;
    if (_applyTimer.isActive() && _applyTimer.remainingTime() <= wait)
        return;
    _applyTimer.start(wait);
}

void TenantsScreen::_refillApplies()
{
    if (_applyClock.isValid())
        _appliesLeft = std::min(double(kQuickApplies),
                                _appliesLeft + double(_applyClock.elapsed()) / kApplyEveryMs);
    _applyClock.start();
}

void TenantsScreen::_applyStore(bool first)
{
    if (!_store)
        return;
    // These three are what _storeChanged compares with to tell a change of state from replaced
    // tenants.
    _appliedLoaded = _store->loaded();
    _appliedLoading = _store->loading();
    _appliedError = _store->error().has_value();
    // The cursor belongs to the rows, not to the screen, so rows taken over from an earlier list
    // catch up from where they stopped. No answer becomes null, and update() compares every
    // tenant; an empty answer is different and means that no row needs comparing.
    const auto replaced = _store->replacedSince(_kept->seen);
    const TenantRows::Change change = _table->updateRows(
        [&] { return _rows.update(_store->tenants(), replaced ? &*replaced : nullptr); });
    // Kept rows may have been left before every column had its order. The orders are made a
    // moment after the rows are on screen, so that they hold back neither the first frames of
    // a list nor what the user does first; a header click before then sorts at once.
    if (change.rebuilt || first)
        _ordersAfterPaint = true;
    _renderChrome();
}

bool TenantsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The flag is cleared at the first paint, so later repaints schedule nothing. The sorting is
    // only scheduled, as the filter runs before the viewport has painted.
    if (event->type() == QEvent::Paint && _ordersAfterPaint) {
        _ordersAfterPaint = false;
        QTimer::singleShot(kOrdersAfterPaintMs, this, &TenantsScreen::_prepareOrders);
    }
    return QWidget::eventFilter(watched, event);
}

// Schedules itself until no column is left to sort. With the screen as the timer's context, the
// run ends if the screen is deleted in between.
void TenantsScreen::_prepareOrders()
{
    // One column per turn of the event loop after the list was drawn, so that a header click
    // later only walks an order that is already there.
    if (_rows.prepareNextOrder())
        QTimer::singleShot(0, this, &TenantsScreen::_prepareOrders);
}

void TenantsScreen::_searchChanged(const QString &text)
{
    // The query is set inside updateRows because a new visible() renumbers the source rows. An
    // unchanged result reports neither a reset nor replaced rows.
    _table->updateRows([&] {
        TenantRows::Change change;
        change.visibleChanged = _rows.setQuery(text);
        return change;
    });
    _renderChrome();
}

// Sets everything around the rows from the store, the visible rows and the selection, and keeps no
// state of its own. Whatever changes one of these has to call it afterwards.
void TenantsScreen::_renderChrome()
{
    if (!_store)
        return;
    const TenantsStore &store = *_store;
    _navBar->setSubtitle(store.loaded()
                             ? shownOfTotal(_rows.visible().size(), store.tenants().size()) +
                                   asOfSuffix(_live ? _live->pausedSince() : std::nullopt)
                             : QString());
    // Loading is asked first, as a list that is empty during a load says nothing yet about whether
    // there are tenants.
    if (store.loading())
        _table->setEmptyText(QStringLiteral("Loading…"));
    else if (store.tenants().isEmpty())
        _table->setEmptyText(QStringLiteral("No tenants"));
    else
        _table->setEmptyText(QStringLiteral("No tenant matches the search"));

    // The id is copied into the action, since _selection may hold something else by the time the
    // button is pressed. None or several selected leave the button without an action.
    if (_selection.size() == 1) {
        const QString id = *_selection.begin();
        _openButton->setOnPressed([this, id] { open(id); });
    } else {
        _openButton->setOnPressed({});
    }
    // The button has no action during a load, so pressing it cannot ask for another one; the
    // store's next change brings the action back.
    if (store.loading())
        _refreshButton->setOnPressed({});
    else
        _refreshButton->setOnPressed([this] { _refresh(); });

    if (store.error()) {
        _errorNote->setError(*store.error());
        _errorNote->show();
    } else {
        _errorNote->hide();
    }
}
