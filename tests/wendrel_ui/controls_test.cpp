/*
 * Exercises the stock controls through simulated mouse and keyboard input, then checks their
 * state, geometry and drawn pixels. Tests of focus and of pixels show a window first, because a
 * widget gets the keyboard focus only in an active window. Those that compare colours also force
 * the light appearance beforehand, so the expected values can be taken from the light palette.
 * Sizes are written as sums of line height, padding and glyph width, which shows what part has
 * changed when one fails.
 */
#include "tests/support/snapshot.h"
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/text_field.h"

#include <QClipboard>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Delivers the enter event directly instead of moving the real pointer. The call returns after the
// widget has handled it, so a test can read the hover state on the next line. No leave event
// follows, so the widget stays hovered.
void sendEnter(QWidget *w)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &enter);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// WendrelButton

TEST(WendrelButton, WithoutAnActionItIsDisabledEverywhere)
{
    ForcedAppearance light;
    QWidget window;
    // No callback is given, and that alone must disable the button.
    auto *button = new WendrelButton("Save", &window);
    ASSERT_TRUE(showActive(window, {200, 80}));
    EXPECT_FALSE(button->isEnabled());
    // Disabled text is drawn at 40 % opacity; the tolerance absorbs the rounding of the stored
    // alpha.
    EXPECT_NEAR(button->foregroundColor().alphaF(), 0.4, 0.01);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);
    sendEnter(button);
    QTest::mousePress(button, Qt::LeftButton);
    // An invalid colour means no overlay: neither the enter event nor the press may show on a
    // disabled button.
    EXPECT_FALSE(button->overlayColor().isValid());
    QTest::mouseRelease(button, Qt::LeftButton);
}

