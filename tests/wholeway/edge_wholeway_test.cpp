/*
 * Checks the Gateways section of the signed-in application with a tenant too large for one page.
 * One test follows a gateway from its tenant's Edge tab and back again; the other loads page after
 * page until the whole list is there. Both act through mouse clicks and the navigation object,
 * then compare the screen with the registry or the navigation state. The fixture has the window on
 * its shell page before a test body runs.
 */
#include "app/api/grpc_api.h"
#include "app/state/edge_store.h"
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/workspace.h"
#include "app/ui/app.h"
#include "app/ui/gateways_screen.h"
#include "app/ui/widgets/back_to_tenant.h"
#include "devserver/devserver.h"
#include "devserver/generator.h"
#include "devserver/registry.h"
#include "tests/support/snapshot.h"
#include "tests/support/wait.h"
#include "tests/wholeway/wholeway_fixture.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"

#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The whole application signed in as the owner against a real quarrow-devserver over TLS,
// with the seeded registry (northwind-media holds well over 1,000 gateways).
class EdgeWholeWay : public WholeWayFixture
{
protected:
    // Uses EXPECT because Google Test's ASSERT macros return from the function, which a
    // constructor does not allow. A failed wait is therefore recorded, but the test body still
    // runs.
    EdgeWholeWay()
    {
        devserver::DevServerOptions options = quietOptions();
        options.heartbeat = 500ms;
        startServer(options);
        session = makeSession();
        app = std::make_unique<TenantApp>(*session);
        app->resize(1400, 860);
        app->show();
        EXPECT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::login; }));
        awaitTask(session->signIn("owner", "quarrow-dev", ""));
        EXPECT_TRUE(waitUntil([&] { return app->page() == TenantApp::Page::shell; }));
    }

    // Searches only the page now shown, and returns null if the name is absent or the widget is of
    // another type.
    template <class T = QWidget> T *find(const QString &name) const
    {
        return app->currentPage()->findChild<T *>(name);
    }
    // The page may hold a screen that is not on show, so only a visible one counts. Null means
    // another section is open, so tests wait for a non-null result before using it.
    GatewaysScreen *gateways() const
    {
        for (auto *screen : app->currentPage()->findChildren<GatewaysScreen *>())
            if (screen->isVisible())
                return screen;
        return nullptr;
    }
    // Dereferences gateways() unchecked; call it only while the Gateways section is visible.
    QString subtitle() const
    {
        return gateways()->findChild<WendrelNavBar *>()->subtitleLabel()->text();
    }

    // Declared before the window, so it is destroyed after it: members go in reverse order, and
    // the window works on this session.
    std::unique_ptr<SessionController> session;
    std::unique_ptr<TenantApp> app;
};

TEST_F(EdgeWholeWay, AGatewayOpenedFromATenantShowsSelectedAndLeadsBackToItsEdgeTab)
{
    const std::string tenant = devserver::scenario::kBig;
    ASSERT_GT(server->registry().gatewayIdsOf(tenant).size(), 1000u);

    // The tenant's Edge tab lists its gateways; a click on one opens it in the Gateways section.
    app->navigation().openTenant(QString::fromStdString(tenant), TenantTab::edge);
    WendrelRow *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // There is no break, so the last visible match is taken; which gateway it is does not
        // matter.
        for (auto *r : app->currentPage()->findChildren<WendrelRow *>())
            if (r->objectName().startsWith("edge-gateway-") && r->isVisible())
                row = r;
        return row != nullptr;
    }));
    // The id is read before the click, because the row may not outlive the change of section. For
    // "edge-gateway-g7", dropping the 13-character prefix leaves "g7".
    const QString gatewayId = row->objectName().mid(int(qstrlen("edge-gateway-")));
    QTest::mouseClick(row, Qt::LeftButton);
    // Navigation state is expected to change during the click itself, while the detail view is
    // polled for because it needs data.
    EXPECT_EQ(app->navigation().gatewayId(), gatewayId);

    ASSERT_TRUE(waitUntil(
        [&] { return gateways() && find(QStringLiteral("gateway-detail-%1").arg(gatewayId)); }));
    EXPECT_EQ(gateways()->selection(), QSet<QString>{gatewayId});
    // Read by id: the list keeps the user's (empty) filters.
    GatewayPager &all = session->workspace()->edge().allGateways();
    EXPECT_EQ(all.text(), QString());
    EXPECT_EQ(all.tenantId(), QString());
    EXPECT_EQ(find<WendrelTextField>(QStringLiteral("gateways-text"))->text(), QString());
    EXPECT_EQ(session->workspace()->view().gatewaysVisible, true);
    saveSnapshot(*app, "wholeway-gateway-from-tenant");

    auto *back = gateways()->findChild<BackToTenant *>();
    ASSERT_TRUE(back && back->isVisible());
    EXPECT_EQ(back->label(), "< " + QString::fromStdString(tenant));
    QTest::mouseClick(back, Qt::LeftButton);
    // Section, tenant and tab are all checked, since landing on the right tenant with another tab
    // would still lose the user's place.
    EXPECT_EQ(app->navigation().section(), Section::tenants);
    EXPECT_EQ(app->navigation().tenantId(), QString::fromStdString(tenant));
    EXPECT_EQ(app->navigation().tab(), TenantTab::edge);
}

