#include "app/ui/tenants/edge_tab.h"

#include "app/state/edge_store.h"
#include "app/state/health.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/list.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kSeparator = QStringLiteral("  \u00b7  ");

QString str(const std::string &s)
{
    return QString::fromStdString(s);
}

WendrelIcon *chevron()
{
    return new WendrelIcon(WendrelGlyph::chevronRight, 12, &WendrelPalette::tertiaryText);
}

QString relayState(const cv1::Tenant &tenant)
{
    switch (tenant.live().relay()) {
    case cv1::RELAY_LIVE_STATE_UP:
        return QStringLiteral("up");
    case cv1::RELAY_LIVE_STATE_DOWN:
        return QStringLiteral("down");
    default:
        return QStringLiteral("unknown");
    }
}

} // namespace

QString gatewayLine(const cv1::Gateway &gateway)
{
    const Health h = gatewayHealth(gateway);
    const bool current = gateway.has_live() && !gateway.live().off() && !gateway.live().stale();
    QStringList parts{h.label};
    if (current) {
        parts.append(h.detail);
        if (gateway.live().refusals() > 0)
            parts.append(QStringLiteral("%1 refusals").arg(gateway.live().refusals()));
    }
    parts.append(str(gateway.rx_host()));
    if (!gateway.relay().empty())
        parts.append(QStringLiteral("via ") + str(gateway.relay()));
    parts.removeAll(QString());
    return parts.join(kSeparator);
}

EdgeTab::EdgeTab(Navigation &navigation, EdgeStore &edge, const cv1::Tenant &tenant,
                 QWidget *parent)
    : TenantTabView(parent), _navigation(&navigation), _edge(&edge),
      _pager(&edge.tenantPager(QString::fromStdString(tenant.id()))), _tenant(tenant)
{
    setObjectName(QStringLiteral("tab-edge"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new TabScroll;
    layout->addWidget(_scroll);
    connect(&edge, &EdgeStore::changed, this, &EdgeTab::_render);
    connect(_pager, &GatewayPager::changed, this, &EdgeTab::_render);
    _render();
}

void EdgeTab::showEvent(QShowEvent *event)
{
    TenantTabView::showEvent(event);
    if (_started)
        return;
    _started = true;
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        if (_edge)
            _edge->ensureRelays();
        if (_pager)
            _pager->ensureLoaded();
    });
}

void EdgeTab::setTenant(const cv1::Tenant &tenant)
{
    _tenant = tenant;
    _render();
}

void EdgeTab::_render()
{
    if (!_edge || !_pager)
        return;
    const QString tenantId = str(_tenant.id());
    _scroll->clear();
    QVBoxLayout *column = _scroll->column();
    QPointer<Navigation> navigation = _navigation;

    if (const auto &error = _edge->relaysError()) {
        auto *note = new ErrorNote(*error);
        note->setObjectName(QStringLiteral("edge-relays-error"));
        column->addWidget(note);
    }

    const QList<cv1::Relay> relays = _edge->relaysOf(tenantId);
    auto *relaySection =
        new WendrelSection(relays.size() == 1 ? QStringLiteral("Relay")
                                              : QStringLiteral("Relays (%1)").arg(relays.size()));
    relaySection->setObjectName(QStringLiteral("edge-relays"));
    if (relays.isEmpty()) {
        relaySection->addChild(new WendrelRow(_edge->relaysLoaded()
                                                  ? QStringLiteral("This tenant has no relay")
                                                  : QStringLiteral("Loading…")));
    } else {
        const QString state = relayState(_tenant);
        for (const cv1::Relay &r : relays) {
            const QString id = str(r.id());
            QString subtitle =
                str(r.host()) + QLatin1Char(':') + QString::number(r.downstream_port());
            if (r.hub())
                subtitle += kSeparator + QStringLiteral("hub");
            subtitle += kSeparator + QStringLiteral("tenant relay state ") + state;
            auto *row =
                new WendrelRow(id, subtitle, nullptr, chevron(), [navigation, id, tenantId] {
                    if (navigation)
                        navigation->openRelay(id, tenantId);
                });
            row->setObjectName(QStringLiteral("edge-relay-") + id);
            relaySection->addChild(row);
        }
    }
    column->addWidget(relaySection);

    const QList<cv1::Gateway> &items = _pager->items();
    auto *gatewaySection = new WendrelSection(
        _pager->loaded() ? QStringLiteral("Gateways (%1 of %2), not connected first")
                               .arg(items.size())
                               .arg(_pager->total())
                         : QStringLiteral("Gateways"));
    gatewaySection->setObjectName(QStringLiteral("edge-gateways"));
    if (items.isEmpty()) {
        gatewaySection->addChild(new WendrelRow(_pager->loaded()
                                                    ? QStringLiteral("This tenant has no gateway")
                                                    : QStringLiteral("Loading…")));
    } else {
        for (const cv1::Gateway &g : sortedGateways(items)) {
            const QString id = str(g.id());
            auto *row = new WendrelRow(id, gatewayLine(g), new HealthDot(gatewayHealth(g), 10),
                                       chevron(), [navigation, id, tenantId] {
                                           if (navigation)
                                               navigation->openGateway(id, tenantId);
                                       });
            row->setObjectName(QStringLiteral("edge-gateway-") + id);
            gatewaySection->addChild(row);
        }
    }
    column->addWidget(gatewaySection);

    if (const auto &error = _pager->error()) {
        auto *note = new ErrorNote(*error);
        note->setObjectName(QStringLiteral("edge-gateways-error"));
        column->addWidget(note);
    }

    if (_pager->nextPageToken()) {
        QPointer<GatewayPager> pager = _pager;
        auto *more =
            new WendrelButton(QStringLiteral("Load more"), WendrelButtonKind::secondary, [pager] {
                if (pager)
                    pager->loadMore();
            });
        more->setObjectName(QStringLiteral("edge-more"));
        more->setBusy(_pager->loading());
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(more);
        h->addStretch(1);
        column->addWidget(row);
    }
}