TEST(WendrelButton, ABusyButtonIsDisabledAndKeepsItsAction)
{
    int runs = 0;
    WendrelButton button("Sign in", WendrelButtonKind::primary, [&] { ++runs; });
    button.setGlyph(WendrelGlyph::refresh);
    EXPECT_TRUE(button.isEnabled());
    // Measured with the glyph in place, as the starting point for the width while busy.
    const QSize idle = button.sizeHint();
    button.setBusy(true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 0);
    // The spinner (12 px and a 6 px gap) replaces the glyph (14 px and a 5 px gap).
    EXPECT_EQ(button.sizeHint().width(), idle.width() - 14 - 5 + 12 + 6);
    button.setBusy(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    // The click during the busy state was lost, not queued, so the count is 1 and not 2. It also
    // shows that the action survived.
    EXPECT_EQ(runs, 1);
}

TEST(WendrelButton, ContentAndInnerSpaceFollowGlyphLabelAndCompact)
{
    WendrelButton glyphOnly;
    glyphOnly.setGlyph(WendrelGlyph::copy);
    glyphOnly.setOnPressed([] {});
    // The glyph is 14 px wide with 12 px of space on each side, 38 in all. Compact takes the sides
    // down to 8, giving 30, and leaves 3 px above and below the 17 px line, giving 23.
    EXPECT_EQ(glyphOnly.sizeHint().width(), 14 + 2 * 12);
    glyphOnly.setCompact(true);
    EXPECT_EQ(glyphOnly.sizeHint().width(), 14 + 2 * 8);
    EXPECT_EQ(glyphOnly.sizeHint().height(), 17 + 2 * 3);

    WendrelButton labelOnly("Open");
    const double text = wendrel::textWidth("Open", WendrelText::body(&labelOnly));
    // The text width is a fraction and is rounded up so the last letter is not cut: a text of 31.2
    // px would give 32 + 24 = 56.
    EXPECT_EQ(labelOnly.sizeHint().width(), int(std::ceil(text)) + 24);
    EXPECT_EQ(labelOnly.sizeHint().height(), 17 + 10);
}

TEST(WendrelButton, HoverAndPressOverlaysDependOnTheKind)
{
    ForcedAppearance light;
    const WendrelPalette &p = WendrelPalette::light();
    QWidget window;
    auto *primary = new WendrelButton(
        "Go", WendrelButtonKind::primary, [] {}, &window);
    auto *secondary = new WendrelButton(
        "Go", WendrelButtonKind::secondary, [] {}, &window);
    secondary->move(0, 40);
    ASSERT_TRUE(showActive(window, {200, 100}));

    sendEnter(primary);
    EXPECT_TRUE(primary->isHovered());
    // On a primary button the overlay is black, with alpha 26 of 255 (about a tenth) on hover and
    // 51 (a fifth) while pressed. Masking off the alpha below leaves 0 for the three colour
    // channels.
    EXPECT_EQ(primary->overlayColor().alpha(), 26);
    QTest::mousePress(primary, Qt::LeftButton);
    EXPECT_EQ(primary->overlayColor().alpha(), 51);
    EXPECT_EQ(primary->overlayColor().rgb() & 0xFFFFFF, 0u);
    QTest::mouseRelease(primary, Qt::LeftButton);
    EXPECT_FALSE(primary->isPressedState());
    // The fill stays the plain accent even while hovered, since the overlay is kept apart from it
    // and laid on top when drawing.
    EXPECT_EQ(primary->fillColor(), p.accent);
    EXPECT_EQ(primary->foregroundColor(), WendrelKitColors::white());

    sendEnter(secondary);
    // Unlike the primary kind, this one takes its overlays from the palette.
    EXPECT_EQ(secondary->overlayColor(), p.hoverFill);
    QTest::mousePress(secondary, Qt::LeftButton);
    EXPECT_EQ(secondary->overlayColor(), p.pressedFill);
    QTest::mouseRelease(secondary, Qt::LeftButton);
    EXPECT_EQ(secondary->foregroundColor(), p.text);
    // The pixels: the hovered secondary button shows hoverFill over controlBackground.
    const QColor drawn = pixelAt(*secondary, QPoint(4, secondary->height() / 2));
    // The point 4 px from the left edge lies beside the label. The button still counts as hovered
    // after the release, so the translucent hover fill is expected over the background.
    EXPECT_TRUE(near(drawn, blend(p.controlBackground, p.hoverFill)));

    // A destructive button is told apart by the colour of its label, a plain one by its accent
    // label and a fully transparent fill.
    WendrelButton destructive("Delete", WendrelButtonKind::destructive, [] {});
    EXPECT_EQ(destructive.foregroundColor(), p.danger);
    WendrelButton plain("More", WendrelButtonKind::plain, [] {});
    EXPECT_EQ(plain.foregroundColor(), p.accent);
    EXPECT_EQ(plain.fillColor().alpha(), 0);
}

TEST(WendrelButton, TabReachesEnabledButtonsOnlyAndShowsTheFocusBorder)
{
    ForcedAppearance light;
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *field = new WendrelTextField(&window);
    auto *disabled = new WendrelButton("Off", &window);
    auto *enabled = new WendrelButton(
        "On", WendrelButtonKind::secondary, [] {}, &window);
    layout->addWidget(field);
    layout->addWidget(disabled);
    layout->addWidget(enabled);
    ASSERT_TRUE(showActive(window, {400, 60}));
    EXPECT_FALSE(enabled->hasFocus()); // never takes the focus by itself
    // Tab needs a starting point. The disabled button sits between the field and the enabled one,
    // so a single Tab must pass over it.
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(enabled->hasFocus());
    EXPECT_TRUE(enabled->focusShown());
    // The middle of the top pixel row belongs to the border. The tolerance of 40 leaves room for a
    // border pixel that is not the pure accent.
    const QColor border = pixelAt(*enabled, QPoint(enabled->width() / 2, 0));
    EXPECT_TRUE(near(border, WendrelPalette::light().accent, 40));
    saveSnapshot(window, "button-focus");
}

TEST(WendrelButton, AClickDoesNotMoveTheFocusNorShowTheBorder)
{
    int runs = 0;
    QWidget window;
    auto *button = new WendrelButton(
        "Go", WendrelButtonKind::primary, [&] { ++runs; }, &window);
    ASSERT_TRUE(showActive(window, {200, 60}));
    // The click must run the action and still leave the focus where it was, so that clicking a
    // button does not take the keyboard away from a text field.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(button->hasFocus());
    EXPECT_FALSE(button->focusShown());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WendrelButton, ReturnAndSpaceActivateIt)
{
    int runs = 0;
    QWidget window;
    auto *button = new WendrelButton(
        "Go", WendrelButtonKind::primary, [&] { ++runs; }, &window);
    ASSERT_TRUE(showActive(window, {200, 60}));
    // A click gives the button no focus, so it is set by hand before the keys are sent.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Space);
    // One run for each of the two keys; a count above 2 would mean that a key fires on both press
    // and release.
    EXPECT_EQ(runs, 2);
}

// ---------------------------------------------------------------------------------------------
// Fields

TEST(WendrelTextField, ReturnSubmitsTheTextAndObscureShowsBullets)
{
    QWidget window;
    auto *field = new WendrelTextField(&window);
    QString submitted;
    field->setOnSubmitted([&](const QString &t) { submitted = t; });
    ASSERT_TRUE(showActive(window, {300, 60}));
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, "secret");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submitted, "secret");
    field->setObscure(true);
    // The six typed letters become six bullets (U+2022). Only the displayed text changes, so
    // switching works on a field that is already filled.
    EXPECT_EQ(field->displayText(), QString(6, QChar(0x2022)));
    // The same 27 px as a button with a label (17 + 10), so both line up when placed side by side.
    EXPECT_EQ(field->sizeHint().height(), 27);
}

