#pragma once

#include "wendrel/console/v1/console.pb.h"

#include <QString>

#include <chrono>
#include <optional>
#include <string_view>

namespace cv1 = wendrel::console::v1;

// The kinds of object whose changes the watch stream reports.
enum class ObjectType
{
    tenant,
    relay,
    gateway,
};

// The console's word for the type ("tenant", "relay", "gateway"), in change events and in the
// audit log.
QString objectTypeName(ObjectType type);
// The type the console's word names, none for types shown nowhere. Exact: the console sends
// lower case.
std::optional<ObjectType> objectTypeNamed(std::string_view name);

enum class ChangeKind
{
    created,
    updated,
    deleted,
    other, // a kind this console does not tell apart; refreshed like an update
};

// One object's change, as the watch stream reported it.
struct Change
{
    ObjectType type;
    QString id;
    ChangeKind kind;
    // Only the tenant's live state changed (edge connections): its record and history did not.
    bool liveOnly;
    // When the event reached the process; none when unknown.
    std::chrono::steady_clock::time_point received{};
};

// The change an event reports; none for the stream's own ready and heartbeat events and for
// objects of a type shown nowhere.
std::optional<Change> parseChange(const cv1::ChangeEvent &event);
