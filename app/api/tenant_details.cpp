/*
 * Splits a tenant into fields that stay parsed and detail fields kept as serialized bytes under
 * one private unknown field number. packDetails does this to a built message, parsePackedTenant
 * does it on wire bytes by copying whole fields, and unpackDetails merges the bytes back. One
 * switch over field numbers decides the split for both routes. The code counts on at most one
 * packed field per tenant, so old bytes are taken out before new ones go in.
 */
#include "app/api/tenant_details.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

using google::protobuf::UnknownField;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// Far above any field the schema will use.
constexpr int kPackedField = 536'870'000;

// What only a tenant's detail reads: the list, its rows, search and health never do.
bool isDetailField(int number)
{
    using T = cv1::Tenant;
    // Both packDetails and parsePackedTenant follow this switch, so a field added here is packed
    // on either route, and code that reads it must unpack first.
    switch (number) {
    case T::kBundlesFieldNumber:
    case T::kKemPublicKeyFieldNumber:
    case T::kGatewayHostFieldNumber:
    case T::kCompanyFieldNumber:
    case T::kServiceAreaFieldNumber:
    case T::kCommercialFieldNumber:
    case T::kPoliciesFieldNumber:
    case T::kQuotasFieldNumber:
    case T::kSettingsFieldNumber:
    case T::kUpdatedAtFieldNumber:
    case T::kUpdatedByFieldNumber:
        return true;
    default:
        return false;
    }
}

const std::vector<const google::protobuf::FieldDescriptor *> &detailFields()
{
    // Built once on first use; the generated descriptor lives as long as the process, so the
    // pointers stay valid.
    static const auto fields = [] {
        std::vector<const google::protobuf::FieldDescriptor *> out;
        const auto *descriptor = cv1::Tenant::descriptor();
        for (int i = 0; i < descriptor->field_count(); ++i) {
            if (isDetailField(descriptor->field(i)->number()))
                out.push_back(descriptor->field(i));
        }
        return out;
    }();
    return fields;
}

const google::protobuf::UnknownFieldSet &unknownOf(const cv1::Tenant &tenant)
{
    return tenant.GetReflection()->GetUnknownFields(tenant);
}

google::protobuf::UnknownFieldSet &unknownOf(cv1::Tenant &tenant)
{
    return *tenant.GetReflection()->MutableUnknownFields(&tenant);
}

int packedIndex(const cv1::Tenant &tenant)
{
    const auto &unknown = unknownOf(tenant);
    for (int i = 0; i < unknown.field_count(); ++i) {
        // The type is checked too, because length_delimited() may only be read from a field of
        // that type.
        const UnknownField &f = unknown.field(i);
        if (f.number() == kPackedField && f.type() == UnknownField::TYPE_LENGTH_DELIMITED)
            return i;
    }
    return -1;
}

// Empty bytes add no field, so a tenant without details does not count as packed. The tenant must
// hold no packed field yet: packedIndex would find only the first of two.
void keepPacked(cv1::Tenant &tenant, std::string bytes)
{
    if (!bytes.empty())
        *unknownOf(tenant).AddLengthDelimited(kPackedField) = std::move(bytes);
}

std::string takePacked(cv1::Tenant &tenant)
{
    // Looks through the const overload first, since the mutable one creates an unknown set in a
    // tenant that has none.
    if (unknownOf(std::as_const(tenant)).field_count() == 0)
        return {};
    const int at = packedIndex(tenant);
    if (at < 0)
        return {};
    auto &unknown = unknownOf(tenant);
    std::string bytes = std::move(*unknown.mutable_field(at)->mutable_length_delimited());
    unknown.DeleteSubrange(at, 1);
    return bytes;
}

} // namespace

bool hasPackedDetails(const cv1::Tenant &tenant)
{
    return unknownOf(std::as_const(tenant)).field_count() > 0 && packedIndex(tenant) >= 0;
}

void packDetails(cv1::Tenant &tenant)
{
    const auto *reflection = tenant.GetReflection();
    const auto &fields = detailFields();
    // Repeated and map fields have no presence to ask for, so their size decides. When nothing is
    // set, bytes packed earlier stay untouched.
    const bool any = std::any_of(fields.begin(), fields.end(), [&](const auto *f) {
        return f->is_repeated() ? reflection->FieldSize(tenant, f) > 0
                                : reflection->HasField(tenant, f);
    });
    if (!any)
        return;
    // Fields given to a tenant packed already follow its packed bytes, so they win as in a
    // merge.
    std::string bytes = takePacked(tenant);
    cv1::Tenant details;
    // `details` starts empty, so the swap moves the values out and leaves these fields unset in
    // the tenant.
    reflection->SwapFields(&tenant, &details, fields);
    details.AppendToString(&bytes);
    keepPacked(tenant, std::move(bytes));
}

void unpackDetails(cv1::Tenant &tenant)
{
    // Written by packDetails or parsePackedTenant from bytes that parsed: they parse again.
    if (const std::string bytes = takePacked(tenant); !bytes.empty())
        tenant.MergeFromString(bytes);
}