TEST_F(EdgeWholeWay, LoadMoreThroughTheBigTenantReachesTheTotal)
{
    const std::string tenant = devserver::scenario::kBig;
    const int expected = int(server->registry().gatewayIdsOf(tenant).size());
    ASSERT_GT(expected, 1000);

    app->navigation().go(Section::gateways);
    ASSERT_TRUE(waitUntil([&] { return gateways() && gateways()->table()->rowCount() > 0; }));
    gateways()->chooseTenant(QString::fromStdString(tenant));
    // Sorted by state, not the pages' id order: the subtitle says the sort covers the loaded.
    ASSERT_TRUE(waitUntil([&] {
        return subtitle() ==
               QStringLiteral("sorted among 100 loaded of %1").arg(QLocale().toString(expected));
    }));

    auto *more = find<WendrelButton>(QStringLiteral("gateways-more"));
    ASSERT_TRUE(more);
    int clicks = 0;
    // The cap ends the loop if the button never hides; with 100 rows loaded and 100 per click it
    // covers up to 5,100 gateways.
    while (more->isVisible() && clicks < 50) {
        const int before = gateways()->table()->rowCount();
        QTest::mouseClick(more, Qt::LeftButton);
        ++clicks;
        // Waits for new rows and for the button to be idle, so that the next click does not land
        // during a running load.
        ASSERT_TRUE(
            waitUntil([&] { return gateways()->table()->rowCount() > before && !more->busy(); }));
    }
    EXPECT_FALSE(more->isVisible());
    // The first page needs no click, and the last may be partly filled: 1,200 gateways take (1200
    // - 1) / 100 = 11 clicks, and 1,201 take 12.
    EXPECT_EQ(clicks, (expected - 1) / 100);
    EXPECT_EQ(gateways()->table()->rowCount(), expected);
    EXPECT_EQ(subtitle(), QStringLiteral("%1 of %1").arg(QLocale().toString(expected)));

    // Every row once: the table holds exactly the tenant's gateways.
    QSet<QString> keys;
    for (int i = 0; i < gateways()->table()->rowCount(); ++i)
        keys.insert(gateways()->table()->keyAt(i));
    // A set drops repeats, so a gateway delivered on two pages would leave it smaller than the row
    // count.
    EXPECT_EQ(keys.size(), expected);

    // Leaving the section and coming back keeps the filter and the pages.
    app->navigation().go(Section::relays);
    app->navigation().go(Section::gateways);
    ASSERT_TRUE(waitUntil([&] { return gateways() != nullptr; }));
    // Read without waiting for a load: the rows must already be there on return, not be fetched
    // again from the first page.
    EXPECT_EQ(gateways()->table()->rowCount(), expected);
    saveSnapshot(*app, "wholeway-gateways-all-pages");
}

} // namespace
