/*
 * Shows gateways as a filtered, paged table with a detail beside it. The pager in the edge store
 * holds the filter, the loaded rows and the error; user actions write to it and reload, and its
 * changed signal brings the result back through _render. Loading starts with the first show, not
 * in the constructor. A gateway asked for by the navigation is selected at once, then found among
 * the loaded rows or fetched by id. The detail is rebuilt when its record changes, while a
 * periodic tick refreshes only the ages.
 */
#include "app/ui/gateways_screen.h"

#include "app/state/edge_store.h"
#include "app/state/health.h"
#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/copy_link.h"
#include "app/ui/widgets/detail_parts.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include <google/protobuf/util/message_differencer.h>

namespace {

std::vector<WendrelColumn<const cv1::Gateway *>> gatewayColumns()
{
    using G = const cv1::Gateway *;
    // The ids given here are referred to elsewhere by text: "live" is the starting sort column and
    // "id" names the order of the server's pages in _render. Renaming one means changing both
    // places.
    std::vector<WendrelColumn<G>> columns;
    columns.push_back(
        {.id = QStringLiteral("live"),
         .title = QStringLiteral("State"),
         .cell = [](G g) { return healthCell(gatewayHealth(*g), true); },
         .sortKey =
             [](G g) { return WendrelSortKey(QString::number(gatewayOrder(*g)) + qs(g->id())); },
         .flex = 4});
    columns.push_back(textColumn<G>(
        QStringLiteral("id"), QStringLiteral("Gateway"), [](G g) { return qs(g->id()); }, 3));
    columns.push_back(textColumn<G>(
        QStringLiteral("tenant"), QStringLiteral("Tenant"), [](G g) { return qs(g->tenant()); },
        2));
    columns.push_back({.id = QStringLiteral("relay"),
                       .title = QStringLiteral("Relay"),
                       .cell =
                           [](G g) {
                               // An empty relay is shown as "central", but its sort key stays
                               // empty, so these gateways are grouped by the empty text and not
                               // among relay names starting with "c".
                               return WendrelCell(g->relay().empty() ? QStringLiteral("central")
                                                                     : qs(g->relay()));
                           },
                       .sortKey = [](G g) { return WendrelSortKey(qs(g->relay())); },
                       .flex = 2});
    columns.push_back(textColumn<G>(
        QStringLiteral("host"), QStringLiteral("Receiver host"),
        [](G g) { return qs(g->rx_host()); }, 3));
    return columns;
}

} // namespace

