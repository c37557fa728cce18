/*
 * Starts loading the relays and the tenant's pager when the tab is first shown, and redraws on
 * each tenant record it is given.
 */
#include "app/ui/tenants/edge_backed_tab.h"

#include "app/state/edge_store.h"
#include "app/ui/after_frame.h"

EdgeBackedTab::EdgeBackedTab(EdgeStore &edge, const cv1::Tenant &tenant, QWidget *parent)
    : TenantTabView(parent), _edge(&edge),
      _pager(&edge.tenantPager(QString::fromStdString(tenant.id()))), _tenant(tenant)
{
    loadOnFirstShow(this, [this] {
        if (_edge)
            _edge->ensureRelays();
        if (_pager)
            _pager->ensureLoaded();
    });
}

// The pager stays the one chosen by id in the constructor, so `tenant` must be the same tenant.
void EdgeBackedTab::setTenant(const cv1::Tenant &tenant)
{
    _tenant = tenant;
    _render();
}
