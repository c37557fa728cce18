/*
 * Drives the update prompts as a user would meet them, with real widgets on top of a local test
 * store. The fixture serves a signed manifest, lets the Updater check it, and then looks at what
 * UpdateHost shows over the content: a corner card for an offer or a blocking screen when the
 * running build may not be used. Widgets are found by object name in the layer now shown, and the
 * event loop must run after a change before they are inspected. Two tests do without the fixture,
 * one for a host with no updater and one for the focus rule of UpdateButton.
 */
#include "tests/support/wait.h"
#include "tests/update/update_fixtures.h"
#include "wendrel_ui/src/appearance.h"
#include "wendrel_update/src/menu.h"
#include "wendrel_update/src/ui.h"
#include "wendrel_update/src/updater.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Holds a store, a signing key, an updater and a host wired together for each test. Members are
// destroyed in reverse order, so the host goes before the updater it points to, and the updater
// before the store it talks to; keep the declarations in this order.
class PromptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UpdaterOptions o;
        o.manifestUrl = QUrl(store.url("/manifest.json"));
        o.updateDir = dir.filePath("update");
        o.keys = key.keys();
        o.roots = TestStore::roots();
        // Nothing exists at this path, so the running copy counts as one that cannot be replaced.
        // That is why the offer test finds "Update now" without an action.
        o.executable = dir.filePath("gone/Quarrow.app/Contents/MacOS/Quarrow");
        updater = std::make_unique<Updater>(o);
        content = new QLineEdit;
        host = std::make_unique<UpdateHost>(content, updater.get());
        // The corner positions in the offer test are worked out from this size.
        host->resize(1000, 700);
        host->show();
    }

    // Runs one complete check: sign, serve, wait, then let the host react. The sequence number
    // rises with each call, so a later manifest is never older than one already accepted.
    void check(const QJsonObject &entry, bool manual = true)
    {
        store.serve(signedManifest(key, payloadJson(++seq, entry)));
        awaitTask(updater->checkManifest(manual));
        QCoreApplication::processEvents();
    }

    // The shown layer (replaced layers linger until deleteLater runs).
    QWidget *shown() const { return host->blocking() ? host->blocking() : host->card(); }

    QString textOf(const QString &name) const
    {
        const auto *label = shown() ? shown()->findChild<QLabel *>(name) : nullptr;
        return label && label->isVisible() ? label->text() : QString("<none>");
    }

    // A hidden button counts as absent and gives null, so tests assert the result before using it
    // where it may be missing.
    UpdateButton *button(const QString &name) const
    {
        auto *b = shown() ? shown()->findChild<UpdateButton *>(name) : nullptr;
        return b && b->isVisible() ? b : nullptr;
    }

    QTemporaryDir dir;
    TestStore store;
    TestKey key;
    int seq = 0;
    std::unique_ptr<Updater> updater;
    // A plain pointer handed to the host; the fixture never deletes it.
    QLineEdit *content;
    std::unique_ptr<UpdateHost> host;
};

} // namespace

TEST(UpdateHostAlone, WithoutAnUpdaterTheContentIsUntouched)
{
    auto *content = new QLineEdit;
    UpdateHost host(content, static_cast<Updater *>(nullptr));
    host.show();
    EXPECT_TRUE(content->isEnabled());
    EXPECT_FALSE(host.card());
    EXPECT_FALSE(host.blocking());
    EXPECT_TRUE(updateMenuItems(&host).isEmpty()); // no process-wide updater either
}

