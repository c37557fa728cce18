/*
 * Checks the application window: its title, its page stack, its locale and the colours it takes
 * from the light or dark appearance. The appearance is shared by the whole process, so tests that
 * compare colours force one first. A switch must reach windows that are already open, without
 * building them anew.
 */
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/app.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/table.h"

#include <QLocale>
#include <gtest/gtest.h>

TEST(WendrelApp, FramesTheHomePageWithTheTitleAndWrapsEveryPage)
{
    int wrapped = 0;
    auto *home = new QWidget;
    // The wrapper returns the page unchanged, so the navigator's top can be compared with the
    // original pointer. It runs once for the home page and once for the pushed one, hence 2.
    WendrelApp app(home, "Quarrow", WendrelThemeData{}, [&](QWidget *page) {
        ++wrapped;
        return page;
    });
    EXPECT_EQ(app.windowTitle(), "Quarrow");
    EXPECT_EQ(app.navigator()->top(), home);
    EXPECT_EQ(WendrelTheme::dataOf(home).look, WendrelLook::native);
    auto *detail = new QWidget;
    app.navigator()->push(detail);
    EXPECT_EQ(app.navigator()->top(), detail);
    EXPECT_EQ(wrapped, 2);
    app.navigator()->pop();
    EXPECT_EQ(app.navigator()->top(), home);
    app.navigator()->pop(); // the home page stays
    EXPECT_EQ(app.navigator()->depth(), 1);
}

TEST(WendrelApp, TintsStockWidgetsWithTheAccentAndPageBackgroundOfTheAppearance)
{
    WendrelApp app(new QWidget, "Quarrow");
    {
        // The app is built before either appearance is forced, so its palette has to follow the
        // change.
        ForcedAppearance light;
        EXPECT_EQ(app.palette().color(QPalette::Window), QColor::fromRgba(0xFFFFFFFF));
        EXPECT_EQ(app.palette().color(QPalette::Link), QColor::fromRgba(0xFF0A60FF));
    }
    ForcedAppearance dark(WendrelBrightness::dark);
    EXPECT_EQ(app.palette().color(QPalette::Window), QColor::fromRgba(0xFF1E1E1E));
    EXPECT_EQ(app.palette().color(QPalette::Link), QColor::fromRgba(0xFF0A84FF));
}

TEST(WendrelApp, ConfiguresTheEnglishUsLocale)
{
    WendrelApp::configureApplication(*qApp);
    EXPECT_EQ(QLocale().name(), "en_US");
}

TEST(WendrelAppearance, SwitchingRedrawsAnOpenWindowInTheOtherPalette)
{
    ForcedAppearance light;
    struct Row
    {
        QString id;
    };
    auto *table = new WendrelTableOf<Row>(
        {{.id = "id", .title = "Id", .cell = [](const Row &r) { return WendrelCell(r.id); }}},
        [](const Row &r) { return r.id; });
    table->setRows({{"a"}, {"b"}});
    WendrelScaffold page(table);
    ASSERT_TRUE(showActive(page, {300, 200}));
    // At x = 250 both points lie far to the right of the one-letter ids, so no text disturbs the
    // colour.
    const QPoint header(250, 5);
    const QPoint body(250, 150);
    EXPECT_TRUE(near(pixelAt(page, header), WendrelPalette::light().barBackground));
    EXPECT_TRUE(near(pixelAt(page, body), WendrelPalette::light().contentBackground));
    // The page stays open and is not touched; the next pixels must already come from the dark
    // palette.
    WendrelAppearance::instance().force(WendrelBrightness::dark);
    EXPECT_TRUE(near(pixelAt(page, header), WendrelPalette::dark().barBackground));
    EXPECT_TRUE(near(pixelAt(page, body), WendrelPalette::dark().contentBackground));
}
