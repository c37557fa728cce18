/*
 * Pins down the look of the widget kit: palette colours, theme lookup, switching between light and
 * dark, text styles and icon shapes. Brightness is state shared by the whole process through
 * WendrelAppearance::instance(), so a test first pins it with ForcedAppearance or force(), or
 * hands it back with force(std::nullopt) and drives it through the application palette. Colours
 * are then read from palettes, resolved styles or grabbed pixels. A test that checks a resolved
 * colour without fixing the brightness first would depend on the desktop it runs on.
 */
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/theme.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QToolTip>
#include <gtest/gtest.h>

#include <algorithm>

TEST(WendrelPalette, HoldsTheSeventeenRolesOfBothAppearances)
{
    const WendrelPalette &l = WendrelPalette::light();
    const WendrelPalette &d = WendrelPalette::dark();
    EXPECT_EQ(l.brightness, WendrelBrightness::light);
    EXPECT_EQ(d.brightness, WendrelBrightness::dark);
    EXPECT_EQ(l.barBackground.rgba(), 0xFFECECECu);
    EXPECT_EQ(d.barBackground.rgba(), 0xFF2A2A2Cu);
    // rgba() packs alpha first, as 0xAARRGGBB. 0x1F is 31 of 255, so the light separator is black
    // at about 12% and lets the background show through.
    EXPECT_EQ(l.separator.rgba(), 0x1F000000u);
    EXPECT_EQ(d.separator.rgba(), 0x26FFFFFFu);
    EXPECT_EQ(l.selectionFill.rgba(), 0x290A60FFu);
    EXPECT_EQ(d.selectionFill.rgba(), 0x4D0A84FFu);
    EXPECT_EQ(l.accent.rgba(), 0xFF0A60FFu);
    EXPECT_EQ(d.accent.rgba(), 0xFF0A84FFu);
    EXPECT_EQ(d.warning.rgba(), 0xFFFF9F0Au);
    EXPECT_EQ(l.onAccent.rgba(), d.onAccent.rgba());
}

TEST(WendrelTone, EachToneDrawsWithItsPaletteColour)
{
    const WendrelPalette &p = WendrelPalette::light();
    // The neutral tone has no field of its own name and borrows secondaryText; the other four map
    // to the field they are named after.
    EXPECT_EQ(p.tone(WendrelTone::neutral), p.secondaryText);
    EXPECT_EQ(p.tone(WendrelTone::accent), p.accent);
    EXPECT_EQ(p.tone(WendrelTone::success), p.success);
    EXPECT_EQ(p.tone(WendrelTone::warning), p.warning);
    EXPECT_EQ(p.tone(WendrelTone::danger), p.danger);
}

TEST(WendrelTheme, WithoutAScopeDataIsNativeAndThePaletteMatchesTheAppearance)
{
    QWidget loose;
    EXPECT_EQ(WendrelTheme::dataOf(&loose).look, WendrelLook::native);
    {
        // The inner block ends this object's life before the light one is made, so the two forced
        // states never overlap.
        ForcedAppearance dark(WendrelBrightness::dark);
        EXPECT_TRUE(WendrelTheme::of(&loose).isDark());
    }
    ForcedAppearance light(WendrelBrightness::light);
    EXPECT_FALSE(WendrelTheme::of(&loose).isDark());
}

TEST(WendrelTheme, DataOfFindsTheNearestScope)
{
    // On the heap because the scope becomes its parent, and a Qt parent deletes its children. On
    // the stack it would be destroyed twice.
    auto *inner = new QWidget;
    WendrelTheme scope(WendrelThemeData{WendrelLook::native}, inner);
    EXPECT_EQ(inner->parentWidget(), &scope);
    EXPECT_EQ(WendrelTheme::dataOf(inner), scope.data());
}

TEST(WendrelAppearance, FollowsTheApplicationPaletteAndRedrawsWhenItSwitches)
{
    const QPalette original = QApplication::palette();
    WendrelAppearance &appearance = WendrelAppearance::instance();
    // A forced brightness wins over the system's, so it has to be released before the application
    // palette can decide anything.
    appearance.force(std::nullopt);
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(light);
    EXPECT_EQ(appearance.brightness(), WendrelBrightness::light);

    WendrelLabel label(QStringLiteral("Hello"));
    label.resize(80, 20);
    // Attached after the light palette is in place, so the single signal expected below can only
    // come from the switch to dark.
    QSignalSpy spy(&appearance, &WendrelAppearance::changed);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(dark);
    EXPECT_EQ(appearance.brightness(), WendrelBrightness::dark);
    ASSERT_EQ(spy.count(), 1);
    // Nothing has touched the label since it was built under the light palette, so its style must
    // resolve against the current appearance.
    EXPECT_EQ(label.resolvedStyle().color, WendrelPalette::dark().text);

    // The application palette outlives this test, so later ones need the old one back.
    QApplication::setPalette(original);
    appearance.force(std::nullopt);
}

