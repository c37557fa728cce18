/*
 * Pins how a map of response metadata turns into the signals a server can send about app versions.
 * The cases go through ServerSignals::fromMetadata and mostly compare one optional field, where a
 * malformed value has to come out as no value and not as an error. The first test instead fixes
 * the two exact texts in which the app states its own version.
 */
#include "wendrel_update/src/identity.h"
#include "wendrel_update/src/signals.h"

#include <gtest/gtest.h>

namespace {

using Metadata = std::map<std::string, std::string>;

TEST(AppIdentityTest, LabelAndCallHeader)
{
    EXPECT_EQ(AppIdentity::current().label(), "Version 1.0.0 Beta (10)");
    EXPECT_EQ(AppIdentity::current().callHeader(), "quarrow/1.0.0+10");
}

TEST(ServerSignalsTest, ReadsTheLatestBuild)
{
    // Blanks around the value do not count, a tab included: "  2.0.0+12\t" reads as build 12.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"1.0.1+11", 11},
        {"  2.0.0+12\t", 12},
        {"1.0.0-rc+1+13", 13}, // the last plus sign counts
        {"+11", std::nullopt}, // nothing before the plus sign
        {"11", std::nullopt},  // no plus sign
        {"1.0.1+eleven", std::nullopt},
        {"1.0.1+", std::nullopt},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value);
        // Both sides are optionals, so a nullopt case fails if a number is read at all, even 0.
        EXPECT_EQ(ServerSignals::fromMetadata({{"x-wendrel-app-latest", value}}).latestBuild,
                  expected);
    }
}

TEST(ServerSignalsTest, ReadsTheMinimumBuild)
{
    // The minimum is a bare build number without a version before it, so "1.2" is malformed.
    EXPECT_EQ(ServerSignals::fromMetadata({{"x-wendrel-app-minimum", " 12 "}}).minimumBuild, 12);
    EXPECT_EQ(ServerSignals::fromMetadata({{"x-wendrel-app-minimum", "1.2"}}).minimumBuild,
              std::nullopt);
    EXPECT_TRUE(ServerSignals::fromMetadata({{"x-other", "1"}}).isEmpty());
}

TEST(ServerSignalsTest, ReadsARefusalOnlyWithStatus9)
{
    struct Case
    {
        Metadata metadata;
        // An empty text and no value differ: the marker with nothing after it is still a refusal.
        std::optional<QString> refusal;
    };
    // The message is percent-decoded before the marker is looked for and the rest trimmed, as the
    // case starting with "%20%20" shows. The status must be exactly "9"; "09" does not count.
    const std::vector<Case> cases = {
        {{{"grpc-status", "9"}, {"grpc-message", "app-update-required:%20Please%20update%20"}},
         QStringLiteral("Please update")},
        {{{"grpc-status", "9"}, {"grpc-message", "%20%20app-update-required:Bitte%20%C3%A4ndern"}},
         QStringLiteral("Bitte ändern")},
        {{{"grpc-status", "9"}, {"grpc-message", "app-update-required:"}}, QString()},
        {{{"grpc-status", "9"}, {"grpc-message", "app-update-required: 1+1"}},
         QStringLiteral("1+1")}, // a plus sign stays a plus sign
        {{{"grpc-status", "9"}, {"grpc-message", "app-update-required: 100%"}},
         QStringLiteral("100%")}, // undecodable: used as it came
        {{{"grpc-status", "9"}, {"grpc-message", "other precondition"}}, std::nullopt},
        {{{"grpc-status", "9"}}, std::nullopt},
        {{{"grpc-status", "7"}, {"grpc-message", "app-update-required: Please update"}},
         std::nullopt},
        {{{"grpc-status", "09"}, {"grpc-message", "app-update-required: x"}}, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ServerSignals::fromMetadata(cases[i].metadata).refusal, cases[i].refusal);
    }
}

} // namespace