// Lays out the record once. Afterwards only the state and the two ages change, through
// refreshAges; a changed record gets a new detail from GatewaysScreen::_renderDetail.
GatewayDetail::GatewayDetail(const cv1::Gateway &gateway, Navigation &navigation, QWidget *parent)
    : QWidget(parent), _gateway(gateway)
{
    setObjectName(QStringLiteral("gateway-detail-%1").arg(qs(gateway.id())));
    QList<QWidget *> lines;
    auto *headline = new WendrelLabel(qs(gateway.id()), WendrelTextRole::headline());
    headline->setObjectName(QStringLiteral("gateway-detail-title"));
    // Held as a string of its own because the link is asked for at each press, long after the
    // constructor's argument may be gone.
    const QString gatewayId = qs(gateway.id());
    lines << headlineWithCopyLink(headline, copyLinkButton(
                                                [gatewayId] {
                                                    return DeepLink{LinkTarget::gateway, gatewayId};
                                                },
                                                QStringLiteral("gateway-copy-link")));
    // The tenant and the relay open in their own sections, as the relay detail opens its tenant.
    QPointer<Navigation> nav(&navigation);
    const QString tenantId = qs(gateway.tenant());
    // Stays empty for a gateway without a tenant, so there is no action that would open an empty
    // id. The relay below is handled the same way.
    std::function<void()> openTenant;
    if (!tenantId.isEmpty()) {
        openTenant = [nav, tenantId] {
            if (nav)
                nav->openTenant(tenantId);
        };
    }
    const QString relayId = qs(gateway.relay());
    std::function<void()> openRelay;
    if (!relayId.isEmpty()) {
        openRelay = [nav, relayId] {
            if (nav)
                nav->openRelay(relayId);
        };
    }
    lines << linkedFactRow(QStringLiteral("Tenant"), tenantId, QStringLiteral("gateway-tenant"),
                           QStringLiteral("Open tenant"), QStringLiteral("gateway-open-tenant"),
                           std::move(openTenant))
          << new FactRow(QStringLiteral("Interface"), qs(gateway.iface()))
          << new FactRow(QStringLiteral("Relay address"), qs(gateway.relay_addr()))
          << new FactRow(QStringLiteral("Receiver host"), qs(gateway.rx_host()))
          << linkedFactRow(QStringLiteral("Dials relay"),
                           relayId.isEmpty() ? QStringLiteral("the central relay") : relayId,
                           QStringLiteral("gateway-relay"), QStringLiteral("Open relay"),
                           QStringLiteral("gateway-open-relay"), std::move(openRelay));
    lines << new FormHeading(QStringLiteral("Live"));
    _state = new HealthLabel(gatewayHealth(gateway), true, true);
    auto *state = new WendrelFormRow(QStringLiteral("State"), _state, 150);
    state->setObjectName(QStringLiteral("gateway-state"));
    lines << state;
    // Last seen, refusals and the time of the report are listed only for a live report that is
    // neither off nor stale. Otherwise the two age rows are not made, which is why refreshAges
    // tests their pointers.
    const bool current = gateway.has_live() && !gateway.live().off() && !gateway.live().stale();
    if (current) {
        _lastSeen = new FactRow(QStringLiteral("Last seen"), QString());
        _asOf = new FactRow(QStringLiteral("As of"), QString());
        lines << _lastSeen
              << new FactRow(QStringLiteral("Refusals"), formatCount(gateway.live().refusals()))
              << _asOf;
    }
    lines << new FormHeading(QStringLiteral("Record"));
    lines << new FactRow(QStringLiteral("Version"), QString::number(gateway.version()))
          << new FactRow(
                 QStringLiteral("Updated"),
                 updatedText(gateway.has_updated_at(), gateway.updated_at(), gateway.updated_by()));
    lines << new FormHeading(QStringLiteral("Settings"));
    lines << settingsRows(gateway.settings());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detailColumn(lines));
    // The age rows were created with empty values; this fills them before the detail is first
    // seen.
    refreshAges();
}

void GatewayDetail::refreshAges()
{
    // One reading of the clock serves the state and both ages, so they cannot disagree within one
    // refresh.
    const QDateTime now = AgeClock::now();
    const Health health = gatewayHealth(_gateway, now);
    if (_state->health() != health)
        _state->setHealth(health);
    // Without a live part, protobuf returns a default message here, whose seconds are 0; a
    // last-seen time of 0 is shown as empty text, not as an age counted from 1970.
    const auto &live = _gateway.live();
    if (_lastSeen)
        _lastSeen->setValue(live.last_seen().seconds() > 0
                                ? stampAge(stampTime(live.last_seen()), now)
                                : QString());
    if (_asOf)
        _asOf->setValue(live.has_as_of() ? stampAge(stampTime(live.as_of()), now) : QString());
}

