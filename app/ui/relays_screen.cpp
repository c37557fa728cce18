/*
 * Shows the edge store's relays as a searchable list with a detail pane. A change in the edge
 * store runs _render, which takes the records, filters the rows and redraws the subtitle and the
 * detail; typing in the search field does the same work without reading new records into the list.
 * The filter text, the count of matches and the list's selection are the shared state. _setRows
 * has to run before _renderSubtitle, which prints the count it left behind.
 */
#include "app/ui/relays_screen.h"

#include "app/state/edge_store.h"
#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/copy_link.h"
#include "app/ui/widgets/detail_parts.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_async/src/text_table.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

namespace {

// The columns work on pointers to relays, not on copies: a relay must outlive the calls of the
// cell and sort functions that read it.
std::vector<WendrelColumn<const cv1::Relay *>> relayColumns()
{
    using R = const cv1::Relay *;
    std::vector<WendrelColumn<R>> columns;
    columns.push_back(textColumn<R>(
        QStringLiteral("id"), QStringLiteral("Relay"), [](R r) { return qs(r->id()); }, 3));
    columns.push_back(textColumn<R>(
        QStringLiteral("tenant"), QStringLiteral("Tenant"), [](R r) { return qs(r->tenant()); },
        2));
    columns.push_back(textColumn<R>(
        QStringLiteral("host"), QStringLiteral("Host"), [](R r) { return qs(r->host()); }, 3));
    // Built by hand because the cell shows a word while the order comes from a number: "no" sorts
    // as 0 and "yes" as 1.
    columns.push_back({.id = QStringLiteral("hub"),
                       .title = QStringLiteral("Hub"),
                       .cell = [](R r) { return WendrelCell(r->hub() ? "yes" : "no"); },
                       .sortKey = [](R r) { return WendrelSortKey(r->hub() ? 1 : 0); },
                       .width = 50.0,
                       .flex = 1});
    return columns;
}

} // namespace

// The order of the checks is the rule: off wins over stale, and stale over the reported state.
// Tenant "t1" with its live view off reads "live view off (tenant t1)" even if its relay was last
// reported up. A state outside the table reads "Unknown (tenant t1 live view)".
QString relayStateText(const cv1::Tenant &tenant)
{
    const QString id = qs(tenant.id());
    const auto &live = tenant.live();
    if (live.off())
        return QStringLiteral("live view off (tenant %1)").arg(id);
    if (live.stale())
        return QStringLiteral("stale (tenant %1)").arg(id);
    static constexpr auto kStates = textTable<cv1::RelayLiveState>({
        {cv1::RELAY_LIVE_STATE_UP, u"Up"},
        {cv1::RELAY_LIVE_STATE_DOWN, u"Down"},
    });
    return QStringLiteral("%1 (tenant %2 live view)")
        .arg(kStates.toText(live.relay(), u"Unknown"), id);
}

