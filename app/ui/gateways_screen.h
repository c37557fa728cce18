#pragma once

#include "app/api/tenant_api.h"
#include "app/ui/after_frame.h"
#include "app/ui/record_list.h"
#include "app/ui/record_screen.h"

#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

class AppCommands;
class EdgeStore;
class FactRow;
class HealthLabel;
class GatewayPager;
class Navigation;
class TenantsStore;
class WendrelNavBar;
class WendrelSelect;
class WendrelTextField;

// One gateway's record and live state, beside the gateways list.
class GatewayDetail final : public QWidget
{
    Q_OBJECT
public:
    // The detail's links open the gateway's tenant and relay through `navigation`.
    GatewayDetail(const cv1::Gateway &gateway, Navigation &navigation, QWidget *parent = nullptr);
    const cv1::Gateway &gateway() const { return _gateway; }
    // Tells the state and the "… ago" facts against the age clock's now, in place.
    void refreshAges();

private:
    cv1::Gateway _gateway;
    HealthLabel *_state;
    FactRow *_lastSeen = nullptr;
    FactRow *_asOf = nullptr;
};

// The gateways of every tenant, filtered by tenant, relay and text and loaded page by page on
// the edge store's shared pager, so filters, pages and live patches outlive the screen.
// Selecting a row shows its GatewayDetail. Made by the shell for the gateways section.
class GatewaysScreen final : public RecordScreen
{
    Q_OBJECT
public:
    using Table = RecordList<cv1::Gateway>::Table;

    GatewaysScreen(EdgeStore &edge, TenantsStore &tenants, Navigation &navigation,
                   AppCommands &commands, QWidget *parent = nullptr);

    // The filter text as typed goes to the pager, which reloads its first page.
    void apply();
    void chooseTenant(const QString &tenantId);
    void chooseRelay(const QString &relayId);

    const QSet<QString> &selection() const { return _list.selection(); }
    Table *table() const { return _list.table(); }
    // The detail side: a GatewayDetail or the "Select a gateway" message.
    QWidget *detail() const { return _list.detail(); }

private:
    void _render() override;
    std::optional<QString> _wantedId(const Navigation &navigation) const override;
    void _openWanted(const QString &id) override;
    void _renderSubtitle();
    void _renderFilters();
    void _renderDetail();
    void _revealRequested();
    QCoro::Task<> _fetchRevealed(QString id);
    GatewayPager &_pager() const;

    RecordList<cv1::Gateway> _list;
    WendrelNavBar *_navBar;
    WendrelSelect *_tenantSelect;
    WendrelSelect *_relaySelect;
    WendrelTextField *_text;

    // A gateway navigation asked for that the loaded pages do not hold yet.
    std::optional<QString> _reveal;
    // That gateway, read by id because no loaded page held it; shown while it is selected.
    std::optional<cv1::Gateway> _fetched;
    // The first load was asked for: from then on a gateway navigation asks for is revealed
    // at once.
    bool _started = false;
    // The ids the selects were last given: a store change that leaves them alone (a tenant's
    // live figures, say) rebuilds no list of thousands of options.
    std::vector<std::string> _tenantOptionIds;
    std::vector<std::string> _relayOptionIds;
    // A burst of single refreshes notifies once per answer: the selects follow once.
    NextTurnCall _filtersLater{this, [this] { _renderFilters(); }};
};
