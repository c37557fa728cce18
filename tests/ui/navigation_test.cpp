/*
 * Checks two pieces of shared UI state without opening a window: where the user is, and which
 * screen answers a command. Navigation is driven through its open, go, back and reset calls and
 * read back after them, with a QSignalSpy counting the changes it announces. AppCommands tells its
 * listeners later, through the event loop, so its test runs processEvents before it expects a
 * signal.
 */
#include "app/state/navigation.h"
#include "app/ui/app_commands.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(NavigationTest, BackToTenantReturnsOnceAndGoForgetsTheReturnTarget)
{
    Navigation nav;
    QSignalSpy changes(&nav, &Navigation::changed);
    nav.openTenant("t1", TenantTab::history);
    // The second argument names the tenant to return to, which backToTenant uses below.
    nav.openGateway("g1", QStringLiteral("t1"));
    EXPECT_EQ(nav.section(), Section::gateways);
    nav.backToTenant();
    EXPECT_EQ(nav.section(), Section::tenants);
    EXPECT_EQ(nav.tenantId(), QStringLiteral("t1"));
    // The tenant was left on history, yet the way back from a gateway lands on edge.
    EXPECT_EQ(nav.tab(), TenantTab::edge);
    const int before = changes.count();
    nav.backToTenant(); // nothing to return to: no change, nobody told
    EXPECT_EQ(changes.count(), before);

    nav.openGateway("g1", QStringLiteral("t1"));
    // Going to a section drops the return target, so the backToTenant that follows leaves the
    // section on relays.
    nav.go(Section::relays);
    nav.backToTenant();
    EXPECT_EQ(nav.section(), Section::relays);
    EXPECT_EQ(nav.gatewayId(), QStringLiteral("g1")); // go keeps what was open
}

TEST(NavigationTest, OpenTenantDefaultsToOverviewAndResetRestoresEverything)
{
    Navigation nav;
    nav.openTenant("t1", TenantTab::settings);
    nav.openTenant("t2");
    EXPECT_EQ(nav.tab(), TenantTab::overview);
    nav.toggleSidebar();
    nav.toggleSidebar();
    EXPECT_TRUE(nav.sidebarOpen());
    // The third toggle closes the sidebar, so that reset has something to reopen.
    nav.toggleSidebar();
    nav.openRelay("r1");
    nav.reset();
    EXPECT_EQ(nav.section(), Section::tenants);
    EXPECT_FALSE(nav.tenantId());
    EXPECT_FALSE(nav.relayId());
    EXPECT_TRUE(nav.sidebarOpen());
    EXPECT_EQ(sectionLabel(Section::datasets), "Data sets");
    EXPECT_EQ(sectionNamed("certificates"), Section::certificates);
    EXPECT_EQ(tenantTabLabel(TenantTab::lineup), "Line-up");
}

TEST(AppCommandsTest, UnbindOnlyRemovesTheOwnersBindingAndNotifiesLater)
{
    AppCommands commands;
    QObject oldScreen, newScreen;
    int runs = 0;
    QSignalSpy changes(&commands, &AppCommands::changed);
    EXPECT_FALSE(commands.run(Cmd::refresh));

    commands.bind(Cmd::refresh, &oldScreen, [&] { runs += 1; });
    commands.bind(Cmd::refresh, &newScreen, [&] { runs += 10; }); // the new screen first
    commands.unbind(Cmd::refresh, &oldScreen);                    // then the old one goes
    EXPECT_TRUE(commands.has(Cmd::refresh));
    EXPECT_TRUE(commands.run(Cmd::refresh));
    // 10, not 1 or 11: the second bind replaced the first action, and the unbind by oldScreen did
    // not match the owner.
    EXPECT_EQ(runs, 10);
    EXPECT_EQ(changes.count(), 0); // delivered after the current event
    QCoreApplication::processEvents();
    // Two binds and an unbind in one turn are told as a single signal.
    EXPECT_EQ(changes.count(), 1);

    commands.unbind(Cmd::refresh, &newScreen);
    EXPECT_FALSE(commands.has(Cmd::refresh));
    // The unbind above still has a notice pending when the registry is disposed; the count below
    // shows that it is dropped.
    commands.dispose();
    commands.bind(Cmd::search, &newScreen, [] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 1); // nobody hears a disposed registry
}

} // namespace