TEST_F(PromptsTest, OfferCardSitsInTheCornerAndLaterHidesIt)
{
    check(entryJson());
    ASSERT_TRUE(host->card());
    EXPECT_EQ(host->card()->objectName(), "update-card");
    EXPECT_EQ(host->card()->width(), 380);
    // QRect::right() is the last pixel inside, hence the + 1. The edge lies at 1000 - 16 = 984, so
    // a card 380 wide starts at x = 604.
    EXPECT_EQ(host->card()->geometry().right() + 1, 1000 - 16);
    EXPECT_EQ(host->card()->geometry().bottom() + 1, 700 - 16);
    EXPECT_EQ(textOf("update-title"), "Quarrow 1.0.1 is available");
    EXPECT_EQ(textOf("update-notes"), "Faster tenant list.");
    // This copy is not in a place it can replace, so the offer cannot be taken.
    EXPECT_EQ(textOf("update-location"),
              "Move Quarrow to Applications first, then open it from there.");
    ASSERT_TRUE(button("update-now"));
    // The button is visible but does nothing, which differs from being absent: button() found it
    // on the line before.
    EXPECT_FALSE(button("update-now")->hasAction());
    EXPECT_TRUE(content->isEnabled());

    button("update-later")->setFocus();
    QTest::keyClick(button("update-later"), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(updater->deferred());
    EXPECT_FALSE(host->card());
    // A manual check that finds it again shows it again.
    check(entryJson());
    EXPECT_TRUE(host->card());
}

// The card is drawn in the app's appearance, a forced one included, and is drawn again when
// the appearance switches while it is shown, the keyboard still on the same button.
TEST_F(PromptsTest, CardFollowsTheAppearanceWhileShownAndKeepsTheFocusedButton)
{
    // One instance serves the whole process, so a forced appearance outlasts this test unless it
    // is released at the end.
    WendrelAppearance &appearance = WendrelAppearance::instance();
    appearance.force(WendrelBrightness::dark);
    check(entryJson());
    QApplication::setActiveWindow(host.get());
    // A widget reports hasFocus() only in the active window, so the focus checks below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The first step repeats the appearance already in force, and the next two switch to light and
    // back, so both directions are covered.
    const struct
    {
        WendrelBrightness brightness;
        QRgb fill;
        QColor title;
    } steps[] = {
        {WendrelBrightness::dark, 0xFF2B2B2E, QColor(0xFFF2F2F7)},
        {WendrelBrightness::light, 0xFFFFFFFF, QColor(0xFF1C1C1E)},
        {WendrelBrightness::dark, 0xFF2B2B2E, QColor(0xFFF2F2F7)},
    };
    ASSERT_TRUE(button("update-later"));
    button("update-later")->setFocus(Qt::TabFocusReason);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.brightness == WendrelBrightness::dark ? "dark" : "light");
        appearance.force(step.brightness);
        QCoreApplication::processEvents();
        // Fetched again in each step, because a redraw may replace the card and leave an earlier
        // pointer to the old one.
        QWidget *card = host->card();
        ASSERT_TRUE(card);
        // Inside the border, away from the rounded corners and the texts.
        const QImage drawn = card->grab().toImage();
        // With a width of 380 this samples x = 374 at half the height. The comparison includes
        // alpha, so the fill has to be opaque.
        EXPECT_EQ(drawn.pixelColor(card->width() - 6, card->height() / 2).rgba(), step.fill);
        auto *title = card->findChild<QLabel *>("update-title");
        ASSERT_TRUE(title);
        // HexArgb gives the form "#fff2f2f7", alpha first and in lower case, and the style sheet
        // must contain exactly that.
        EXPECT_TRUE(title->styleSheet().contains(step.title.name(QColor::HexArgb)))
            << title->styleSheet().toStdString();
        ASSERT_TRUE(button("update-later"));
        EXPECT_TRUE(button("update-later")->hasFocus());
    }
    // Ends the forcing so that later tests do not inherit dark.
    appearance.force(std::nullopt);
}

TEST_F(PromptsTest, BlockingScreenCoversEverythingUntilTheBuildMayBeUsed)
{
    // Focus goes to the content first, so that the screen has something to take away.
    content->setFocus();
    QJsonObject entry = entryJson();
    // The running build is 10, one below this minimum, and the reason given here is shown word for
    // word.
    entry["minimum"] = QJsonObject{{"build", 11}, {"reason", "Build 10 mislabels gateways."}};
    check(entry);
    ASSERT_TRUE(host->blocking());
    EXPECT_EQ(host->blocking()->geometry(), host->rect());
    EXPECT_FALSE(host->card());
    EXPECT_FALSE(content->isEnabled());
    EXPECT_FALSE(content->hasFocus());
    EXPECT_EQ(textOf("update-reason"), "Build 10 mislabels gateways.");
    EXPECT_TRUE(button("update-now"));
    EXPECT_TRUE(button("update-quit"));
    // The manifest brought a release to install, so there is nothing to look for again and no
    // retry is offered.
    EXPECT_FALSE(button("update-retry"));
}

TEST_F(PromptsTest, BlockedWithoutAReleaseOffersRetryAndSaysWhenNothingIsThere)
{
    ServerSignals hint;
    // No manifest has been served at this point: the block comes from the server's hint alone, as
    // 10 is below 12.
    hint.minimumBuild = 12;
    updater->noteSignals(hint);
    // The hint also starts one background check; let it end on an empty store.
    store.setHandler(
        [](const devserver::HttpRequest &) { return devserver::HttpResponse::text(404, "none"); });
    ASSERT_TRUE(waitUntil([&] { return !updater->checkInFlight(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(host->blocking());
    EXPECT_EQ(textOf("update-reason"), "The server requires build 12 or newer (this is build 10).");
    ASSERT_TRUE(button("update-retry"));
    // The button is on the screen, but without a known release it has no action.
    EXPECT_FALSE(button("update-now")->hasAction());

    // The handler still answers 404, so the new check fails as well. The screen then has to say
    // both that no version is there yet and what the store answered.
    QTest::mouseClick(button("update-retry"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !updater->checkInFlight(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf("update-looking"),
              "The new version is not available from the update store yet.");
    EXPECT_EQ(textOf("update-error"), "The update store answered 404.");
}

// Guards against a stray key press starting an install when a prompt appears while the user is
// typing.
TEST(UpdateButtonFocus, AScreenThatOpensByItselfLeavesUpdateNowUnfocusedAndSpaceInstallsNothing)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    int installs = 0;
    // Created before "Later", so it comes first in the tab order: it is the natural candidate for
    // the initial focus, and a single Tab reaches it.
    auto *now = new UpdateButton(
        "Update now", [&] { ++installs; }, true, UpdatePalette::current(), &window);
    auto *later = new UpdateButton("Later", [] {}, false, UpdatePalette::current(), &window);
    layout->addWidget(now);
    layout->addWidget(later);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(now->hasFocus()); // Qt's pick of a first focus is refused
    // A Space arriving before anyone has chosen a button must leave the count at 0.
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(installs, 0);
    // The keyboard reaches it on purpose, and then Space does install.
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(now->hasFocus());
    QTest::keyClick(now, Qt::Key_Space);
    EXPECT_EQ(installs, 1);
}
