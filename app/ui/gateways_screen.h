#pragma once

#include "app/api/tenant_api.h"
#include "app/ui/after_frame.h"
#include "app/ui/record_list.h"

#include <QPointer>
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
class Workspace;
class WendrelButton;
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
class GatewaysScreen final : public QWidget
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
    // While the live stream of `workspace` is paused, the subtitle says since when the list
    // has not followed the servers (" · as of 14:03").
    void followLiveState(Workspace &workspace);

    const QSet<QString> &selection() const { return _list.selection(); }
    Table *table() const { return _list.table(); }
    // The detail side: a GatewayDetail or the "Select a gateway" message.
    QWidget *detail() const { return _list.detail(); }

private:
    void _render();
    void _renderSubtitle();
    void _renderFilters();
    void _renderDetail();
    void _followNavigation();
    void _revealRequested();
    QCoro::Task<> _fetchRevealed(QString id);
    GatewayPager &_pager() const;

    QPointer<EdgeStore> _edge;
    QPointer<Workspace> _live;
    QPointer<TenantsStore> _tenants;
    QPointer<Navigation> _navigation;

    RecordList<cv1::Gateway> _list;
    WendrelNavBar *_navBar;
    QWidget *_back; // holds the BackToTenant while there is a tenant to go back to
    WendrelButton *_refresh;
    WendrelSelect *_tenantSelect;
    WendrelSelect *_relaySelect;
    WendrelTextField *_text;

    std::optional<QString> _seenGatewayId; // the navigation's gateway last acted on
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