TEST(WendrelAppearance, ForcingOverridesTheSystemUntilReleased)
{
    WendrelAppearance &appearance = WendrelAppearance::instance();
    const WendrelBrightness system = appearance.systemBrightness();
    // Picks the opposite of whatever the desktop uses, so both forcing and releasing change the
    // brightness, giving one signal each.
    const WendrelBrightness other =
        system == WendrelBrightness::dark ? WendrelBrightness::light : WendrelBrightness::dark;
    QSignalSpy spy(&appearance, &WendrelAppearance::changed);
    appearance.force(other);
    EXPECT_EQ(appearance.brightness(), other);
    appearance.force(std::nullopt);
    EXPECT_EQ(appearance.brightness(), system);
    EXPECT_EQ(spy.count(), 2);
}

namespace {

// How light a drawn widget is on average, 0 (black) to 1 (white).
double meanLightness(QWidget &w)
{
    const QImage image = w.grab().toImage();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).lightnessF();
    }
    // An empty image leaves the sum at 0, and the minimum divisor of 1 turns that into 0 rather
    // than a division by zero.
    return sum / std::max(1, image.width() * image.height());
}

} // namespace

// The stock menu bar, its menus and tool tips sit outside the kit's frame (menus and tips are
// windows of their own) and are dressed in the palette of the appearance, even while open.
TEST(WendrelAppearance, StockMenusTheMenuBarAndToolTipsFollowTheAppearance)
{
    ForcedAppearance forced(WendrelBrightness::light);
    QMainWindow window;
    auto *menu = window.menuBar()->addMenu(QStringLiteral("&Edit"));
    menu->addAction(QStringLiteral("Copy"));
    menu->addAction(QStringLiteral("Find"))->setEnabled(false);
    ASSERT_TRUE(showActive(window));
    // popup() returns at once, where exec() would block in its own event loop, so the steps below
    // can run with the menu open.
    menu->popup(window.mapToGlobal(QPoint(10, 30)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));

    struct Expected
    {
        WendrelBrightness brightness;
        QRgb panel, text, highlight, bar, tipBase;
        bool dark;
    };
    // The first row confirms the starting state, and the third repeats it to show that nothing
    // dark lingers after switching back.
    const Expected steps[] = {
        {WendrelBrightness::light, 0xFFF7F7F7, 0xFF1D1D1F, 0xFF0A60FF, 0xFFECECEC, 0xFFFFFFFF,
         false},
        {WendrelBrightness::dark, 0xFF3A3A3C, 0xFFF5F5F7, 0xFF0A84FF, 0xFF2A2A2C, 0xFF3A3A3C, true},
        {WendrelBrightness::light, 0xFFF7F7F7, 0xFF1D1D1F, 0xFF0A60FF, 0xFFECECEC, 0xFFFFFFFF,
         false},
    };
    for (const Expected &e : steps) {
        SCOPED_TRACE(e.dark ? "dark" : "light");
        WendrelAppearance::instance().force(e.brightness); // the menu stays open
        ASSERT_TRUE(menu->isVisible());
        const QPalette pal = menu->palette();
        EXPECT_EQ(pal.color(QPalette::Window).rgba(), e.panel);
        EXPECT_EQ(pal.color(QPalette::WindowText).rgba(), e.text);
        EXPECT_EQ(pal.color(QPalette::Highlight).rgba(), e.highlight);
        EXPECT_EQ(pal.color(QPalette::HighlightedText).rgba(), 0xFFFFFFFFu);
        // The Disabled group is named explicitly, since color() with a role alone reads the
        // palette's current group.
        EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::WindowText),
                  WendrelPalette::of(e.brightness).tertiaryText);
        EXPECT_EQ(window.menuBar()->palette().color(QPalette::Window).rgba(), e.bar);
        EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase).rgba(), e.tipBase);
        // As drawn: a dark menu on a dark bar, or a light one on a light bar.
        EXPECT_EQ(meanLightness(*menu) < 0.5, e.dark) << meanLightness(*menu);
        // A plain bar of 0xFF2A2A2C averages about 0.17 and one of 0xFFECECEC about 0.93, so 0.5
        // parts them even with text drawn on top.
        EXPECT_EQ(meanLightness(*window.menuBar()) < 0.5, e.dark);
    }

    // A menu made while dark is dark from its first showing, a context menu too.
    WendrelAppearance::instance().force(WendrelBrightness::dark);
    QMenu later;
    later.addAction(QStringLiteral("Select All"));
    // Polishing normally waits for the first show; doing it now lets the palette be read without
    // opening the menu.
    later.ensurePolished();
    EXPECT_EQ(later.palette().color(QPalette::Window).rgba(), 0xFF3A3A3Cu);
    menu->close();
}

