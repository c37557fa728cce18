#include "app/state/navigation.h"

QString sectionName(Section section)
{
    switch (section) {
    case Section::tenants:
        return QStringLiteral("tenants");
    case Section::relays:
        return QStringLiteral("relays");
    case Section::gateways:
        return QStringLiteral("gateways");
    case Section::datasets:
        return QStringLiteral("datasets");
    case Section::certificates:
        return QStringLiteral("certificates");
    case Section::flows:
        return QStringLiteral("flows");
    }
    return {};
}

QString tenantTabName(TenantTab tab)
{
    switch (tab) {
    case TenantTab::overview:
        return QStringLiteral("overview");
    case TenantTab::lineup:
        return QStringLiteral("lineup");
    case TenantTab::edge:
        return QStringLiteral("edge");
    case TenantTab::settings:
        return QStringLiteral("settings");
    case TenantTab::history:
        return QStringLiteral("history");
    }
    return QStringLiteral("overview");
}

std::optional<TenantTab> tenantTabNamed(QStringView name)
{
    for (const TenantTab tab : kTenantTabs) {
        if (tenantTabName(tab) == name)
            return tab;
    }
    return std::nullopt;
}

QString sectionLabel(Section section)
{
    switch (section) {
    case Section::tenants:
        return QStringLiteral("Tenants");
    case Section::relays:
        return QStringLiteral("Relays");
    case Section::gateways:
        return QStringLiteral("Gateways");
    case Section::datasets:
        return QStringLiteral("Data sets");
    case Section::certificates:
        return QStringLiteral("Certificates");
    case Section::flows:
        return QStringLiteral("Flows");
    }
    return {};
}

std::optional<Section> sectionNamed(const QString &name)
{
    for (const Section section : kSections) {
        if (sectionName(section) == name)
            return section;
    }
    return std::nullopt;
}

QString tenantTabLabel(TenantTab tab)
{
    switch (tab) {
    case TenantTab::overview:
        return QStringLiteral("Overview");
    case TenantTab::lineup:
        return QStringLiteral("Line-up");
    case TenantTab::edge:
        return QStringLiteral("Edge");
    case TenantTab::settings:
        return QStringLiteral("Settings");
    case TenantTab::history:
        return QStringLiteral("History");
    }
    return {};
}

void Navigation::go(Section section)
{
    _section = section;
    _returnTenantId.reset();
    emit changed();
}

void Navigation::setTab(TenantTab tab)
{
    _tab = tab;
    emit changed();
}

void Navigation::openTenant(const QString &tenantId, TenantTab tab)
{
    _section = Section::tenants;
    _tenantId = tenantId;
    _returnTenantId.reset();
    _tab = tab;
    emit changed();
}

void Navigation::closeTenant()
{
    _tenantId.reset();
    emit changed();
}

void Navigation::openRelay(const QString &relayId, std::optional<QString> fromTenant)
{
    _section = Section::relays;
    _relayId = relayId;
    _returnTenantId = std::move(fromTenant);
    emit changed();
}

void Navigation::openGateway(const QString &gatewayId, std::optional<QString> fromTenant)
{
    _section = Section::gateways;
    _gatewayId = gatewayId;
    _returnTenantId = std::move(fromTenant);
    emit changed();
}

void Navigation::backToTenant()
{
    if (!_returnTenantId)
        return;
    const QString tenantId = *_returnTenantId;
    openTenant(tenantId, TenantTab::edge);
}

void Navigation::toggleSidebar()
{
    _sidebarOpen = !_sidebarOpen;
    emit changed();
}

void Navigation::reset()
{
    _section = Section::tenants;
    _sidebarOpen = true;
    _tenantId.reset();
    _tab = TenantTab::overview;
    _relayId.reset();
    _gatewayId.reset();
    _returnTenantId.reset();
    emit changed();
}

Navigation::State Navigation::state() const
{
    return {_section, _sidebarOpen, _tenantId, _tab, _relayId, _gatewayId, _returnTenantId};
}

void Navigation::restore(const State &state)
{
    _section = state.section;
    _sidebarOpen = state.sidebarOpen;
    _tenantId = state.tenantId;
    _tab = state.tab;
    _relayId = state.relayId;
    _gatewayId = state.gatewayId;
    _returnTenantId = state.returnTenantId;
    emit changed();
}
