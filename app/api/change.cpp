/*
 * Turns the watch stream's protobuf events into the app's own Change values. parseChange sorts the
 * event's kind first, then its object type, and returns nothing when either has no place in the
 * app; one table serves both directions between ObjectType and the console's words.
 */
#include "app/api/change.h"

#include "wendrel_async/src/text_table.h"

namespace {

constexpr auto kObjectTypes = textTable<ObjectType>({
    {ObjectType::tenant, u"tenant"},
    {ObjectType::relay, u"relay"},
    {ObjectType::gateway, u"gateway"},
});

// The user the console names for the updates it makes itself from the edge's live state.
constexpr std::string_view kLiveUser = "live";

std::optional<ChangeKind> changeKindOf(cv1::ChangeEventKind kind)
{
    switch (kind) {
    case cv1::CHANGE_EVENT_KIND_READY:
    case cv1::CHANGE_EVENT_KIND_HEARTBEAT:
        return std::nullopt;
    case cv1::CHANGE_EVENT_KIND_CREATED:
        return ChangeKind::created;
    case cv1::CHANGE_EVENT_KIND_UPDATED:
        return ChangeKind::updated;
    case cv1::CHANGE_EVENT_KIND_DELETED:
        return ChangeKind::deleted;
    // Any kind not listed above still yields a change instead of being dropped.
    default:
        return ChangeKind::other;
    }
}

} // namespace

QString objectTypeName(ObjectType type)
{
    return kObjectTypes.toText(type);
}

std::optional<ObjectType> objectTypeNamed(std::string_view name)
{
    return kObjectTypes.fromText(name);
}

std::optional<Change> parseChange(const cv1::ChangeEvent &event)
{
    const std::optional<ChangeKind> kind = changeKindOf(event.kind());
    if (!kind)
        return std::nullopt;
    const std::optional<ObjectType> type = objectTypeNamed(event.object_type());
    if (!type)
        return std::nullopt;
    // A "live" update of a tenant sets this; the same user updating a relay, or deleting a tenant,
    // does not.
    const bool liveOnly =
        *type == ObjectType::tenant && *kind == ChangeKind::updated && event.user() == kLiveUser;
    return Change{*type, QString::fromStdString(event.object_id()), *kind, liveOnly};
}
