#pragma once

#include "app/ui/tenants/tenant_detail.h"

#include <QPointer>

class EdgeStore;
class GatewayPager;

// A tab of a tenant drawn from the edge store: the tenant's relays and its gateways on the
// tenant's own pager, asked for after the tab's first frame. A new record of the tenant redraws
// it.
class EdgeBackedTab : public TenantTabView
{
    Q_OBJECT
public:
    void setTenant(const cv1::Tenant &tenant) final;

protected:
    EdgeBackedTab(EdgeStore &edge, const cv1::Tenant &tenant, QWidget *parent);
    virtual void _render() = 0;

    QPointer<EdgeStore> _edge;
    QPointer<GatewayPager> _pager;
    cv1::Tenant _tenant;
};
