#pragma once

#include "app/ui/tenants/edge_backed_tab.h"
#include "wendrel_ui/src/table.h"

#include <QSet>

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
class SettingsTab final : public EdgeBackedTab
{
    Q_OBJECT
public:
    SettingsTab(EdgeStore &edge, const cv1::Tenant &tenant, QWidget *parent = nullptr);

    WendrelTableOf<SettingRow> *table() const { return _table; }
    WendrelBanner *banner() const { return _banner; }
    const QSet<QString> &selection() const { return _selection; }

private:
    void _render() override;

    QSet<QString> _selection;
    std::vector<SettingRow> _rows;
    bool _hasRows = false;
    WendrelBanner *_banner;
    WendrelButton *_more;
    WendrelTableOf<SettingRow> *_table;
};