TEST(WendrelTextField, ADisabledFieldShowsTertiaryTextOnGroupBackgroundAndTakesNoFocus)
{
    ForcedAppearance light;
    const WendrelPalette &p = WendrelPalette::light();
    QWidget window;
    auto *field = new WendrelTextField(&window);
    field->setText("fixed");
    field->setEnabled(false);
    ASSERT_TRUE(showActive(window, {300, 60}));
    // Asking for the focus is refused while the field is disabled, even in an active window.
    field->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->palette().color(QPalette::Disabled, QPalette::Text), p.tertiaryText);
    // The point 4 px from the right edge is inside the border and well past the short text, so it
    // shows the bare background.
    EXPECT_TRUE(
        near(pixelAt(*field, QPoint(field->width() - 4, field->height() / 2)), p.groupBackground));
    // The same pixel is read again after enabling: the background must follow the state without
    // the field being built anew.
    field->setEnabled(true);
    EXPECT_TRUE(near(pixelAt(*field, QPoint(field->width() - 4, field->height() / 2)),
                     p.controlBackground));
}

TEST(WendrelSearchField, ReportsEachEditAndTheClearGlyphEmptiesIt)
{
    QWidget window;
    auto *search = new WendrelSearchField("Search tenants", 220, &window);
    QStringList reports;
    search->setOnChanged([&](const QString &t) { reports << t; });
    ASSERT_TRUE(showActive(window, {300, 60}));
    EXPECT_EQ(search->width(), 220);
    EXPECT_TRUE(search->clearGlyphRect().isEmpty()); // an empty field shows no clear glyph
    search->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(search, "ab");
    // One report per key, with the whole text so far and not just the new letter.
    EXPECT_EQ(reports, QStringList({"a", "ab"}));
    const QRect clear = search->clearGlyphRect();
    ASSERT_FALSE(clear.isEmpty());
    // QRect::right() is the last column inside the rectangle, hence the extra 1: a 5 px margin in
    // a 220 px field puts it at 214. With a width of 13 the glyph starts at 202.
    EXPECT_EQ(clear.right(), 220 - 5 - 1);
    EXPECT_EQ(clear.width(), 13);
    QTest::mouseClick(search, Qt::LeftButton, {}, clear.center());
    EXPECT_TRUE(search->text().isEmpty());
    // Clearing counts as an edit and reports the empty text, so a list filtered by this field
    // shows its rows again.
    EXPECT_EQ(reports, QStringList({"a", "ab", ""}));
    EXPECT_TRUE(search->clearGlyphRect().isEmpty());
}

