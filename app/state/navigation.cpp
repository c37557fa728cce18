/*
 * Holds where the user is: the section, the open tenant and its tab, the relay and gateway last
 * opened, and the tenant to return to. Each change writes its fields first and then emits
 * changed() once, even when the values are the same, so a listener reads a consistent state. The
 * tables above the methods turn sections and tabs into names, which can be read back, and into
 * labels, which are only shown.
 */
#include "app/state/navigation.h"

#include "wendrel_async/src/text_table.h"

namespace {

constexpr auto kSectionNames = textTable<Section>({
    {Section::tenants, u"tenants"},
    {Section::relays, u"relays"},
    {Section::gateways, u"gateways"},
    {Section::datasets, u"datasets"},
    {Section::certificates, u"certificates"},
    {Section::flows, u"flows"},
});

// Labels may differ from names, as "Data sets" does from "datasets", so sectionNamed() reads the
// names table.
constexpr auto kSectionLabels = textTable<Section>({
    {Section::tenants, u"Tenants"},
    {Section::relays, u"Relays"},
    {Section::gateways, u"Gateways"},
    {Section::datasets, u"Data sets"},
    {Section::certificates, u"Certificates"},
    {Section::flows, u"Flows"},
});

constexpr auto kTenantTabNames = textTable<TenantTab>({
    {TenantTab::overview, u"overview"},
    {TenantTab::lineup, u"lineup"},
    {TenantTab::edge, u"edge"},
    {TenantTab::settings, u"settings"},
    {TenantTab::history, u"history"},
});

constexpr auto kTenantTabLabels = textTable<TenantTab>({
    {TenantTab::overview, u"Overview"},
    {TenantTab::lineup, u"Line-up"},
    {TenantTab::edge, u"Edge"},
    {TenantTab::settings, u"Settings"},
    {TenantTab::history, u"History"},
});

// A value added to kSections without a row in both tables stops the build here.
static_assert(kSectionNames.size() == kSections.size() &&
              kSectionLabels.size() == kSections.size());
static_assert(kTenantTabNames.size() == kTenantTabs.size() &&
              kTenantTabLabels.size() == kTenantTabs.size());

} // namespace

QString sectionName(Section section)
{
    return kSectionNames.toText(section);
}

QString tenantTabName(TenantTab tab)
{
    return kTenantTabNames.toText(tab, u"overview");
}

std::optional<TenantTab> tenantTabNamed(QStringView name)
{
    return kTenantTabNames.fromText(name);
}

QString sectionLabel(Section section)
{
    return kSectionLabels.toText(section);
}

std::optional<Section> sectionNamed(const QString &name)
{
    return kSectionNames.fromText(QStringView(name));
}

QString tenantTabLabel(TenantTab tab)
{
    return kTenantTabLabels.toText(tab);
}

void Navigation::go(Section section)
{
    _section = section;
    // The way back ends here, but _tenantId and _tab stay, so returning to the tenants section
    // finds the same tenant still open.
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
    // Without a fromTenant this clears an earlier way back, so backToTenant() cannot lead to a
    // tenant this relay was not opened from.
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
    // Copied because openTenant() takes a reference and resets _returnTenantId while it runs.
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
    // Matched by position: swapping two of the optional ids would still compile. A new field
    // belongs here, in restore() and in reset().
    return {_section, _sidebarOpen, _tenantId, _tab, _relayId, _gatewayId, _returnTenantId};
}

void Navigation::restore(const State &state)
{
    // Set directly and not through the open methods, which would overwrite the section and the
    // return tenant and emit changed() for each step.
    _section = state.section;
    _sidebarOpen = state.sidebarOpen;
    _tenantId = state.tenantId;
    _tab = state.tab;
    _relayId = state.relayId;
    _gatewayId = state.gatewayId;
    _returnTenantId = state.returnTenantId;
    emit changed();
}
