/*
 * Draws a tenant's relays from the edge store and its gateways from the tenant's pager as two
 * sections of one scrolling column. The constructor builds the fixed widgets once and connects
 * both sources; after that each change passes through a render step, which checks that its source
 * still exists, and a patch step, which reuses the rows kept by id. The two row hashes hold plain
 * pointers to widgets that the sections delete, so a patch must drop the entries of vanished rows
 * before it hands the new children over.
 */
#include "app/ui/tenants/edge_tab.h"

#include "app/state/edge_store.h"
#include "app/state/health.h"
#include "app/ui/widgets/detail_parts.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_async/src/text_table.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QSet>
#include <QVBoxLayout>

namespace {

const QString kSeparator = QStringLiteral("  \u00b7  ");

WendrelIcon *chevron()
{
    return new WendrelIcon(WendrelGlyph::chevronRight, 12, &WendrelPalette::tertiaryText);
}

// The live state is kept per tenant, not per relay, so the same word ends up on each relay row. A
// value other than up or down reads as "unknown".
QString relayState(const cv1::Tenant &tenant)
{
    static constexpr auto kStates = textTable<cv1::RelayLiveState>({
        {cv1::RELAY_LIVE_STATE_UP, u"up"},
        {cv1::RELAY_LIVE_STATE_DOWN, u"down"},
    });
    return kStates.toText(tenant.live().relay(), u"unknown");
}

// The one row of a section with nothing to list: "Loading…" or what the tenant lacks. Made
// while needed; the section deletes it once it is left out.
WendrelRow *edgePlaceholder(QPointer<WendrelRow> &row, const QString &text, const QString &name)
{
    // The pointer turns null by itself once the section has deleted the row, so the next empty
    // spell makes a fresh one. While the row is still there only its title changes, such as from
    // "Loading…" to "This tenant has no relay".
    if (!row) {
        row = new WendrelRow(text);
        row->setObjectName(name);
    }
    row->setTitle(text);
    return row;
}

} // namespace

QString gatewayLine(const cv1::Gateway &gateway)
{
    const Health h = gatewayHealth(gateway);
    // Detail and refusals describe the present moment, so they are left out when there is no live
    // state, or when it is off or stale.
    const bool current = gateway.has_live() && !gateway.live().off() && !gateway.live().stale();
    QStringList parts{h.label};
    if (current) {
        parts.append(h.detail);
        if (gateway.live().refusals() > 0)
            parts.append(countNoun(gateway.live().refusals(), QStringLiteral("refusal"),
                                   QStringLiteral("refusals")));
    }
    parts.append(qs(gateway.rx_host()));
    if (!gateway.relay().empty())
        parts.append(QStringLiteral("via ") + qs(gateway.relay()));
    // Detail and host may be empty; dropping the empty parts keeps two separators from standing
    // side by side. With no detail, host "rx1" and relay "r7", the line is the label, "rx1" and
    // "via r7".
    parts.removeAll(QString());
    return parts.join(kSeparator);
}

