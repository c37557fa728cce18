#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

enum class Section { tenants, relays, gateways, datasets, certificates, flows };
enum class TenantTab { overview, lineup, edge, settings, history };

inline constexpr std::array kSections = {Section::tenants,  Section::relays,
                                         Section::gateways, Section::datasets,
                                         Section::certificates, Section::flows};
inline constexpr std::array kTenantTabs = {TenantTab::overview, TenantTab::lineup, TenantTab::edge,
                                           TenantTab::settings, TenantTab::history};

QString sectionName(Section section);  // "tenants", … the sidebar id
QString sectionLabel(Section section); // "Tenants", … the caption
std::optional<Section> sectionNamed(const QString &name);
QString tenantTabLabel(TenantTab tab);
QString tenantTabName(TenantTab tab); // "overview", … the tab's id in links and lookups
std::optional<TenantTab> tenantTabNamed(QStringView name);

// The window's navigation state. Every operation changes fields, then emits changed() once.
// Owned by the root view; reset when a session ends.
class Navigation final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    Section section() const { return _section; }
    bool sidebarOpen() const { return _sidebarOpen; }
    const std::optional<QString> &tenantId() const { return _tenantId; }
    TenantTab tab() const { return _tab; }
    const std::optional<QString> &relayId() const { return _relayId; }
    const std::optional<QString> &gatewayId() const { return _gatewayId; }
    const std::optional<QString> &returnTenantId() const { return _returnTenantId; }

    void go(Section section);
    void setTab(TenantTab tab);
    void openTenant(const QString &tenantId, TenantTab tab = TenantTab::overview);
    void closeTenant();
    void openRelay(const QString &relayId, std::optional<QString> fromTenant = std::nullopt);
    void openGateway(const QString &gatewayId, std::optional<QString> fromTenant = std::nullopt);
    void backToTenant();
    void toggleSidebar();
    void reset();

    // Every field at once, to put a view back as it was (after signing in again).
    struct State
    {
        Section section = Section::tenants;
        bool sidebarOpen = true;
        std::optional<QString> tenantId;
        TenantTab tab = TenantTab::overview;
        std::optional<QString> relayId;
        std::optional<QString> gatewayId;
        std::optional<QString> returnTenantId;
        bool operator==(const State &) const = default;
    };
    State state() const;
    void restore(const State &state);

signals:
    void changed();

private:
    Section _section = Section::tenants;
    bool _sidebarOpen = true;
    std::optional<QString> _tenantId;
    TenantTab _tab = TenantTab::overview;
    std::optional<QString> _relayId;
    std::optional<QString> _gatewayId;
    std::optional<QString> _returnTenantId;
};
