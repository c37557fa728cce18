/*
 * Checks parseChange() against a table in which each change event is paired with the Change it
 * must give, or with none. The rows vary the event's kind, its object type and the optional last
 * argument of changeEvent(). One loop runs them all and compares the results field by field, so a
 * new rule needs only a new row.
 */
#include "app/api/change.h"
#include "tests/state/builders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(ParseChange, ReadsTypeIdKindAndWhetherOnlyTheLiveStateChanged)
{
    struct Case
    {
        cv1::ChangeEvent event;
        // Empty when the event must be passed over; that is a normal result, not an error.
        std::optional<Change> expected;
    };
    // The rows around "live" change one thing at a time (kind, type, capital letter) to show that
    // all three must match. The row with a zero byte is seven bytes long: a comparison that
    // stopped at the zero would wrongly take it for "tenant".
    const Case cases[] = {
        {changeEvent(cv1::CHANGE_EVENT_KIND_CREATED, "gateway", "g1"),
         Change{ObjectType::gateway, "g1", ChangeKind::created, false}},
        {changeEvent(cv1::CHANGE_EVENT_KIND_DELETED, "relay", "r.2"),
         Change{ObjectType::relay, "r.2", ChangeKind::deleted, false}},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", "t1"),
         Change{ObjectType::tenant, "t1", ChangeKind::updated, false}},
        // The console's own live-state updates, and only updates of tenants.
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", "t1", "live"),
         Change{ObjectType::tenant, "t1", ChangeKind::updated, true}},
        {changeEvent(cv1::CHANGE_EVENT_KIND_CREATED, "tenant", "t1", "live"),
         Change{ObjectType::tenant, "t1", ChangeKind::created, false}},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "gateway", "g1", "live"),
         Change{ObjectType::gateway, "g1", ChangeKind::updated, false}},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", "t1", "Live"),
         Change{ObjectType::tenant, "t1", ChangeKind::updated, false}},
        // A kind this build does not know is still a change of the object.
        {changeEvent(cv1::CHANGE_EVENT_KIND_UNSPECIFIED, "relay", "r1"),
         Change{ObjectType::relay, "r1", ChangeKind::other, false}},
        {changeEvent(cv1::ChangeEventKind(42), "relay", "r1"),
         Change{ObjectType::relay, "r1", ChangeKind::other, false}},
        // The stream's own events are no change of anything.
        {changeEvent(cv1::CHANGE_EVENT_KIND_READY, "tenant", "t1"), std::nullopt},
        {changeEvent(cv1::CHANGE_EVENT_KIND_HEARTBEAT, "", ""), std::nullopt},
        // Types shown nowhere, and the words of the types in another case or number.
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "user", "u1"), std::nullopt},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "", "t1"), std::nullopt},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "Tenant", "t1"), std::nullopt},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, "tenants", "t1"), std::nullopt},
        {changeEvent(cv1::CHANGE_EVENT_KIND_UPDATED, std::string("tenant\0", 7), "t1"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        // Prints the event with a failure, since all rows share the same checks.
        SCOPED_TRACE(c.event.ShortDebugString());
        const std::optional<Change> got = parseChange(c.event);
        // Must end the test on a mismatch: the checks below read both optionals, which is only
        // allowed when both hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->type, c.expected->type);
        EXPECT_EQ(got->id, c.expected->id);
        EXPECT_EQ(got->kind, c.expected->kind);
        EXPECT_EQ(got->liveOnly, c.expected->liveOnly);
    }
}
