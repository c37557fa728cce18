/*
 * Runs decide() over a table of inputs and compares the need, the message and the offered release.
 * No build number is passed in; the expected texts show that the running build is 10, so latest
 * builds 9, 10 and 11 are older, equal and newer. Cases with several inputs at once pin the order
 * of the rules.
 */
#include "wendrel_update/src/decision.h"

#include <gtest/gtest.h>

namespace {

// Left at their defaults, the last two arguments describe a manifest entry with neither a minimum
// nor withdrawn builds, so only the latest build can matter.
AppEntry entry(int64_t latest, std::optional<MinimumBuild> minimum = std::nullopt,
               std::vector<Withdrawn> withdrawn = {})
{
    AppEntry e;
    e.bundle_id = QStringLiteral("com.wendrel.quarrow");
    e.latest.build = latest;
    e.latest.version = QStringLiteral("1.0.%1").arg(latest);
    e.minimum = std::move(minimum);
    e.withdrawn = std::move(withdrawn);
    return e;
}

struct Case
{
    const char *name;
    std::optional<AppEntry> entry;
    std::optional<int64_t> serverMinimum;
    std::optional<QString> refusal;
    UpdateNeed need;
    QString message;
    std::optional<int64_t> releaseBuild;
};

TEST(DecideTest, FollowsTheRulesInOrder)
{
    // The manifest's minimum wins over the server's, and the server's minimum over a refusal.
    // Limits are exclusive: minimum 10 leaves build 10 alone, minimum 11 does not. In the
    // withdrawn list {9, 10, 10} the first entry for build 10 decides; its reason is empty, so the
    // standard text appears and not "second".
    const std::vector<Case> cases = {
        {"nothing known", {}, {}, {}, UpdateNeed::none, "", {}},
        {"newer release", entry(11), {}, {}, UpdateNeed::optional, "", 11},
        {"equal latest offers nothing", entry(10), {}, {}, UpdateNeed::none, "", {}},
        {"older latest offers nothing", entry(9), {}, {}, UpdateNeed::none, "", {}},
        {"minimum equal to the build",
         entry(10, MinimumBuild{10, "x"}),
         {},
         {},
         UpdateNeed::none,
         "",
         {}},
        {"minimum above without reason",
         entry(11, MinimumBuild{11, ""}),
         {},
         {},
         UpdateNeed::mandatory,
         "This version is no longer supported (build 10, minimum 11).",
         11},
        {"minimum above with reason",
         entry(12, MinimumBuild{11, "Security fix"}),
         {},
         {},
         UpdateNeed::mandatory,
         "Security fix",
         12},
        {"withdrawn with a newer release",
         entry(12, {}, {{9, "old"}, {10, ""}, {10, "second"}}),
         {},
         {},
         UpdateNeed::mandatory,
         "This version (build 10) has been withdrawn.",
         12},
        {"withdrawn with reason and no release",
         entry(10, {}, {{10, "Broken sync"}}),
         {},
         {},
         UpdateNeed::mandatory,
         "Broken sync",
         {}},
        {"manifest rules beat server hints", entry(11, MinimumBuild{11, ""}), 12, QString("no"),
         UpdateNeed::mandatory, "This version is no longer supported (build 10, minimum 11).", 11},
        {"server minimum",
         {},
         12,
         {},
         UpdateNeed::mandatory,
         "The server requires build 12 or newer (this is build 10).",
         {}},
        {"server minimum not above", {}, 10, {}, UpdateNeed::none, "", {}},
        {"refusal with text",
         {},
         {},
         QString("Update now"),
         UpdateNeed::mandatory,
         "Update now",
         {}},
        {"empty refusal",
         {},
         {},
         QString(""),
         UpdateNeed::mandatory,
         "The server refused this version.",
         {}},
        {"server minimum before refusal", entry(11), 11, QString("later"), UpdateNeed::mandatory,
         "The server requires build 11 or newer (this is build 10).", 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateDecision d = decide(c.entry, c.serverMinimum, c.refusal);
        EXPECT_EQ(d.need, c.need);
        EXPECT_EQ(d.message, c.message);
        // Reduces the release to its build number, so that "no release offered" can be compared as
        // an empty optional.
        EXPECT_EQ(d.release ? std::optional<int64_t>(d.release->build) : std::nullopt,
                  c.releaseBuild);
    }
}

} // namespace