// The detail is a snapshot with no way to update it. It keeps its own copy of the relay and the
// state text so that RelaysScreen::_renderDetail can compare them with the current data and build
// a new detail when they differ.
RelayDetail::RelayDetail(const cv1::Relay &relay, const std::optional<cv1::Tenant> &tenant,
                         Navigation &navigation, QWidget *parent)
    : QWidget(parent), _relay(relay)
{
    // Without a tenant the text stays unset and the "Relay state" row is left out below, which
    // differs from a known tenant whose state is "Unknown".
    if (tenant)
        _stateText = relayStateText(*tenant);
    setObjectName(QStringLiteral("relay-detail-%1").arg(qs(relay.id())));
    QList<QWidget *> lines;
    auto *headline = new WendrelLabel(qs(relay.id()), WendrelTextRole::headline());
    headline->setObjectName(QStringLiteral("relay-detail-title"));
    // Copied for the lambda below, which runs on a later click, when the `relay` reference may no
    // longer be valid.
    const QString relayId = qs(relay.id());
    lines << headlineWithCopyLink(headline, copyLinkButton(
                                                [relayId] {
                                                    return DeepLink{LinkTarget::relay, relayId};
                                                },
                                                QStringLiteral("relay-copy-link")));

    const QString tenantId = qs(relay.tenant());
    // Stays empty for a relay that names no tenant, as there is nothing to open.
    std::function<void()> openTenant;
    if (!tenantId.isEmpty()) {
        // The click may come after the navigation is gone; the guarded pointer then makes it do
        // nothing.
        QPointer<Navigation> nav(&navigation);
        openTenant = [nav, tenantId] {
            if (nav)
                nav->openTenant(tenantId);
        };
    }
    lines << linkedFactRow(QStringLiteral("Tenant"), tenantId, QStringLiteral("relay-tenant"),
                           QStringLiteral("Open tenant"), QStringLiteral("relay-open-tenant"),
                           std::move(openTenant));

    lines << new FactRow(QStringLiteral("Host"), qs(relay.host()))
          << new FactRow(QStringLiteral("SSH user"), qs(relay.ssh_user()))
          << new FactRow(QStringLiteral("Downstream port"),
                         QString::number(relay.downstream_port()))
          << new FactRow(QStringLiteral("Hub"), relay.hub()
                                                    ? QStringLiteral("yes, beside this relay")
                                                    : QStringLiteral("no"));
    if (_stateText) {
        auto *state = new WendrelSelectableText(*_stateText, WendrelTextRole::body());
        auto *row = new WendrelFormRow(QStringLiteral("Relay state"), state, 150);
        row->setObjectName(QStringLiteral("relay-state"));
        lines << row;
    }
    lines << new FactRow(QStringLiteral("Version"), QString::number(relay.version()))
          << new FactRow(
                 QStringLiteral("Updated"),
                 updatedText(relay.has_updated_at(), relay.updated_at(), relay.updated_by()));
    lines << new FormHeading(QStringLiteral("Settings"));
    lines << settingsRows(relay.settings());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detailColumn(lines));
}

RelaysScreen::RelaysScreen(EdgeStore &edge, TenantsStore &tenants, Navigation &navigation,
                           AppCommands &commands, QWidget *parent)
    : RecordScreen(QStringLiteral("relays"), edge, tenants, navigation, parent),
      _list(relayColumns(), {.name = QStringLiteral("relays"),
                             .title = QStringLiteral("Relays"),
                             .sortColumn = QStringLiteral("id"),
                             .placeholder = QStringLiteral("Select a relay"),
                             .detailWidth = WendrelMetrics::SplitPane::wideDetailWidth,
                             .onSelect = [this] { _renderDetail(); }})
{
    _search = new WendrelSearchField(QStringLiteral("Search relays"));
    _search->setObjectName(QStringLiteral("relays-search"));
    _search->setAccessibleName(QStringLiteral("Search relays"));
    // Blanks around the text do not count: " eu " searches for "eu", and blanks alone list every
    // relay.
    _search->setOnChanged([this](const QString &text) {
        _query = text.trimmed();
        _setRows();
        _renderSubtitle();
        _renderDetail();
    });
    _navBar = new WendrelNavBar(QStringLiteral("Relays"), QString(), {_back}, {_search, _refresh});
    _list.fill(this, _navBar);

    connect(&edge, &EdgeStore::changed, this, &RelaysScreen::_render);
    // The rows show just the tenant id stored in the relay, so a tenant change can alter nothing
    // here but the relay state in the detail.
    connect(&tenants, &TenantsStore::changed, this, [this] { _detailLater.request(); });
    connect(&navigation, &Navigation::changed, this, &RelaysScreen::_followNavigation);
    // The tenants are needed as well as the relays: the detail looks up the relay's tenant for its
    // state.
    loadOnFirstShow(this, [this] {
        if (!_edge || !_tenants)
            return;
        _edge->ensureRelays();
        _tenants->ensureLoaded();
    });
    // The old query is selected so that typing replaces it.
    const auto focusSearch = [this] {
        _search->setFocus(Qt::ShortcutFocusReason);
        _search->selectAll();
    };
    commands.bindWhileShown(this,
                            {{Cmd::refresh, [this] { refresh(); }}, {Cmd::search, focusSearch}});
    // The signals report later changes only, so the present state is drawn by hand. The navigation
    // comes first: its record is then already selected when _render sets the first rows, and
    // _setRows can reveal it.
    _followNavigation();
    _render();
}

