#pragma once

#include "app/api/tenant_api.h"
#include "app/state/navigation.h"
#include "app/ui/after_frame.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class HealthLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TenantsStore;
class WendrelButton;
class WendrelEmpty;
class WendrelNavBar;
class WendrelSegmented;
class Workspace;

// One tab of a tenant's detail. The detail hands it the tenant again after every change of the
// record, and the tab redraws in place.
class TenantTabView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setTenant(const cv1::Tenant &tenant) = 0;
};

// A vertically scrolling column on the page background, for the detail's tabs.
class TabScroll : public QWidget
{
    Q_OBJECT
public:
    explicit TabScroll(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return _column; }
    QScrollArea *area() const { return _area; }
    // Removes and deletes every view of the column.
    void clear();

    // Runs `change` and keeps the first row the reader sees where it was on screen, however many
    // rows it put or took away above it. At the very top nothing is held, so new rows there show.
    void keepReadingPlace(const std::function<void()> &change);

private:
    QScrollArea *_area;
    QWidget *_content;
    QVBoxLayout *_column;
};

// "{key}: {value}" lines, sorted by key in code-unit order, joined with line breaks.
QString mapText(const google::protobuf::Map<std::string, std::string> &map);

// The registry record, quotas, key, records, live state and record metadata of one tenant.
class OverviewTab final : public TenantTabView
{
    Q_OBJECT
public:
    OverviewTab(Navigation &navigation, const cv1::Tenant &tenant, QWidget *parent = nullptr);
    void setTenant(const cv1::Tenant &tenant) override;

private:
    QPointer<Navigation> _navigation;
    cv1::Tenant _tenant;
    TabScroll *_scroll;
    QStringList _shape; // what each line is; lines are updated in place while it stays
    QList<QWidget *> _lines;
};

// The bundles licensed to one tenant.
class LineupTab final : public TenantTabView
{
    Q_OBJECT
public:
    explicit LineupTab(const cv1::Tenant &tenant, QWidget *parent = nullptr);
    void setTenant(const cv1::Tenant &tenant) override;

private:
    QStringList _bundles;
    bool _made = false;
    QVBoxLayout *_layout;
    QWidget *_content = nullptr;
};

// One tenant, chosen by id, in five tabs; the tab is the navigation's. Redraws in place when
// the tenant changes in the store. Ctrl+Tab and Ctrl+Shift+Tab step through the tabs; Escape,
// Alt+Left and the mouse's back button go back to the list.
class TenantDetailScreen final : public QWidget
{
    Q_OBJECT
public:
    TenantDetailScreen(Navigation &navigation, Workspace &workspace, const QString &tenantId,
                       QWidget *parent = nullptr);

    QString tenantId() const { return _tenantId; }
    WendrelNavBar *navBar() const { return _navBar; }
    WendrelSegmented *tabs() const { return _tabs; }
    // The view of the open tab, or null while the tenant is unknown.
    TenantTabView *tabView() const { return _tabView; }
    HealthLabel *healthLabel() const { return _health; }
    WendrelEmpty *emptyView() const { return _empty; }
    WendrelButton *copyLink() const { return _copyLink; }

private:
    void _render();
    void _stepTab(bool forward);
    TenantTabView *_makeTab(TenantTab tab, const cv1::Tenant &tenant);

    QPointer<Navigation> _navigation;
    QPointer<Workspace> _workspace;
    QPointer<TenantsStore> _store;
    QString _tenantId;
    WendrelNavBar *_navBar;
    WendrelButton *_back;
    WendrelButton *_copyLink;
    HealthLabel *_health;
    WendrelSegmented *_tabs;
    QStackedWidget *_stack;
    WendrelEmpty *_empty;
    QWidget *_tabPage;
    QVBoxLayout *_tabLayout;
    TenantTabView *_tabView = nullptr;
    std::optional<TenantTab> _shownTab;
    std::string _shownRecord; // the tenant as last drawn, serialised
    NextTurnCall _renderLater{this, [this] { _render(); }};
};