cv1::Tenant withDetails(cv1::Tenant tenant)
{
    unpackDetails(tenant);
    return tenant;
}

void copyTenantInto(cv1::Tenant &held, cv1::Tenant &answer)
{
    // The shortcut below replaces the whole unknown set, so it holds only when the packed field is
    // the sole entry on both sides; otherwise the plain copy runs.
    const auto onlyPacked = [](const google::protobuf::UnknownFieldSet &unknown) {
        return unknown.field_count() == 1 && unknown.field(0).number() == kPackedField &&
               unknown.field(0).type() == UnknownField::TYPE_LENGTH_DELIMITED;
    };
    if (!onlyPacked(unknownOf(std::as_const(held))) ||
        !onlyPacked(unknownOf(std::as_const(answer)))) {
        held = answer;
        return;
    }
    // Both sets step aside, so that the copy neither frees nor makes one; then the held set
    // takes the answer's bytes into its own buffer.
    google::protobuf::UnknownFieldSet heldSet;
    google::protobuf::UnknownFieldSet answerSet;
    heldSet.Swap(&unknownOf(held));
    answerSet.Swap(&unknownOf(answer));
    held = answer;
    // assign() writes into the string the held tenant already had, which allocates only if the new
    // bytes exceed its capacity.
    heldSet.mutable_field(0)->mutable_length_delimited()->assign(
        answerSet.field(0).length_delimited());
    unknownOf(held).Swap(&heldSet);
    unknownOf(answer).Swap(&answerSet);
}

bool parsePackedTenant(const void *data, int size, cv1::Tenant &out, std::string &scratch)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    CodedInputStream in(bytes, size);
    scratch.clear();
    std::string packed;
    for (;;) {
        // Taken before the tag is read, so that the copied span includes it. A field starting at
        // 10 with a one-byte tag, a one-byte length and 5 bytes of payload ends at 17: 7 bytes are
        // appended.
        const int at = in.CurrentPosition();
        const uint32_t tag = in.ReadTag();
        // A zero tag means either the end of the input or a malformed tag; ConsumedEntireMessage
        // tells the two apart.
        if (tag == 0) {
            if (!in.ConsumedEntireMessage())
                return false;
            break;
        }
        if (!WireFormatLite::SkipField(&in, tag))
            return false;
        const int number = WireFormatLite::GetTagFieldNumber(tag);
        if (number == kPackedField)
            continue; // ours alone: a sender's field of that number would be taken for it
        std::string &to = isDetailField(number) ? packed : scratch;
        to.append(reinterpret_cast<const char *>(bytes) + at, size_t(in.CurrentPosition() - at));
    }
    // Replaces whatever `out` held, so the packed bytes can only be added afterwards.
    if (!out.ParseFromArray(scratch.data(), int(scratch.size())))
        return false;
    keepPacked(out, std::move(packed));
    return true;
}

bool parsePackedTenantList(std::string_view wire, TenantList &out)
{
    out = TenantList();
    // The protobuf streams count in int, so a larger input is refused before the cast.
    if (wire.size() > size_t(std::numeric_limits<int>::max()))
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(wire.data());
    const int size = int(wire.size());
    // The whole tag is compared, wire type included: a field with the right number but another
    // wire type is skipped like an unknown one.
    constexpr uint32_t kTenantTag = WireFormatLite::MakeTag(
        cv1::ListTenantsResponse::kTenantsFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
    constexpr uint32_t kVersionTag = WireFormatLite::MakeTag(
        cv1::ListTenantsResponse::kVersionFieldNumber, WireFormatLite::WIRETYPE_VARINT);
    // Counted first, so that every tenant is parsed where it stays.
    qsizetype count = 0;
    {
        CodedInputStream in(bytes, size);
        for (uint32_t tag; (tag = in.ReadTag()) != 0;) {
            count += tag == kTenantTag ? 1 : 0;
            if (!WireFormatLite::SkipField(&in, tag))
                return false;
        }
        if (!in.ConsumedEntireMessage())
            return false;
    }
    out.tenants.reserve(count);
    CodedInputStream in(bytes, size);
    std::string scratch;
    for (uint32_t tag; (tag = in.ReadTag()) != 0;) {
        if (tag == kTenantTag) {
            // Well formed: the first pass skipped every field.
            uint32_t length = 0;
            in.ReadVarint32(&length);
            // The position is now just past the length prefix, at the tenant's first byte. The
            // nested parse reads through its own stream, so this one must still be moved on by
            // `length`. On failure `out` keeps the tenants added so far.
            if (!parsePackedTenant(bytes + in.CurrentPosition(), int(length),
                                   out.tenants.emplaceBack(), scratch))
                return false;
            in.Skip(int(length));
        } else if (tag == kVersionTag) {
            uint64_t version = 0;
            in.ReadVarint64(&version);
            // If the field occurs more than once, the last value stands.
            out.version = qint64(version);
        } else {
            WireFormatLite::SkipField(&in, tag); // newer than this client
        }
    }
    return true;
}