void RelaysScreen::refresh()
{
    if (_edge)
        _edge->reloadRelays(true);
}

std::optional<QString> RelaysScreen::_wantedId(const Navigation &navigation) const
{
    return navigation.relayId();
}

// The rows may not be there yet when the navigation asks; _setRows repeats the reveal each time it
// sets rows while this relay is still selected.
void RelaysScreen::_openWanted(const QString &id)
{
    _list.select({id});
    _list.reveal(id);
}

void RelaysScreen::_render()
{
    if (!_edge)
        return;
    _renderRefresh(_edge->relaysLoading(), [this] { refresh(); });
    showError(_list.error(), _edge->relaysError());
    // Rows are filtered again only when take returns true. The other parts follow on every call,
    // because the loading flag or the error can change while the records stay the same.
    if (_list.take(_edge->relays()))
        _setRows();
    _renderSubtitle();
    // Loading goes before the query: with "eu" typed, an empty table says "Loading…" during a load
    // and "No relays match" after it.
    _list.table()->setEmptyText(_edge->relaysLoading() ? QStringLiteral("Loading…")
                                : _query.isEmpty()     ? QStringLiteral("No relays")
                                                       : QStringLiteral("No relays match"));
    _renderDetail();
}

namespace {

// The search matches a relay's id, its tenant and its host, ignoring case.
bool relayMatches(const cv1::Relay &r, const QString &query)
{
    if (query.isEmpty())
        return true;
    // The pointers refer to the strings inside `r`, so only the field being tested is converted.
    // Query "EU" finds a relay whose host is "gw-eu-1".
    for (const std::string *field : {&r.id(), &r.tenant(), &r.host()}) {
        if (QString::fromStdString(*field).contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

void RelaysScreen::_setRows()
{
    _matching = _list.setRows([this](const cv1::Relay &r) { return relayMatches(r, _query); });
    // Once the user has selected another relay, the list no longer jumps back to the one the
    // navigation asked for.
    if (_seenId() && _list.selection().contains(*_seenId()))
        _list.reveal(*_seenId());
}

void RelaysScreen::_renderSubtitle()
{
    // Blank until the relays are loaded, so that no count of zero appears before the first answer.
    if (!_edge || !_edge->relaysLoaded()) {
        _navBar->setSubtitle(QString());
        return;
    }
    const qsizetype total = _edge->relays().size();
    const QString count = _query.isEmpty()
                              ? countNoun(total, QStringLiteral("relay"), QStringLiteral("relays"))
                              : shownOfTotal(_matching, total);
    _navBar->setSubtitle(count + _asOf());
}

// The tenant stays unset when no relay is selected, the relay names no tenant, or the tenants
// store is gone or does not know the id. Both callbacks below dereference `selected`, so they may
// run only while a relay is selected.
void RelaysScreen::_renderDetail()
{
    if (!_navigation)
        return;
    const cv1::Relay *selected = _list.selected();
    std::optional<cv1::Tenant> tenant;
    if (selected && _tenants && !selected->tenant().empty())
        tenant = _tenants->byId(qs(selected->tenant()));
    // Rebuilt only when what it shows changed.
    _list.showDetail<RelayDetail>(
        selected,
        [&](const RelayDetail &current) {
            // The state is compared as finished text: a tenant refresh that leaves it "Up" keeps
            // the widget. An unknown tenant equals a detail built without one.
            return google::protobuf::util::MessageDifferencer::Equals(current.relay(), *selected) &&
                   current.stateText() ==
                       (tenant ? std::optional(relayStateText(*tenant)) : std::nullopt);
        },
        [&] { return new RelayDetail(*selected, tenant, *_navigation); });
}