EdgeTab::EdgeTab(Navigation &navigation, EdgeStore &edge, const cv1::Tenant &tenant,
                 QWidget *parent)
    : EdgeBackedTab(edge, tenant, parent), _navigation(&navigation)
{
    setObjectName(QStringLiteral("tab-edge"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new TabScroll;
    layout->addWidget(_scroll);
    QVBoxLayout *column = _scroll->column();

    _relaysError = new ErrorNote;
    _relaysError->setObjectName(QStringLiteral("edge-relays-error"));
    _relaysError->hide();
    column->addWidget(_relaysError);
    _relaySection = new WendrelSection(QStringLiteral("Relays (0)"));
    _relaySection->setObjectName(QStringLiteral("edge-relays"));
    column->addWidget(_relaySection);

    _gatewaySection = new WendrelSection(QStringLiteral("Gateways"));
    _gatewaySection->setObjectName(QStringLiteral("edge-gateways"));
    column->addWidget(_gatewaySection);
    _gatewaysError = new ErrorNote;
    _gatewaysError->setObjectName(QStringLiteral("edge-gateways-error"));
    _gatewaysError->hide();
    column->addWidget(_gatewaysError);

    // The button holds a guarded pointer of its own, so a press does nothing once the pager is
    // gone.
    QPointer<GatewayPager> pager = _pager;
    _more = new WendrelButton(QStringLiteral("Load more"), WendrelButtonKind::secondary, [pager] {
        if (pager)
            pager->loadMore();
    });
    _more->setObjectName(QStringLiteral("edge-more"));
    _moreRow = new QWidget;
    auto *moreLayout = new QHBoxLayout(_moreRow);
    moreLayout->setContentsMargins(0, 0, 0, 0);
    moreLayout->addWidget(_more);
    moreLayout->addStretch(1);
    column->addWidget(_moreRow);

    // The gateway lines tell when each was last seen ("3 min ago").
    onAgeTick(this, [this] { _renderGateways(); });
    // Relays and gateways come from different sources, so each signal redraws its own section and
    // leaves the other alone.
    connect(&edge, &EdgeStore::changed, this, &EdgeTab::_renderRelays);
    connect(_pager, &GatewayPager::changed, this, &EdgeTab::_renderGateways);
    // The override can't be reached from the base class's constructor, so the first draw has to
    // happen here, after all the widgets it writes to exist.
    _render();
}

void EdgeTab::_render()
{
    _renderRelays();
    _renderGateways();
}

WendrelRow *EdgeTab::_relayRow(const QString &id)
{
    // Indexing adds a null entry for an unknown id, which is the sign to make the row. The
    // reference lets the assignment below store the new row in the hash.
    WendrelRow *&row = _relayRows[id];
    if (!row) {
        QPointer<Navigation> navigation = _navigation;
        const QString tenantId = qs(_tenant.id());
        row = new WendrelRow(id, QString(), nullptr, chevron(), [navigation, id, tenantId] {
            if (navigation)
                navigation->openRelay(id, tenantId);
        });
        row->setObjectName(QStringLiteral("edge-relay-") + id);
    }
    return row;
}

// Returns a reference into the hash, to be used before another row is added, since an insertion
// may move the entries.
EdgeTab::GatewayRow &EdgeTab::_gatewayRow(const QString &id)
{
    auto found = _gatewayRows.find(id);
    if (found != _gatewayRows.end())
        return *found;
    QPointer<Navigation> navigation = _navigation;
    const QString tenantId = qs(_tenant.id());
    // A neutral start value; _patchGateways sets the real health right after it gets the row.
    auto *dot = new HealthDot(Health{HealthKind::off, QString(), QString()}, 10);
    auto *row = new WendrelRow(id, QString(), dot, chevron(), [navigation, id, tenantId] {
        if (navigation)
            navigation->openGateway(id, tenantId);
    });
    row->setObjectName(QStringLiteral("edge-gateway-") + id);
    return *_gatewayRows.insert(id, GatewayRow{row, dot});
}

void EdgeTab::_renderRelays()
{
    if (!_edge)
        return;
    // The whole patch runs inside this call, so that the reading position can be held across every
    // change of height.
    _scroll->keepReadingPlace([this] { _patchRelays(); });
}

void EdgeTab::_patchRelays()
{
    showError(_relaysError, _edge->relaysError());
    const QList<cv1::Relay> relays = _edge->relaysOf(qs(_tenant.id()));
    // One relay gives "Relay", three give "Relays (3)".
    const QString title = relays.size() == 1
                              ? QStringLiteral("Relay")
                              : QStringLiteral("Relays (%1)").arg(formatCount(relays.size()));
    _relaySection->titleLabel()->setText(title);
    _relaySection->setAccessibleName(title);

    QList<QWidget *> rows;
    if (relays.isEmpty()) {
        // An empty list alone doesn't tell "none" from "not here yet"; the loaded flag decides the
        // wording.
        rows.append(edgePlaceholder(_relaysPlaceholder,
                                    _edge->relaysLoaded()
                                        ? QStringLiteral("This tenant has no relay")
                                        : QStringLiteral("Loading…"),
                                    QStringLiteral("edge-relays-placeholder")));
    } else {
        // Worked out once, as it is the same for each row. A hub on port 9000 reads as its host
        // with ":9000", then "hub", then "tenant relay state up".
        const QString state = relayState(_tenant);
        for (const cv1::Relay &r : relays) {
            QString subtitle =
                qs(r.host()) + QLatin1Char(':') + QString::number(r.downstream_port());
            if (r.hub())
                subtitle += kSeparator + QStringLiteral("hub");
            subtitle += kSeparator + QStringLiteral("tenant relay state ") + state;
            WendrelRow *row = _relayRow(qs(r.id()));
            row->setSubtitle(subtitle);
            rows.append(row);
        }
    }
    // Rows of relays that went are deleted by the section; forget them first.
    for (auto it = _relayRows.begin(); it != _relayRows.end();) {
        if (!rows.contains(it.value()))
            it = _relayRows.erase(it);
        else
            ++it;
    }
    // The list gives both the content and the order: rows already there are kept and moved, and
    // rows left out, the placeholder among them, are deleted.
    _relaySection->setChildren(rows);
}

void EdgeTab::_renderGateways()
{
    if (!_pager)
        return;
    _scroll->keepReadingPlace([this] { _patchGateways(); });
}

void EdgeTab::_patchGateways()
{
    const QList<cv1::Gateway> &items = _pager->items();
    const QString title = _pager->loaded() ? QStringLiteral("Gateways (%1), not connected first")
                                                 .arg(shownOfTotal(items.size(), _pager->total()))
                                           : QStringLiteral("Gateways");
    _gatewaySection->titleLabel()->setText(title);
    _gatewaySection->setAccessibleName(title);

    QList<QWidget *> rows;
    // The ids drawn in this pass: they filter out repeats, and afterwards tell which kept rows to
    // forget.
    QSet<QString> shown;
    if (items.isEmpty()) {
        rows.append(edgePlaceholder(_gatewaysPlaceholder,
                                    _pager->loaded() ? QStringLiteral("This tenant has no gateway")
                                                     : QStringLiteral("Loading…"),
                                    QStringLiteral("edge-gateways-placeholder")));
    } else {
        rows.reserve(items.size());
        // Taken once, so that all the dots in a pass are judged against the same moment.
        const QDateTime now = AgeClock::now();
        for (const cv1::Gateway &g : sortedGateways(items)) {
            const QString id = qs(g.id());
            if (shown.contains(id))
                continue; // one row per id, even if a page repeats one
            shown.insert(id);
            GatewayRow &row = _gatewayRow(id);
            const Health health = gatewayHealth(g, now);
            // Age ticks and live changes come often, so a dot whose health is the same is left
            // untouched.
            if (row.dot->health() != health)
                row.dot->setHealth(health);
            row.row->setSubtitle(gatewayLine(g));
            rows.append(row.row);
        }
    }
    // With no items the set is empty and all entries go, which must happen before setChildren
    // deletes their widgets.
    for (auto it = _gatewayRows.begin(); it != _gatewayRows.end();) {
        if (!shown.contains(it.key()))
            it = _gatewayRows.erase(it);
        else
            ++it;
    }
    _gatewaySection->setChildren(rows);

    showError(_gatewaysError, _pager->error());
    // A page token means there is another page to ask for; without one the whole row with the
    // button disappears.
    _moreRow->setVisible(_pager->nextPageToken().has_value());
    _more->setBusy(_pager->loading());
}
