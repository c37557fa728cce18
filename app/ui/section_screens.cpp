/*
 * Keeps a table from section to the function that builds its screen. The constructor fills it, set
 * replaces single entries, and make calls the entry with the shell's context. When an entry yields
 * no widget, make supplies an empty page.
 */
#include "app/ui/section_screens.h"

#include "app/state/navigation.h"
#include "app/state/workspace.h"
#include "app/ui/gateways_screen.h"
#include "app/ui/not_available.h"
#include "app/ui/relays_screen.h"
#include "app/ui/tenants/tenants_screen.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"

namespace {

// A section whose screen is not part of this build yet: its page with its navigation bar.
QWidget *emptySection(Section section)
{
    return new WendrelScaffold(new QWidget, new WendrelNavBar(sectionLabel(section)));
}

} // namespace

SectionScreens::SectionScreens()
{
    _factories[Section::tenants] = [](const ScreenContext &c) -> QWidget * {
        return new TenantsRoot(c.navigation, c.workspace, c.commands, &c.memory);
    };
    _factories[Section::relays] = [](const ScreenContext &c) -> QWidget * {
        auto *screen =
            new RelaysScreen(c.workspace.edge(), c.workspace.tenants(), c.navigation, c.commands);
        // The constructor gets the stores but not the workspace, so the live stream is attached
        // here, before the shell receives the screen.
        screen->followLiveState(c.workspace);
        return screen;
    };
    _factories[Section::gateways] = [](const ScreenContext &c) -> QWidget * {
        auto *screen =
            new GatewaysScreen(c.workspace.edge(), c.workspace.tenants(), c.navigation, c.commands);
        screen->followLiveState(c.workspace);
        return screen;
    };
    _factories[Section::datasets] = [](const ScreenContext &) {
        return NotAvailableScreen::datasets();
    };
    _factories[Section::certificates] = [](const ScreenContext &) {
        return NotAvailableScreen::certificates();
    };
    _factories[Section::flows] = [](const ScreenContext &) { return NotAvailableScreen::flows(); };
}

void SectionScreens::set(Section section, ScreenFactory factory)
{
    _factories[section] = std::move(factory);
}

QWidget *SectionScreens::make(Section section, const ScreenContext &context) const
{
    // find leaves the table as it is, where operator[] would insert an entry and could not be used
    // in a const method. The empty page covers three cases: no entry, an empty function, which
    // would throw if called, and a factory that returns null.
    const auto it = _factories.find(section);
    QWidget *screen = it != _factories.end() && it->second ? it->second(context) : nullptr;
    return screen ? screen : emptySection(section);
}
