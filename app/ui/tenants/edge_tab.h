#pragma once

#include "app/ui/tenants/tenant_detail.h"

#include <QPointer>

class EdgeStore;
class GatewayPager;

// The second line of a gateway row: health label, then (for current live state) its detail and
// refusals, the receiver host and "via {relay}", joined with "  ·  ".
QString gatewayLine(const cv1::Gateway &gateway);

// A tenant's relays and its gateways (not connected first), each leading to its own section;
// gateways page by page.
class EdgeTab final : public TenantTabView
{
    Q_OBJECT
public:
    EdgeTab(Navigation &navigation, EdgeStore &edge, const cv1::Tenant &tenant,
            QWidget *parent = nullptr);
    void setTenant(const cv1::Tenant &tenant) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();

    QPointer<Navigation> _navigation;
    QPointer<EdgeStore> _edge;
    QPointer<GatewayPager> _pager;
    cv1::Tenant _tenant;
    TabScroll *_scroll;
    bool _started = false;
};