TEST(WendrelFormRow, PutsTheLabelInItsWidthBeforeTheField)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new WendrelTextField;
    auto *row = new WendrelFormRow("User", field, 80);
    layout->addWidget(row);
    ASSERT_TRUE(showActive(window, {400, 80}));
    // The label's 80 px come first, so the field starts at exactly 80; both sit 5 px below the top
    // of the row.
    EXPECT_EQ(field->geometry().left(), 80);
    EXPECT_EQ(field->geometry().top(), 5);
    EXPECT_EQ(row->label()->geometry().top(), 5);
    // The width belongs to the box around the label, not to the label itself, which may be
    // narrower than its text column.
    EXPECT_EQ(row->label()->parentWidget()->geometry().width(), 80);
    // The row passes its label on as the accessible name, since the field has no text of its own
    // to tell a screen reader what it is for.
    EXPECT_EQ(field->accessibleName(), "User");
}

TEST(WendrelFormRow, ATextFieldFillsTheRowAndAFixedViewKeepsItsWidthAtTheStart)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Without margins the rows are as wide as the window, which keeps the expected positions
    // simple.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *field = new WendrelTextField;
    auto *fieldRow = new WendrelFormRow("Password", field, 80);
    auto *fixed = new QWidget;
    fixed->setFixedSize(50, 16);
    auto *fixedRow = new WendrelFormRow("Status", fixed, 80);
    layout->addWidget(fieldRow);
    layout->addWidget(fixedRow);
    layout->addStretch(1);
    ASSERT_TRUE(showActive(window, {380, 120}));
    EXPECT_EQ(field->geometry().left(), 80);
    // The last column of the field is the last column of the row, and columns count from 0, hence
    // width - 1.
    EXPECT_EQ(field->geometry().right(), fieldRow->width() - 1);
    // The fixed view keeps its 50 px instead of being stretched over the 300 px left beside the
    // label.
    EXPECT_EQ(fixed->geometry(), QRect(80, 5, 50, 16));
}

// ---------------------------------------------------------------------------------------------
// Badge, banner, section, empty

TEST(WendrelBadge, ANeutralBadgeDrawsSecondaryTextOnItsOwnTint)
{
    ForcedAppearance light;
    const WendrelPalette &p = WendrelPalette::light();
    QWidget window;
    // The badge's tint is translucent, so the window needs a known opaque white behind it for the
    // blended colour to be predictable.
    window.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::white);
    window.setPalette(pal);
    auto *badge = new WendrelBadge("unknown", WendrelTone::neutral, &window);
    badge->move(10, 10);
    ASSERT_TRUE(showActive(window, {200, 60}));
    EXPECT_EQ(badge->height(), 14 + 2); // caption line box ceil(11 × 1.25) and 1 px each side
    // The tint is the tone's own colour at 15 % opacity, resolved for the light palette.
    const QColor tint = WendrelInk(WendrelTone::neutral).withAlpha(0.15).resolve(p);
    EXPECT_TRUE(
        near(pixelAt(window, QPoint(10 + 3, 10 + badge->height() / 2)), blend(Qt::white, tint)));
}

