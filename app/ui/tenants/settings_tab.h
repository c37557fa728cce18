#pragma once

#include "app/ui/tenants/tenant_detail.h"
#include "wendrel_ui/src/table.h"

#include <QPointer>
#include <QSet>

class EdgeStore;
class GatewayPager;
class WendrelBanner;
class WendrelButton;

// One setting of a tenant, one of its relays or one of its gateways.
struct SettingRow
{
    QString scope; // "tenant", "relay {id}" or "gateway {id}"
    QString key;
    QString value;
    bool operator==(const SettingRow &) const = default;
};

// The tenant's settings, then each relay's, then each gateway's, in the given orders.
std::vector<SettingRow> settingRows(const cv1::Tenant &tenant, const QList<cv1::Relay> &relays,
                                    const QList<cv1::Gateway> &gateways);

// Every setting of a tenant, its relays and its loaded gateways in one sortable table.
class SettingsTab final : public TenantTabView
{
    Q_OBJECT
public:
    SettingsTab(EdgeStore &edge, const cv1::Tenant &tenant, QWidget *parent = nullptr);
    void setTenant(const cv1::Tenant &tenant) override;

    WendrelTableOf<SettingRow> *table() const { return _table; }
    WendrelBanner *banner() const { return _banner; }
    const QSet<QString> &selection() const { return _selection; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();

    QPointer<EdgeStore> _edge;
    QPointer<GatewayPager> _pager;
    cv1::Tenant _tenant;
    QSet<QString> _selection;
    std::vector<SettingRow> _rows;
    bool _hasRows = false;
    WendrelBanner *_banner;
    WendrelButton *_more;
    WendrelTableOf<SettingRow> *_table;
    bool _started = false;
};
