/*
 * Checks the small display widgets by building each one directly and reading back its text, tone
 * or object name. Several tests then give the widget new data, because the setter has to follow
 * the same rules as the constructor. The copy and back buttons are driven by simulated mouse
 * clicks, and the effect is read from the clipboard and the Navigation object.
 */
#include "app/state/navigation.h"
#include "app/ui/widgets/back_to_tenant.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace {

Health health(HealthKind kind, const QString &label, const QString &detail)
{
    return Health{kind, label, detail};
}

} // namespace

TEST(SharedWidgets, FactRowShowsADashForAnEmptyValueAndTheValueOtherwise)
{
    FactRow empty(QStringLiteral("Region"), QString());
    EXPECT_EQ(empty.valueText()->text(), "-");
    EXPECT_EQ(empty.label()->text(), "Region");
    FactRow full(QStringLiteral("Region"), QStringLiteral("eu-west"));
    EXPECT_EQ(full.valueText()->text(), "eu-west");
    // The full row goes back to the dash, so the substitution must happen in the setter too and
    // not only at construction.
    full.setValue(QString());
    EXPECT_EQ(full.valueText()->text(), "-");
    EXPECT_TRUE(full.valueText()->isReadOnly());
}

TEST(SharedWidgets, StatusBadgeToneIsAnExactMatchAndEmptyReadsUnknown)
{
    struct Case
    {
        QString status;
        QString shown;
        WendrelTone tone;
    };
    // The match is case-sensitive: "enforcing" gets the success tone, while "Enforcing" keeps its
    // text but falls to neutral. An unlisted status such as "prospect" is also shown as it is, and
    // only the empty one is replaced by a word.
    const Case cases[] = {
        {"enforcing", "enforcing", WendrelTone::success},
        {"shadow", "shadow", WendrelTone::accent},
        {"onboarding", "onboarding", WendrelTone::warning},
        {"suspended", "suspended", WendrelTone::warning},
        {"terminated", "terminated", WendrelTone::danger},
        {"Enforcing", "Enforcing", WendrelTone::neutral},
        {"", "unknown", WendrelTone::neutral},
        {"prospect", "prospect", WendrelTone::neutral},
    };
    for (const Case &c : cases) {
        StatusBadge badge(c.status);
        EXPECT_EQ(badge.text(), c.shown) << c.status.toStdString();
        EXPECT_EQ(badge.tone(), c.tone) << c.status.toStdString();
    }
}

TEST(SharedWidgets, HealthLabelShowsTheDetailOnlyWhenAskedAndDifferent)
{
    HealthLabel both(health(HealthKind::relayDown, "relay down", "not subscribed"), false, true);
    EXPECT_EQ(both.text(), QStringLiteral("relay down  \u00b7  not subscribed"));
    EXPECT_EQ(both.dot()->objectName(), "health-dot-relayDown");

    // The detail is asked for here but equals the label, so it must not appear twice.
    HealthLabel same(health(HealthKind::stale, "stale", "stale"), false, true);
    EXPECT_EQ(same.text(), "stale");
    HealthLabel noDetail(health(HealthKind::up, "up", "all fine"), false, false);
    EXPECT_EQ(noDetail.text(), "up");

    // The new detail is empty, so the separator has to go as well. The dot's object name follows
    // the new kind.
    both.setHealth(health(HealthKind::stoppedOnPurpose, "stopped on purpose", ""));
    EXPECT_EQ(both.text(), "stopped on purpose");
    EXPECT_EQ(both.dot()->objectName(), "health-dot-stoppedOnPurpose");
}

TEST(SharedWidgets, WrappedHealthLabelGrowsWithItsText)
{
    HealthLabel label(health(HealthKind::degraded, "degraded",
                             "1 of 4 receivers are not reporting; the hub has 5 of 6 receivers up"),
                      true, true);
    // At 2000 pixels the sentence fits on one line, which gives the height that the narrow layout
    // must exceed.
    const int oneLine = label.heightForWidth(2000);
    EXPECT_GT(label.heightForWidth(120), oneLine);
}

TEST(SharedWidgets, CopyValueShowsTheShortenedKeyButCopiesTheWholeOneAndConfirms)
{
    const QString key = QStringLiteral("kem1-0123456789abcdef0123456789abcdef");
    CopyValue value(key, QStringLiteral("kem1-0123456\u2026abcdef"), QStringLiteral("copy-kem"));
    // The widget must be shown first, because isVisible() on the confirmation label stays false
    // while its parent is hidden.
    value.show();
    EXPECT_EQ(value.button()->objectName(), "copy-kem");
    EXPECT_EQ(value.shownText()->text(), QStringLiteral("kem1-0123456\u2026abcdef"));
    EXPECT_FALSE(value.confirming());
    QTest::mouseClick(value.button(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), key);
    EXPECT_TRUE(value.confirming());
    // The confirmation label is found by the name given to the button with "-copied" added.
    auto *copied = value.findChild<WendrelLabel *>("copy-kem-copied");
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->isVisible());
    EXPECT_EQ(copied->text(), "Copied");
    // Polls until the confirmation hides itself; the extra two seconds allow for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!copied->isVisible(), CopyValue::kConfirmMs + 2000);
}

TEST(SharedWidgets, ErrorNoteShowsTheMessageUnchanged)
{
    ErrorNote note(ApiError(ApiCode::unavailable, QStringLiteral("Cannot reach the server.")));
    EXPECT_EQ(note.message(), "Cannot reach the server.");
    EXPECT_EQ(note.banner()->tone(), WendrelTone::danger);
    note.setError(ApiError(ApiCode::unknown, QStringLiteral("boom")));
    EXPECT_EQ(note.message(), "boom");
}

TEST(SharedWidgets, BackToTenantReturnsToTheTenantsEdgeTab)
{
    Navigation navigation;
    navigation.openGateway(QStringLiteral("g1"), QStringLiteral("t1"));
    BackToTenant back(navigation, QStringLiteral("t1"));
    EXPECT_EQ(back.label(), "< t1");
    EXPECT_EQ(back.objectName(), "back-to-tenant");
    back.show();
    QTest::mouseClick(&back, Qt::LeftButton);
    EXPECT_EQ(navigation.section(), Section::tenants);
    EXPECT_EQ(navigation.tenantId(), QStringLiteral("t1"));
    EXPECT_EQ(navigation.tab(), TenantTab::edge);
}