GatewaysScreen::GatewaysScreen(EdgeStore &edge, TenantsStore &tenants, Navigation &navigation,
                               AppCommands &commands, QWidget *parent)
    : RecordScreen(QStringLiteral("gateways"), edge, tenants, navigation, parent),
      _list(gatewayColumns(), {.name = QStringLiteral("gateways"),
                               .title = QStringLiteral("Gateways"),
                               .sortColumn = QStringLiteral("live"),
                               .placeholder = QStringLiteral("Select a gateway"),
                               .detailWidth = WendrelMetrics::SplitPane::wideDetailWidth,
                               .onSelect = [this] { _renderDetail(); },
                               .canLoadMore = [this] { return bool(_edge); },
                               .loadMore = [this] { _pager().loadMore(); }})
{
    _navBar = new WendrelNavBar(QStringLiteral("Gateways"), QString(), {_back}, {_refresh});

    // Filter bar.
    _tenantSelect = new WendrelSelect({}, QString(), QStringLiteral("Choose"), 160);
    _tenantSelect->setObjectName(QStringLiteral("gateways-tenant"));
    _tenantSelect->setAccessibleName(QStringLiteral("Tenant"));
    _tenantSelect->setOnChanged([this](const QString &id) { chooseTenant(id); });
    _relaySelect = new WendrelSelect({}, QString(), QStringLiteral("Choose"), 160);
    _relaySelect->setObjectName(QStringLiteral("gateways-relay"));
    _relaySelect->setAccessibleName(QStringLiteral("Relay"));
    _relaySelect->setOnChanged([this](const QString &id) { chooseRelay(id); });
    _text = new WendrelTextField;
    _text->setObjectName(QStringLiteral("gateways-text"));
    _text->setPlaceholder(QStringLiteral("Id, host or address"));
    _text->setAccessibleName(QStringLiteral("Filter gateways"));
    _text->setFixedWidth(WendrelMetrics::SearchField::width);
    // The pager belongs to the store and can already carry a filter, so the field starts from it
    // rather than empty.
    _text->setText(_pager().text());
    _text->setOnSubmitted([this](const QString &) { apply(); });
    auto *applyButton = new WendrelButton(QStringLiteral("Apply"), WendrelButtonKind::secondary,
                                          [this] { apply(); });
    applyButton->setObjectName(QStringLiteral("gateways-apply"));
    auto *filters = new QWidget;
    filters->setObjectName(QStringLiteral("gateways-filters"));
    auto *filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(12, 8, 12, 8);
    filterRow->setSpacing(8);
    filterRow->addWidget(_tenantSelect);
    filterRow->addWidget(_relaySelect);
    filterRow->addWidget(_text);
    filterRow->addWidget(applyButton);
    filterRow->addStretch(1);
    _list.fill(this, _navBar, filters);

    connect(&_pager(), &GatewayPager::changed, this, &GatewaysScreen::_render);
    connect(_list.table(), &WendrelTable::sortChanged, this, &GatewaysScreen::_renderSubtitle);
    connect(&edge, &EdgeStore::changed, this, [this] { _filtersLater.request(); });
    connect(&tenants, &TenantsStore::changed, this, [this] { _filtersLater.request(); });
    connect(&navigation, &Navigation::changed, this, &GatewaysScreen::_followNavigation);
    // The state column and the detail tell ages ("last seen … (3 min ago)").
    onAgeTick(this, [this] {
        _list.table()->body()->viewport()->update();
        // The cast gives null when no gateway detail is on display, and then there are no ages to
        // refresh there.
        if (auto *shown = qobject_cast<GatewayDetail *>(_list.detail()))
            shown->refreshAges();
    });
    loadOnFirstShow(this, [this] {
        // Until this is set, _openWanted only notes the wanted gateway. The call at the end of
        // this load then picks it up, and if the pages are still on their way, _render tries again
        // when they land.
        _started = true;
        if (!_edge || !_tenants)
            return;
        _pager().ensureLoaded();
        _edge->ensureRelays();
        _tenants->ensureLoaded();
        _revealRequested();
    });
    const auto focusFilter = [this] {
        _text->setFocus(Qt::ShortcutFocusReason);
        _text->selectAll();
    };
    commands.bindWhileShown(this,
                            {{Cmd::refresh, [this] { apply(); }}, {Cmd::search, focusFilter}});

    // The signals connected above report later changes only, so the present navigation and
    // whatever the pager already holds are taken up here by hand.
    _followNavigation();
    _render();
}

GatewayPager &GatewaysScreen::_pager() const
{
    // Dereferences the store without a test, so callers must check _edge first once the screen is
    // built.
    return _edge->allGateways();
}

void GatewaysScreen::apply()
{
    if (!_edge)
        return;
    // Takes the text as it stands in the field. Choosing a tenant or a relay does the same, so
    // text typed but not yet applied takes effect with that choice.
    _pager().setFilter(_text->text());
    _pager().reload();
}

void GatewaysScreen::chooseTenant(const QString &tenantId)
{
    if (!_edge)
        return;
    // The relay is emptied along with the change of tenant: the relays on offer depend on the
    // tenant, and the old choice may not be among them.
    _pager().setFilter(_text->text(), tenantId, QString());
    _pager().reload();
}