TEST(WendrelBanner, WithoutAnActionTheMessageTakesTheWholeWidth)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *banner = new WendrelBanner("Live updates paused.", WendrelTone::warning);
    layout->addWidget(banner);
    layout->addStretch();
    ASSERT_TRUE(showActive(window, {400, 100}));
    QWidget *message = banner->findChild<WendrelLabel *>();
    // Only the padding of 10 px at each side is taken off; no room is kept for a missing action.
    // The height is one 17 px line plus 14 px of padding, 31 in all.
    EXPECT_EQ(message->width(), 400 - 20);
    EXPECT_EQ(banner->height(), 17 + 14);

    auto *action = new WendrelButton("Retry", WendrelButtonKind::secondary, [] {});
    auto *withAction = new WendrelBanner("Failed.", WendrelTone::danger, action);
    layout->insertWidget(1, withAction);
    // The window is already shown, so the pending layout work must run before the new banner's
    // geometry is read.
    QApplication::processEvents();
    // The button ends 10 px from the edge. Its last column is therefore 389, as right() counts the
    // column inside.
    EXPECT_EQ(action->geometry().right(), 400 - 10 - 1);
}

TEST(WendrelSection, SeparatesChildrenWithInsetLinesOnly)
{
    ForcedAppearance light;
    const WendrelPalette &p = WendrelPalette::light();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *one = new WendrelSection("One", {new WendrelLabel("only")});
    auto *two = new WendrelSection("Two", {new WendrelLabel("first"), new WendrelLabel("second")},
                                   "A footer");
    layout->addWidget(one);
    layout->addWidget(two);
    layout->addStretch();
    ASSERT_TRUE(showActive(window, {300, 300}));
    // Without a footer text no label is created, so callers have to expect a null pointer here.
    EXPECT_EQ(one->footerLabel(), nullptr);
    ASSERT_NE(two->footerLabel(), nullptr);
    // A line between the two children, starting 12 px from the box's left edge.
    QWidget *first = two->children()[0];
    QWidget *box = first->parentWidget();
    // QRect::bottom() is the last row inside the child, so one more is the row of the line. The
    // geometry is relative to the box, and so are the pixels read from it.
    const int y = first->geometry().bottom() + 1;
    const QColor line = blend(p.groupBackground, p.separator);
    EXPECT_TRUE(near(pixelAt(*box, QPoint(20, y)), line));
    // At x = 6 the row still shows the background, because the line begins at 12; x = 20 above is
    // past that point.
    EXPECT_TRUE(near(pixelAt(*box, QPoint(6, y)), p.groupBackground));
    // No line in a box with a single child.
    QWidget *onlyBox = one->children()[0]->parentWidget();
    // Scans a whole column of the box, leaving out 2 px at the top and bottom for its edge. A
    // failure prints the row where a line appeared.
    for (int yy = 2; yy < onlyBox->height() - 2; ++yy)
        EXPECT_TRUE(near(pixelAt(*onlyBox, QPoint(onlyBox->width() - 10, yy)), p.groupBackground))
            << yy;
    // The margin of 16 follows the section.
    EXPECT_EQ(one->layout()->contentsMargins().bottom(), 16);
    saveSnapshot(window, "sections");
}

