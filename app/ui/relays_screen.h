#pragma once

#include "app/api/tenant_api.h"
#include "app/ui/after_frame.h"
#include "app/ui/record_list.h"
#include "app/ui/record_screen.h"

#include <QSet>
#include <QWidget>

#include <optional>

class AppCommands;
class EdgeStore;
class Navigation;
class TenantsStore;
class WendrelNavBar;
class WendrelSearchField;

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
class RelaysScreen final : public RecordScreen
{
    Q_OBJECT
public:
    using Table = RecordList<cv1::Relay>::Table;

    RelaysScreen(EdgeStore &edge, TenantsStore &tenants, Navigation &navigation,
                 AppCommands &commands, QWidget *parent = nullptr);

    // A quiet reload of the relay list.
    void refresh();

    const QSet<QString> &selection() const { return _list.selection(); }
    Table *table() const { return _list.table(); }
    WendrelSearchField *searchField() const { return _search; }
    // The detail side: a RelayDetail or the "Select a relay" message.
    QWidget *detail() const { return _list.detail(); }

private:
    void _render() override;
    std::optional<QString> _wantedId(const Navigation &navigation) const override;
    void _openWanted(const QString &id) override;
    void _renderDetail();
    void _setRows();
    void _renderSubtitle();

    RecordList<cv1::Relay> _list;
    WendrelNavBar *_navBar;
    WendrelSearchField *_search;

    int _matching = 0; // listed relays that match the search
    QString _query;
    // A burst of single tenant refreshes notifies once per answer: the detail follows once.
    NextTurnCall _detailLater{this, [this] { _renderDetail(); }};
};