void GatewaysScreen::chooseRelay(const QString &relayId)
{
    if (!_edge)
        return;
    // The tenant is passed as no value rather than as an empty string, because the empty string is
    // the value of the "Any tenant" option.
    _pager().setFilter(_text->text(), std::nullopt, relayId);
    _pager().reload();
}

std::optional<QString> GatewaysScreen::_wantedId(const Navigation &navigation) const
{
    return navigation.gatewayId();
}

void GatewaysScreen::_openWanted(const QString &id)
{
    _reveal = id;
    // Drops the record fetched for an earlier request, so that it cannot stand in for this one.
    _fetched.reset();
    // Selected even if no loaded row has this id: _fetchRevealed and _renderDetail both check the
    // selection to see whether the gateway is still wanted.
    _list.select({id});
    if (_started)
        _revealRequested();
}

// A gateway opened from elsewhere (a tenant's Edge tab) is usually not on the loaded pages of
// the list. The list and its filters are the user's and stay as they are: the gateway is read
// by id and shown beside them; once a page holds it, the row is used instead.
void GatewaysScreen::_revealRequested()
{
    if (!_reveal || !_edge)
        return;
    GatewayPager &pager = _pager();
    const bool held = std::any_of(pager.items().cbegin(), pager.items().cend(),
                                  [this](const cv1::Gateway &g) { return qs(g.id()) == *_reveal; });
    if (held) {
        // The request is emptied before the list is touched, so it is handled once even if the
        // calls below lead back here.
        const QString id = *std::exchange(_reveal, std::nullopt);
        _fetched.reset();
        _list.reveal(id);
        _renderDetail();
        return;
    }
    // The request stays in _reveal, and _render calls this method again at the pager's next
    // change. Fetching now could ask for a gateway that the arriving page holds anyway.
    if (!pager.loaded() || pager.loading() || pager.busy())
        return; // decided when this load has landed
    _fetchRevealed(*std::exchange(_reveal, std::nullopt));
}

// The id is taken by value because the coroutine goes on after its caller has returned; a
// reference could dangle across the co_await.
QCoro::Task<> GatewaysScreen::_fetchRevealed(QString id)
{
    QPointer<GatewaysScreen> self(this);
    QPointer<EdgeStore> edge = _edge;
    std::optional<cv1::Gateway> found;
    try {
        found = co_await edge->fetchGateway(id);
    } catch (...) {
        // Gone, or not readable now: the detail says "Select a gateway".
    }
    // Both must be tested after the wait. If gw-1 is being fetched and the user clicks gw-2, the
    // selection no longer contains gw-1 and the late answer is dropped. A failed fetch for a
    // gateway still selected stores nothing and leaves the detail empty.
    if (!self || !_list.selection().contains(id))
        co_return; // the user has chosen something else meanwhile
    _fetched = std::move(found);
    _renderDetail();
}

namespace {

// Whether `ids` lists the ids of `objects`, in their order.
template <class T> bool sameIds(const std::vector<std::string> &ids, const QList<T> &objects)
{
    // The sizes must match before the loop indexes both lists. Order counts too: ids a, b against
    // objects b, a give false, so the options are rebuilt in the new order.
    if (qsizetype(ids.size()) != objects.size())
        return false;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (ids[size_t(i)] != objects[i].id())
            return false;
    }
    return true;
}

// The select's options: its "any" entry, then one per object, its id as value and label.
template <class T>
WendrelSelect::Options optionsOf(const QString &any, const QList<T> &objects,
                                 std::vector<std::string> &ids)
{
    // The "any" entry has the empty string as its value and is not recorded in `ids`: three
    // objects give four options but three ids, which keeps `ids` comparable with the objects in
    // sameIds.
    WendrelSelect::Options options{{QString(), any}};
    options.reserve(objects.size() + 1);
    ids.clear();
    ids.reserve(size_t(objects.size()));
    for (const T &o : objects) {
        const QString id = qs(o.id());
        options.append({id, id});
        ids.push_back(o.id());
    }
    return options;
}

} // namespace

