#pragma once

#include "app/ui/tenants/edge_backed_tab.h"

#include <QHash>
#include <QPointer>

class ErrorNote;
class HealthDot;
class WendrelButton;
class WendrelRow;
class WendrelSection;

// The second line of a gateway row: health label, then (for current live state) its detail and
// refusals, the receiver host and "via {relay}", joined with "  ·  ".
QString gatewayLine(const cv1::Gateway &gateway);

// A tenant's relays and its gateways (not connected first), each leading to its own section;
// gateways page by page. Built once; a change of the stores patches the rows in place (and
// moves them when the order changed), so the scroll position, hover and focus survive the
// live changes that keep arriving while the user reads.
class EdgeTab final : public EdgeBackedTab
{
    Q_OBJECT
public:
    EdgeTab(Navigation &navigation, EdgeStore &edge, const cv1::Tenant &tenant,
            QWidget *parent = nullptr);

    TabScroll *scroll() const { return _scroll; }

private:
    struct GatewayRow
    {
        WendrelRow *row;
        HealthDot *dot;
    };

    void _render() override;
    void _renderRelays();
    void _renderGateways();
    void _patchRelays();
    void _patchGateways();
    WendrelRow *_relayRow(const QString &id);
    GatewayRow &_gatewayRow(const QString &id);

    QPointer<Navigation> _navigation;
    TabScroll *_scroll;
    ErrorNote *_relaysError;
    WendrelSection *_relaySection;
    // "Loading…" or "This tenant has no …"; made while shown, deleted by the section after.
    QPointer<WendrelRow> _relaysPlaceholder;
    WendrelSection *_gatewaySection;
    QPointer<WendrelRow> _gatewaysPlaceholder;
    ErrorNote *_gatewaysError;
    QWidget *_moreRow;
    WendrelButton *_more;
    QHash<QString, WendrelRow *> _relayRows;
    QHash<QString, GatewayRow> _gatewayRows;
};
