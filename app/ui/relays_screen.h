#pragma once

#include "app/api/tenant_api.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class AppCommands;
class EdgeStore;
class ErrorNote;
class Navigation;
class TenantsStore;
class Workspace;
class WendrelButton;
class WendrelNavBar;
class WendrelSearchField;
class WendrelSplitPane;
template <class Row> class WendrelTableOf;

// "Up (tenant {id} live view)" and the like: the relay state a tenant's live view reports.
QString relayStateText(const cv1::Tenant &tenant);

// One relay's record beside the relays list, with the relay state its tenant reports when
// that tenant is known, and a way to open the tenant.
class RelayDetail final : public QWidget
{
    Q_OBJECT
public:
    RelayDetail(const cv1::Relay &relay, const std::optional<cv1::Tenant> &tenant,
                Navigation &navigation, QWidget *parent = nullptr);
    const cv1::Relay &relay() const { return _relay; }
    // The relay state row's text; none when the tenant is not known.
    const std::optional<QString> &stateText() const { return _stateText; }

private:
    cv1::Relay _relay;
    std::optional<QString> _stateText;
};

// Every relay the user may see, across tenants, from the edge store; selecting one shows its
// RelayDetail. Made by the shell for the relays section.
class RelaysScreen final : public QWidget
{
    Q_OBJECT
public:
    using Table = WendrelTableOf<const cv1::Relay *>;

    RelaysScreen(EdgeStore &edge, TenantsStore &tenants, Navigation &navigation,
                 AppCommands &commands, QWidget *parent = nullptr);
    ~RelaysScreen() override;

    // A quiet reload of the relay list.
    void refresh();
    // While the live stream of `workspace` is paused, the subtitle says since when the list
    // has not followed the servers (" · as of 14:03").
    void followLiveState(Workspace &workspace);

    const QSet<QString> &selection() const { return _selection; }
    Table *table() const { return _table; }
    WendrelSearchField *searchField() const { return _search; }
    // The detail side: a RelayDetail or the "Select a relay" message.
    QWidget *detail() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _render();
    void _renderDetail();
    void _followNavigation();
    void _select(const QSet<QString> &keys);
    void _setRows();
    void _renderSubtitle();

    QPointer<EdgeStore> _edge;
    QPointer<Workspace> _live;
    QPointer<TenantsStore> _tenants;
    QPointer<Navigation> _navigation;
    QPointer<AppCommands> _commands;

    WendrelNavBar *_navBar;
    QWidget *_back; // holds the BackToTenant while there is a tenant to go back to
    WendrelButton *_refresh;
    WendrelSearchField *_search;
    ErrorNote *_error;
    Table *_table;
    WendrelSplitPane *_split;

    // The rows point into this copy of the store's list, which never changes once handed out.
    QList<cv1::Relay> _shown;
    int _matching = 0; // rows of _shown that match the search
    QString _query;
    QSet<QString> _selection;
    std::optional<QString> _seenRelayId; // the navigation's relay last acted on
    bool _started = false;
    bool _detailPending = false;
};
