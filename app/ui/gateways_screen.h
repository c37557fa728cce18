#pragma once

#include "app/api/tenant_api.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

class AppCommands;
class EdgeStore;
class ErrorNote;
class FactRow;
class HealthLabel;
class GatewayPager;
class Navigation;
class TenantsStore;
class Workspace;
class WendrelButton;
class WendrelNavBar;
class WendrelSelect;
class WendrelSplitPane;
class WendrelTextField;
template <class Row> class WendrelTableOf;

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
    using Table = WendrelTableOf<const cv1::Gateway *>;

    GatewaysScreen(EdgeStore &edge, TenantsStore &tenants, Navigation &navigation,
                   AppCommands &commands, QWidget *parent = nullptr);
    ~GatewaysScreen() override;

    // The filter text as typed goes to the pager, which reloads its first page.
    void apply();
    void chooseTenant(const QString &tenantId);
    void chooseRelay(const QString &relayId);
    // While the live stream of `workspace` is paused, the subtitle says since when the list
    // has not followed the servers (" · as of 14:03").
    void followLiveState(Workspace &workspace);

    const QSet<QString> &selection() const { return _selection; }
    Table *table() const { return _table; }
    // The detail side: a GatewayDetail or the "Select a gateway" message.
    QWidget *detail() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _render();
    void _renderSubtitle();
    void _renderFilters();
    void _storesChanged();
    void _renderDetail();
    void _followNavigation();
    void _revealRequested();
    QCoro::Task<> _fetchRevealed(QString id);
    void _select(const QSet<QString> &keys);
    GatewayPager &_pager() const;

    QPointer<EdgeStore> _edge;
    QPointer<Workspace> _live;
    QPointer<TenantsStore> _tenants;
    QPointer<Navigation> _navigation;
    QPointer<AppCommands> _commands;

    WendrelNavBar *_navBar;
    QWidget *_back; // holds the BackToTenant while there is a tenant to go back to
    WendrelButton *_refresh;
    WendrelSelect *_tenantSelect;
    WendrelSelect *_relaySelect;
    WendrelTextField *_text;
    ErrorNote *_error;
    Table *_table;
    WendrelButton *_more;
    QWidget *_moreRow;
    WendrelSplitPane *_split;

    // The rows point into this copy of the pager's list; the store never changes a list it
    // handed out, so the pointers stay valid until the next copy replaces it.
    QList<cv1::Gateway> _shown;
    QSet<QString> _selection;
    std::optional<QString> _seenGatewayId; // the navigation's gateway last acted on
    // A gateway navigation asked for that the loaded pages do not hold yet.
    std::optional<QString> _reveal;
    // That gateway, read by id because no loaded page held it; shown while it is selected.
    std::optional<cv1::Gateway> _fetched;
    bool _started = false;
    // The ids the selects were last given: a store change that leaves them alone (a tenant's
    // live figures, say) rebuilds no list of thousands of options.
    std::vector<std::string> _tenantOptionIds;
    std::vector<std::string> _relayOptionIds;
    bool _filtersPending = false;
};
