#pragma once

#include "app/state/live_list.h"
#include "app/ui/tenants/tenant_rows.h"
#include "app/ui/tenants/tenants_kept.h"
#include "wendrel_ui/src/table.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class AppCommands;
class ErrorNote;
class Navigation;
class QVBoxLayout;
class ScreenMemory;
class TenantsStore;
class WendrelButton;
class WendrelNavBar;
class WendrelSearchField;
class Workspace;

// The tenants table: draws from TenantRows, so that a search, a sort or a store change touches
// only prepared data and the rows in view.
class TenantsTable final : public WendrelTable
{
    Q_OBJECT
public:
    explicit TenantsTable(QWidget *parent = nullptr);
    // Shows the visible rows of `rows` (none: no rows). The table reads them from then on:
    // every change of `rows` goes through updateRows().
    void showRows(const TenantRows *rows);
    // Runs `update`, a change of the rows shown, and redraws what it changed: tenants
    // replaced in place only where they are (or where the sort moves them), anything else
    // as a new list. The row being read keeps its place.
    TenantRows::Change updateRows(const std::function<TenantRows::Change()> &update);
    // The tenant shown at display index `display` (the fields the list shows), or none.
    std::optional<cv1::Tenant> tenantAt(int display) const;
    void setOnOpen(std::function<void(const QString &id)> onOpen);
};

// The tenants section: the list of tenants, or the open tenant's detail.
class TenantsRoot final : public QWidget
{
    Q_OBJECT
public:
    // `memory`, when given, keeps the list's prepared rows between lists.
    TenantsRoot(Navigation &navigation, Workspace &workspace, AppCommands &commands,
                ScreenMemory *memory = nullptr, QWidget *parent = nullptr);
    // The screen shown now: a TenantsScreen or a TenantDetailScreen.
    QWidget *current() const { return _current; }

private:
    void _sync();

    QPointer<Navigation> _navigation;
    QPointer<Workspace> _workspace;
    QPointer<AppCommands> _commands;
    QPointer<ScreenMemory> _memory;
    QVBoxLayout *_layout;
    QPointer<QWidget> _current;
    std::optional<QString> _shownId;
    bool _made = false;
    // How the user left the list while a tenant's detail is shown, for the list that comes
    // back when the detail is closed.
    std::optional<TenantsListView> _keptView;
};

// Every tenant with its health, id, name, status and edge counts, worst health first,
// filtered by a search and opened by double-click, Return or "Open". Binds Find and Refresh
// while it exists and is shown.
class TenantsScreen final : public QWidget
{
    Q_OBJECT
public:
    // Starts from the rows `memory` kept, if any, and leaves its rows there when it goes.
    TenantsScreen(Navigation &navigation, TenantsStore &store, AppCommands &commands,
                  ScreenMemory *memory = nullptr, QWidget *parent = nullptr);
    ~TenantsScreen() override;

    static QString healthSortKey(const cv1::Tenant &tenant);

    void open(const QString &id);
    // How the user left this list, and putting that back on a new list (before it is shown).
    TenantsListView view() const;
    void restoreView(const TenantsListView &view);
    // While the live stream of `workspace` is paused, the subtitle says since when the list
    // has not followed the servers (" · as of 14:03").
    void followLiveState(Workspace &workspace);

    // For tests and automation.
    WendrelNavBar *navBar() const { return _navBar; }
    WendrelSearchField *searchField() const { return _search; }
    WendrelButton *openButton() const { return _openButton; }
    WendrelButton *refreshButton() const { return _refreshButton; }
    TenantsTable *table() const { return _table; }
    ErrorNote *errorNote() const { return _errorNote; }
    const QSet<QString> &selection() const { return _selection; }
    const TenantRows &rows() const { return _rows; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _storeChanged();
    // `first`: the table was just given the rows, even if they did not change.
    void _applyStore(bool first = false);
    void _refillApplies();
    void _prepareOrders();
    void _searchChanged(const QString &text);
    void _renderChrome();
    void _refresh();

    QPointer<Navigation> _navigation;
    QPointer<TenantsStore> _store;
    QPointer<ScreenMemory> _memory;
    QPointer<Workspace> _live;
    std::unique_ptr<KeptTenantRows> _kept;
    TenantRows &_rows;
    QSet<QString> _selection;

    WendrelNavBar *_navBar;
    WendrelSearchField *_search;
    WendrelButton *_openButton;
    WendrelButton *_refreshButton;
    ErrorNote *_errorNote;
    TenantsTable *_table;
    bool _focusTableOnShow = false; // a list coming back where the keyboard was in its table
    QTimer _applyTimer;             // runs while a change waits to be shown
    // Takes of replaced tenants: kQuickApplies at once, one more every kApplyEveryMs.
    static constexpr qint64 kApplyEveryMs = 100;
    static constexpr int kQuickApplies = 3;
    double _appliesLeft = kQuickApplies;
    QElapsedTimer _applyClock;   // since _appliesLeft was last brought up to date
    bool _appliedLoaded = false; // the store's state the screen shows
    bool _appliedLoading = false;
    bool _appliedError = false;
    bool _ordersAfterPaint = false; // the rows changed: sort the other columns after a frame
    static constexpr int kOrdersAfterPaintMs = 250;
};