TEST(WendrelEmpty, ShowsASpinnerOnlyWhileBusy)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *empty = new WendrelEmpty("Loading…", true);
    layout->addWidget(empty);
    ASSERT_TRUE(showActive(window, {300, 200}));
    auto *spinner = empty->findChild<WendrelActivityIndicator *>();
    // Stops the test here if the spinner is missing, as the lines below use the pointer.
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());
    // Larger than the 12 px spinner inside a busy button.
    EXPECT_EQ(spinner->width(), 20);
    // The spinner is hidden rather than removed, so the pointer remains usable afterwards.
    empty->setBusy(false);
    EXPECT_FALSE(spinner->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Row and selectable text

TEST(WendrelRow, WithoutOnTapItIsInert)
{
    ForcedAppearance light;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    int taps = 0;
    // The two rows are opposites: this one has a subtitle and no action, the other an action and
    // no subtitle.
    auto *inert = new WendrelRow("relay-1", "10.0.0.1:7000");
    auto *live = new WendrelRow("relay-2", {}, nullptr, nullptr, [&] { ++taps; });
    layout->addWidget(inert);
    layout->addWidget(live);
    layout->addStretch();
    ASSERT_TRUE(showActive(window, {300, 200}));
    sendEnter(inert);
    EXPECT_FALSE(inert->hovered());
    EXPECT_NE(inert->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(inert, Qt::LeftButton);
    sendEnter(live);
    EXPECT_TRUE(live->hovered());
    EXPECT_EQ(live->cursor().shape(), Qt::PointingHandCursor);
    // Close to the top edge the row has no text, so the pixel shows just the hover fill over the
    // window's colour.
    EXPECT_TRUE(
        near(pixelAt(*live, QPoint(live->width() / 2, 2)),
             blend(window.palette().color(QPalette::Window), WendrelPalette::light().hoverFill)));
    QTest::mouseClick(live, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // isHidden() tells whether the label itself was hidden, regardless of its parents. An empty
    // subtitle hides its label so that it takes no space.
    EXPECT_FALSE(inert->subtitleLabel()->isHidden());
    EXPECT_TRUE(live->subtitleLabel()->isHidden());
}

TEST(WendrelSelectableText, KeepsItsBufferOnAnEqualRebuildAndReplacesItOtherwise)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *text = new WendrelSelectableText("tenant-42");
    layout->addWidget(text);
    ASSERT_TRUE(showActive(window, {300, 100}));
    // The selection is what a careless rebuild would lose, so it is set before the same text is
    // given again.
    text->selectAll();
    QTextDocument *buffer = text->document();
    text->setText("tenant-42");
    // An equal text must leave the document and the cursor alone; otherwise a page that refreshes
    // itself would drop the user's selection while it is being copied.
    EXPECT_EQ(text->document(), buffer);
    EXPECT_EQ(text->textCursor().selectedText(), "tenant-42");
    text->setText("tenant-43");
    EXPECT_EQ(text->toPlainText(), "tenant-43");
    // New text makes the old selection meaningless, so it is gone.
    EXPECT_FALSE(text->textCursor().hasSelection());
}

TEST(WendrelSelectableText, CanBeSelectedAndCopiedButNotEdited)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *text = new WendrelSelectableText("copy me");
    layout->addWidget(text);
    // The stretch takes the spare height of the window, which lets the text keep its own.
    layout->addStretch();
    ASSERT_TRUE(showActive(window, {300, 100}));
    EXPECT_TRUE(text->isReadOnly());
    text->setFocus(Qt::MouseFocusReason);
    // The field has the focus, so the letters do reach it; being read-only, it ignores them.
    QTest::keyClicks(text, "xyz");
    EXPECT_EQ(text->toPlainText(), "copy me");
    text->selectAll();
    // Copying still works in a read-only text, and the clipboard receives what is selected.
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "copy me");
    EXPECT_EQ(text->height(), 17);
}

TEST(WendrelSelectableText, WrapsOverAsManyLinesAsItNeeds)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text = new WendrelSelectableText(
        "a long explanation that cannot possibly fit on one line of a narrow window");
    layout->addWidget(text);
    layout->addStretch();
    ASSERT_TRUE(showActive(window, {120, 300}));
    EXPECT_GE(text->height(), 3 * 17);
    // The height is a whole number of 17 px lines, so no line is cut off and no empty strip is
    // left below the last one.
    EXPECT_EQ(text->height() % 17, 0);
}

// ---------------------------------------------------------------------------------------------
// Focus rings

namespace {

// How many pixels of the band 1 to 4 px inside the widget's edge look different in `b`.
int changedEdgePixels(const QImage &a, const QImage &b)
{
    // Both images must have the same size, because the pixels of the second are read at positions
    // taken from the first.
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // The distance to the nearest side. In an image of 100 × 27 the point (2, 10) gives
            // min(2, 10, 97, 16) = 2 and counts; a point on the outermost row gives 0 and is left
            // out.
            const int edge = std::min({x, y, a.width() - 1 - x, a.height() - 1 - y});
            if (edge < 1 || edge > 4)
                continue;
            // Small differences up to the tolerance of 24 do not count as a change.
            if (!near(a.pixelColor(x, y), b.pixelColor(x, y), 24))
                ++changed;
        }
    }
    return changed;
}

} // namespace