void GatewaysScreen::_renderFilters()
{
    if (!_edge || !_tenants)
        return;
    const GatewayPager &pager = _pager();
    const QList<cv1::Tenant> &tenants = _tenants->tenants();
    // The second test covers an empty store. Two empty lists count as the same, so without it the
    // select would not even get its "Any tenant" entry until a first tenant arrived.
    if (!sameIds(_tenantOptionIds, tenants) || _tenantOptionIds.empty())
        _tenantSelect->setOptions(
            optionsOf(QStringLiteral("Any tenant"), tenants, _tenantOptionIds));
    // The selects follow the pager's filter, not the other way round. The value is set after the
    // options, so that it is matched against the current ones.
    if (_tenantSelect->value() != pager.tenantId())
        _tenantSelect->setValue(pager.tenantId());

    // With a tenant chosen, only that tenant's relays are offered, so this list can change with
    // the filter even when the store has not.
    const QList<cv1::Relay> relays =
        pager.tenantId().isEmpty() ? _edge->relays() : _edge->relaysOf(pager.tenantId());
    if (!sameIds(_relayOptionIds, relays) || _relayOptionIds.empty())
        _relaySelect->setOptions(optionsOf(QStringLiteral("Any relay"), relays, _relayOptionIds));
    if (_relaySelect->value() != pager.relayId())
        _relaySelect->setValue(pager.relayId());
}

void GatewaysScreen::_render()
{
    if (!_edge)
        return;
    const GatewayPager &pager = _pager();
    _renderRefresh(pager.loading(), [this] { apply(); });
    showError(_list.error(), pager.error());
    if (_list.take(pager.items()))
        _list.setRows();
    // The server sends the pages in id order: sorted by id, the loaded rows are the first ones.
    _list.table()->setPartialRows(
        pager.nextPageToken()
            ? std::optional<WendrelPartialRows>({pager.total(), QStringLiteral("id"), true})
            : std::nullopt);
    _renderSubtitle();
    // A failed first load matched nothing: it found nothing out.
    _list.table()->setEmptyText(pager.loading() ? QStringLiteral("Loading…")
                                : !pager.loaded() && pager.error()
                                    ? QStringLiteral("No gateways loaded")
                                    : QStringLiteral("No gateways match"));
    _list.showMore(pager.nextPageToken().has_value(), pager.loading());
    _renderFilters();
    _renderDetail();
    // Comes last, because a gateway that has just arrived must be among the list's rows before it
    // can be revealed there.
    _revealRequested();
}

// "{shown} of {total}"; while pages are left and the sort is not the pages' own order, the
// table's "sorted among {shown} loaded of {total}" instead: the same counts, and what the
// order of the rows means.
void GatewaysScreen::_renderSubtitle()
{
    if (!_edge)
        return;
    const GatewayPager &pager = _pager();
    // Before the first successful load the counts mean nothing, so the subtitle stays blank
    // instead of claiming none.
    if (!pager.loaded()) {
        _navBar->setSubtitle(QString());
        return;
    }
    const QString among = _list.table()->sortedAmongText();
    _navBar->setSubtitle(
        (among.isEmpty() ? shownOfTotal(pager.items().size(), pager.total()) : among) + _asOf());
}

void GatewaysScreen::_renderDetail()
{
    if (!_navigation)
        return;
    // A row on a loaded page wins over the fetched record. The fetched one is used only while its
    // id is still selected, so it disappears once the user chooses another gateway.
    const cv1::Gateway *selected = _list.selected();
    if (!selected && _fetched && _list.selection().contains(qs(_fetched->id())))
        selected = &*_fetched; // read by id: no loaded page holds it
    // Rebuilt only when the record changed.
    _list.showDetail<GatewayDetail>(
        selected,
        [&](const GatewayDetail &current) {
            // Compares the messages field by field, so any change in the record, a new last-seen
            // time included, makes a new detail. The mere passing of time does not; refreshAges
            // deals with that.
            return google::protobuf::util::MessageDifferencer::Equals(current.gateway(), *selected);
        },
        [&] { return new GatewayDetail(*selected, *_navigation); });
}
