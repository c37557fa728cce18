/*
 * Lists the settings of a tenant, its relays and its loaded gateways in one table, one row per
 * scope and key. Each change of the edge store or the pager rebuilds the flat list of rows, which
 * reaches the table only if it differs from the last one. While gateway pages remain, a banner
 * tells how many gateways are covered and offers to load more.
 */
#include "app/ui/tenants/settings_tab.h"

#include "app/state/edge_store.h"
#include "app/ui/record_list.h"
#include "app/ui/widgets/format.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/metrics.h"

#include <QVBoxLayout>

#include <algorithm>

namespace {

// Joins scope and setting into a row's key. Scopes contain spaces themselves ("relay r1"), so a
// space could not mark where the setting starts.
constexpr QChar kKeyBreak = QChar(0);

// A protobuf map has no order of its own; its entries are listed by key so that the table's
// order among equal scopes is the same every time.
void appendMap(std::vector<SettingRow> &rows, const QString &scope,
               const google::protobuf::Map<std::string, std::string> &map)
{
    // Sorted in a list of its own, so that scopes added earlier keep their places. Keys are unique
    // within a map, so no two entries tie.
    std::vector<SettingRow> own;
    own.reserve(map.size());
    for (const auto &[k, v] : map)
        own.push_back({scope, QString::fromStdString(k), QString::fromStdString(v)});
    std::sort(own.begin(), own.end(), [](const SettingRow &a, const SettingRow &b) {
        return QString::compare(a.key, b.key, Qt::CaseSensitive) < 0;
    });
    rows.insert(rows.end(), own.begin(), own.end());
}

} // namespace

std::vector<SettingRow> settingRows(const cv1::Tenant &tenant, const QList<cv1::Relay> &relays,
                                    const QList<cv1::Gateway> &gateways)
{
    // The tenant comes first, then relays and gateways in the order given.
    std::vector<SettingRow> rows;
    appendMap(rows, QStringLiteral("tenant"), tenant.settings());
    for (const cv1::Relay &r : relays)
        appendMap(rows, QStringLiteral("relay ") + QString::fromStdString(r.id()), r.settings());
    for (const cv1::Gateway &g : gateways)
        appendMap(rows, QStringLiteral("gateway ") + QString::fromStdString(g.id()), g.settings());
    return rows;
}

SettingsTab::SettingsTab(EdgeStore &edge, const cv1::Tenant &tenant, QWidget *parent)
    : EdgeBackedTab(edge, tenant, parent)
{
    setObjectName(QStringLiteral("tab-settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);

    QPointer<GatewayPager> pager = _pager;
    _more = new WendrelButton(QStringLiteral("Load more"), WendrelButtonKind::secondary, [pager] {
        if (pager)
            pager->loadMore();
    });
    _more->setCompact(true);
    _more->setObjectName(QStringLiteral("settings-more"));
    _banner = new WendrelBanner(QString(), WendrelTone::accent, _more);
    _banner->setObjectName(QStringLiteral("settings-partial"));
    auto *bannerBox = new QWidget;
    auto *bannerLayout = new QVBoxLayout(bannerBox);
    bannerLayout->setContentsMargins(20, 0, 20, 0);
    bannerLayout->addWidget(_banner);
    layout->addWidget(bannerBox);

    using S = const SettingRow &;
    std::vector<WendrelColumn<SettingRow>> columns;
    columns.push_back(textColumn<SettingRow>(
        QStringLiteral("scope"), QStringLiteral("Scope"), [](S r) { return r.scope; }, 3));
    columns.push_back(textColumn<SettingRow>(
        QStringLiteral("key"), QStringLiteral("Setting"), [](S r) { return r.key; }, 5));
    columns.push_back(textColumn<SettingRow>(
        QStringLiteral("value"), QStringLiteral("Value"), [](S r) { return r.value; }, 5));
    _table = new WendrelTableOf<SettingRow>(
        std::move(columns), [](const SettingRow &r) { return r.scope + kKeyBreak + r.key; });
    _table->setObjectName(QStringLiteral("settings-table"));
    _table->setAccessibleName(QStringLiteral("Settings"));
    _table->setRowHeight(WendrelMetrics::Table::rowHeight);
    _table->setInitialSort(QStringLiteral("scope"), true);
    // Copying takes the part after the break: the row of scope "tenant" and setting "codec" copies
    // "codec".
    _table->setCopyIdOf([](const QString &key) { return key.section(kKeyBreak, 1); });
    // The table reports a selection and the tab hands it back, keeping its own copy.
    _table->setOnSelectionChanged([this](const QSet<QString> &keys) {
        _selection = keys;
        _table->setSelected(keys);
    });
    bannerBox->setObjectName(QStringLiteral("settings-partial-box"));
    layout->addWidget(_table, 1);

    // Both sources feed the same table, so either one redraws all of it.
    connect(&edge, &EdgeStore::changed, this, &SettingsTab::_render);
    connect(_pager, &GatewayPager::changed, this, &SettingsTab::_render);
    _render();
}

void SettingsTab::_render()
{
    if (!_edge || !_pager)
        return;
    std::vector<SettingRow> rows = settingRows(
        _tenant, _edge->relaysOf(QString::fromStdString(_tenant.id())), _pager->items());
    // An empty first list equals the empty stored one; the flag makes sure the table is still
    // given its rows once.
    if (!_hasRows || rows != _rows) {
        // A copy is kept for the next comparison, as the list itself is moved into the table.
        _rows = rows;
        _hasRows = true;
        _table->setRows(std::move(rows));
    }
    // "No settings" is certain only once relays and gateways have both arrived.
    _table->setEmptyText(_edge->relaysLoaded() && _pager->loaded() ? QStringLiteral("No settings")
                                                                   : QStringLiteral("Loading…"));
    const bool partial = bool(_pager->nextPageToken());
    // Hides the box around the banner, so that its margins go too.
    _banner->parentWidget()->setVisible(partial);
    if (partial) {
        _banner->setMessage(QStringLiteral("Settings of %1 gateways are shown.")
                                .arg(shownOfTotal(_pager->items().size(), _pager->total())));
        _more->setBusy(_pager->loading());
    }
}