TEST(WendrelText, StylesHaveTheirSizesSpacingWeightsAndColours)
{
    ForcedAppearance light;
    const WendrelPalette &p = WendrelPalette::light();
    const WendrelTextStyle body = WendrelText::body(nullptr);
    EXPECT_EQ(body.font.pixelSize(), 13);
    EXPECT_DOUBLE_EQ(body.lineHeight, 1.25);
    EXPECT_DOUBLE_EQ(body.letterSpacing, -0.1);
    // For example, -0.1 is -6.4 steps, kept as -6/64 = -0.09375, which is within the tolerance of
    // one step.
    EXPECT_NEAR(body.font.letterSpacing(), -0.1, 1.0 / 64); // QFont keeps 1/64 px steps
    EXPECT_EQ(body.color, p.text);
    // 13 px times 1.25 is 16.25, so the box rounds up to a whole pixel.
    EXPECT_EQ(body.lineBox(), 17);

    const WendrelTextStyle heavy = WendrelText::body(nullptr, std::nullopt, 600);
    EXPECT_EQ(heavy.font.pixelSize(), 13);
    EXPECT_EQ(heavy.font.weight(), 600);
    EXPECT_DOUBLE_EQ(heavy.lineHeight, 1.25);
    EXPECT_DOUBLE_EQ(heavy.letterSpacing, -0.1);

    EXPECT_EQ(WendrelText::caption(nullptr).color, p.secondaryText);
    EXPECT_EQ(WendrelText::caption(nullptr).font.pixelSize(), 11);
    // A colour passed in replaces the style's default and leaves the size alone.
    const WendrelTextStyle red = WendrelText::caption(nullptr, p.danger);
    EXPECT_EQ(red.color, p.danger);
    EXPECT_EQ(red.font.pixelSize(), 11);

    EXPECT_EQ(WendrelText::secondary(nullptr).color, p.secondaryText);
    const WendrelTextStyle title = WendrelText::title(nullptr);
    EXPECT_EQ(title.font.pixelSize(), 22);
    EXPECT_EQ(title.font.weight(), 700);
    EXPECT_DOUBLE_EQ(title.letterSpacing, 0.2);
    const WendrelTextStyle headline = WendrelText::headline(nullptr);
    EXPECT_EQ(headline.font.pixelSize(), 15);
    EXPECT_EQ(headline.font.weight(), 600);
    EXPECT_FALSE(headline.font.underline());
}

TEST(WendrelIcon, EveryGlyphHasAShapeInsideItsGrid)
{
    // Walks the enum by integer value, so it relies on people and checkmark being the two ends
    // with no gaps between. A glyph added after checkmark needs the upper bound moved.
    for (int g = int(WendrelGlyph::people); g <= int(WendrelGlyph::checkmark); ++g) {
        const QPainterPath &path = WendrelIcon::path(WendrelGlyph(g));
        EXPECT_FALSE(path.isEmpty()) << g;
        EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(path.boundingRect())) << g;
        EXPECT_FALSE(WendrelIcon::name(WendrelGlyph(g)).isEmpty());
    }
}

TEST(WendrelIcon, DrawsItsGlyphInItsColour)
{
    ForcedAppearance light;
    // The colour is a pointer to a palette member, so the icon is given a role rather than a fixed
    // colour. Size 24 equals the glyph grid, one pixel per unit at a device pixel ratio of 1.
    WendrelIcon icon(WendrelGlyph::clear, 24, &WendrelPalette::danger);
    const QImage image = icon.grab().toImage();
    // The pixel must lie inside the filled shape, so redrawing this glyph may mean choosing
    // another. rgb() ignores alpha, so only the colour is compared.
    EXPECT_EQ(image.pixelColor(3, 12).rgb(), WendrelPalette::light().danger.rgb());
}