TEST(FocusRings, EveryFocusableControlShowsARingWhenTheKeyboardFocusesIt)
{
    ForcedAppearance light;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *primary = new WendrelButton("Sign in", WendrelButtonKind::primary, [] {}, &window);
    auto *secondary = new WendrelButton("Open", WendrelButtonKind::secondary, [] {}, &window);
    auto *field = new WendrelTextField(&window);
    auto *search = new WendrelSearchField("Search tenants", 220, &window);
    const QList<QWidget *> controls{primary, secondary, field, search};
    for (QWidget *w : controls)
        layout->addWidget(w);
    ASSERT_TRUE(showActive(window, {400, 260}));
    for (QWidget *w : controls) {
        SCOPED_TRACE(w->metaObject()->className());
        // The first picture has to be taken before the focus arrives. Moving on to the next
        // control takes the focus from the previous one, so the loop needs no step to clear it.
        const QImage before = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w->hasFocus());
        const QImage after = w->grab().toImage();
        // A control of 200 × 27 has a perimeter of 454 and needs more than 227 changed pixels. A
        // ring one pixel wide, 1 px inside the edge, has 2 × (198 + 25) - 4 = 442, while a
        // blinking caret changes far fewer.
        const int perimeter = 2 * (w->width() + w->height());
        // A ring all round, not a caret or a changed pixel here and there.
        EXPECT_GT(changedEdgePixels(before, after), perimeter / 2);
    }
    // On the accent fill of a primary button the ring shows in the label's white.
    primary->setFocus(Qt::TabFocusReason);
    // The point is 2 px below the top edge, inside the ring and above the label. The tolerance of
    // 60 still tells white from the accent.
    EXPECT_TRUE(near(pixelAt(*primary, QPoint(primary->width() / 2, 2)), Qt::white, 60));
    saveSnapshot(window, "focus-rings");
}

TEST(WendrelSearchField, EscapeClearsTheTextAndReportsItThenPassesOn)
{
    QWidget window;
    auto *search = new WendrelSearchField("Search tenants", 220, &window);
    QStringList reports;
    search->setOnChanged([&](const QString &text) { reports << text; });
    ASSERT_TRUE(showActive(window, {300, 60}));
    search->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(search, "ac");
    // The field holds text, so this Escape is used up by clearing it, and the empty text is
    // reported like an edit.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(reports, QStringList({"a", "ac", ""}));
    // Empty, the field leaves Escape to whoever is behind it.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    // Qt sends this event first to ask whether the focused widget wants the key for itself. Left
    // unaccepted, the key stays free for a shortcut, such as one that closes the dialog around the
    // field.
    QApplication::sendEvent(search, &override);
    EXPECT_FALSE(override.isAccepted());
}

TEST(WendrelRowKeys, TabStopsOnlyOnRowsThatDoSomethingAndReturnOrSpaceRunsThem)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    int taps = 0;
    auto *inert = new WendrelRow("Relay r1", {}, nullptr, nullptr, {}, &window);
    auto *row = new WendrelRow("Gateway g1", {}, nullptr, nullptr, [&] { ++taps; }, &window);
    layout->addWidget(inert);
    layout->addWidget(row);
    ASSERT_TRUE(showActive(window, {300, 120}));
    EXPECT_FALSE(row->hasFocus()); // never takes the focus by itself
    // Nothing has the focus yet, so the key goes to the window. The inert row comes first in the
    // layout, and the single Tab must pass over it.
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_TRUE(row->hasFocus());
    QTest::keyClick(row, Qt::Key_Return);
    QTest::keyClick(row, Qt::Key_Space);
    // Both keys run the same callback as a click, once each.
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(inert->focusPolicy(), Qt::NoFocus);
}
