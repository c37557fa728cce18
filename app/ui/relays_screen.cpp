#include "app/ui/relays_screen.h"

#include "app/state/edge_store.h"
#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/copy_link.h"
#include "app/ui/detail_parts.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_async/src/text_table.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

namespace {

std::vector<WendrelColumn<const cv1::Relay *>> relayColumns()
{
    using R = const cv1::Relay *;
    std::vector<WendrelColumn<R>> columns;
    columns.push_back({.id = QStringLiteral("id"),
                       .title = QStringLiteral("Relay"),
                       .cell = [](R r) { return WendrelCell(qs(r->id())); },
                       .sortKey = [](R r) { return WendrelSortKey(qs(r->id())); },
                       .flex = 3});
    columns.push_back({.id = QStringLiteral("tenant"),
                       .title = QStringLiteral("Tenant"),
                       .cell = [](R r) { return WendrelCell(qs(r->tenant())); },
                       .sortKey = [](R r) { return WendrelSortKey(qs(r->tenant())); },
                       .flex = 2});
    columns.push_back({.id = QStringLiteral("host"),
                       .title = QStringLiteral("Host"),
                       .cell = [](R r) { return WendrelCell(qs(r->host())); },
                       .sortKey = [](R r) { return WendrelSortKey(qs(r->host())); },
                       .flex = 3});
    columns.push_back({.id = QStringLiteral("hub"),
                       .title = QStringLiteral("Hub"),
                       .cell = [](R r) { return WendrelCell(r->hub() ? "yes" : "no"); },
                       .sortKey = [](R r) { return WendrelSortKey(r->hub() ? 1 : 0); },
                       .width = 50.0,
                       .flex = 1});
    return columns;
}

} // namespace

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

RelayDetail::RelayDetail(const cv1::Relay &relay, const std::optional<cv1::Tenant> &tenant,
                         Navigation &navigation, QWidget *parent)
    : QWidget(parent), _relay(relay)
{
    if (tenant)
        _stateText = relayStateText(*tenant);
    setObjectName(QStringLiteral("relay-detail-%1").arg(qs(relay.id())));
    QList<QWidget *> lines;
    auto *headline = new WendrelLabel(qs(relay.id()), WendrelTextRole::headline());
    headline->setObjectName(QStringLiteral("relay-detail-title"));
    const QString relayId = qs(relay.id());
    lines << headlineWithCopyLink(headline, copyLinkButton(
                                                [relayId] {
                                                    return DeepLink{LinkTarget::relay, relayId};
                                                },
                                                QStringLiteral("relay-copy-link")));

    const QString tenantId = qs(relay.tenant());
    std::function<void()> openTenant;
    if (!tenantId.isEmpty()) {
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
    : QWidget(parent), _edge(&edge), _tenants(&tenants), _navigation(&navigation),
      _commands(&commands)
{
    setObjectName(QStringLiteral("relays-screen"));

    _back = backToTenantSlot();
    backToTenantKeys(this, navigation);
    _refresh = new WendrelButton(QString(), WendrelButtonKind::secondary);
    _refresh->setGlyph(WendrelGlyph::refresh);
    _refresh->setObjectName(QStringLiteral("relays-refresh"));
    _refresh->setAccessibleName(QStringLiteral("Refresh"));
    _search = new WendrelSearchField(QStringLiteral("Search relays"), 220);
    _search->setObjectName(QStringLiteral("relays-search"));
    _search->setAccessibleName(QStringLiteral("Search relays"));
    _search->setOnChanged([this](const QString &text) {
        _query = text.trimmed();
        _setRows();
        _renderSubtitle();
        _renderDetail();
    });
    _navBar =
        new WendrelNavBar(QStringLiteral("Relays"), QString(), {_back}, {_search, _refresh});

    _error = new ErrorNote;
    _error->hide();
    _error->setObjectName(QStringLiteral("relays-error"));

    _table = new Table(relayColumns(), [](const cv1::Relay *r) { return qs(r->id()); });
    _table->setObjectName(QStringLiteral("relays-table"));
    _table->setAccessibleName(QStringLiteral("Relays"));
    _table->setInitialSort(QStringLiteral("id"), true);
    _table->setRowHeight(28);
    _table->setOnSelectionChanged([this](const QSet<QString> &keys) { _select(keys); });

    _split =
        new WendrelSplitPane(_table, new WendrelEmpty(QStringLiteral("Select a relay")), 460, 320);

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(_error);
    bodyLayout->addWidget(_split, 1);
    auto *page = new WendrelScaffold(body, _navBar);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    connect(&edge, &EdgeStore::changed, this, &RelaysScreen::_render);
    connect(&tenants, &TenantsStore::changed, this, [this] {
        // A burst of single refreshes notifies once per answer: the detail follows once,
        // before the next frame.
        if (_detailPending)
            return;
        _detailPending = true;
        QTimer::singleShot(0, this, [this] {
            _detailPending = false;
            _renderDetail();
        });
    });
    connect(&navigation, &Navigation::changed, this, &RelaysScreen::_followNavigation);
    _followNavigation();
    _render();
}

RelaysScreen::~RelaysScreen()
{
    if (_commands) {
        _commands->unbind(Cmd::refresh, this);
        _commands->unbind(Cmd::search, this);
    }
}

QWidget *RelaysScreen::detail() const
{
    return _split->detail();
}

void RelaysScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_commands) {
        _commands->bind(Cmd::refresh, this, [this] { refresh(); });
        _commands->bind(Cmd::search, this, [this] {
            _search->setFocus(Qt::ShortcutFocusReason);
            _search->selectAll();
        });
    }
    if (_started)
        return;
    _started = true;
    QTimer::singleShot(0, this, [this] {
        if (!isVisible() || !_edge || !_tenants)
            return;
        _edge->ensureRelays();
        _tenants->ensureLoaded();
    });
}

void RelaysScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_commands) {
        _commands->unbind(Cmd::refresh, this);
        _commands->unbind(Cmd::search, this);
    }
}

void RelaysScreen::refresh()
{
    if (_edge)
        _edge->reloadRelays(true);
}

void RelaysScreen::_select(const QSet<QString> &keys)
{
    _selection = keys;
    _table->setSelected(keys);
    _renderDetail();
}

void RelaysScreen::_followNavigation()
{
    if (!_navigation)
        return;
    updateBackToTenant(_back, *_navigation);
    const auto &wanted = _navigation->relayId();
    if (wanted == _seenRelayId)
        return;
    _seenRelayId = wanted;
    if (wanted) {
        _select({*wanted});
        if (const int row = _table->rowOfKey(*wanted); row >= 0)
            _table->_reveal(row);
    }
}

void RelaysScreen::followLiveState(Workspace &workspace)
{
    _live = &workspace;
    connect(&workspace.watcher(), &WatchController::pausedChanged, this, &RelaysScreen::_render);
    _render();
}

void RelaysScreen::_render()
{
    if (!_edge)
        return;
    if (_edge->relaysLoading())
        _refresh->setOnPressed({});
    else
        _refresh->setOnPressed([this] { refresh(); });
    showError(_error, _edge->relaysError());
    if (_shown.constData() != _edge->relays().constData() ||
        _shown.size() != _edge->relays().size()) {
        _shown = _edge->relays();
        _setRows();
    }
    _renderSubtitle();
    _table->setEmptyText(_edge->relaysLoading() ? QStringLiteral("Loading…")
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
    for (const std::string *field : {&r.id(), &r.tenant(), &r.host()}) {
        if (QString::fromStdString(*field).contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

void RelaysScreen::_setRows()
{
    std::vector<const cv1::Relay *> rows;
    rows.reserve(size_t(_shown.size()));
    for (const cv1::Relay &r : std::as_const(_shown)) {
        if (relayMatches(r, _query))
            rows.push_back(&r);
    }
    _matching = int(rows.size());
    _table->setRows(std::move(rows));
    if (_seenRelayId && _selection.contains(*_seenRelayId)) {
        if (const int row = _table->rowOfKey(*_seenRelayId); row >= 0)
            _table->_reveal(row);
    }
}

void RelaysScreen::_renderSubtitle()
{
    if (!_edge || !_edge->relaysLoaded()) {
        _navBar->setSubtitle(QString());
        return;
    }
    const qsizetype total = _edge->relays().size();
    const QString count = _query.isEmpty()
                              ? countNoun(total, QStringLiteral("relay"), QStringLiteral("relays"))
                              : shownOfTotal(_matching, total);
    _navBar->setSubtitle(count + asOfSuffix(_live ? _live->pausedSince() : std::nullopt));
}

void RelaysScreen::_renderDetail()
{
    if (!_navigation)
        return;
    const cv1::Relay *selected = nullptr;
    std::vector<std::string> chosen;
    for (const QString &id : std::as_const(_selection))
        chosen.push_back(id.toStdString());
    for (const cv1::Relay &r : std::as_const(_shown)) {
        if (chosen.empty())
            break;
        if (std::find(chosen.begin(), chosen.end(), r.id()) != chosen.end()) {
            selected = &r;
            break;
        }
    }
    auto *current = qobject_cast<RelayDetail *>(_split->detail());
    if (!selected) {
        if (current || !qobject_cast<WendrelEmpty *>(_split->detail()))
            _split->setDetail(new WendrelEmpty(QStringLiteral("Select a relay")));
        return;
    }
    std::optional<cv1::Tenant> tenant;
    if (_tenants && !selected->tenant().empty())
        tenant = _tenants->byId(qs(selected->tenant()));
    // Rebuilt only when what it shows changed, so a selection in its texts survives updates.
    if (current &&
        google::protobuf::util::MessageDifferencer::Equals(current->relay(), *selected) &&
        current->stateText() == (tenant ? std::optional(relayStateText(*tenant)) : std::nullopt))
        return;
    _split->setDetail(new RelayDetail(*selected, tenant, *_navigation));
}
