#include "app/api/tenant_details.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::util::MessageDifferencer;

bool noDetails(const cv1::Tenant &t)
{
    return t.company().empty() && t.commercial().empty() && t.policies().empty() &&
           t.settings().empty() && t.bundles().empty() && t.service_area().empty() &&
           !t.has_quotas() && t.kem_public_key().empty() && t.gateway_host().empty() &&
           !t.has_updated_at() && t.updated_by().empty();
}

std::vector<cv1::Tenant> tenants()
{
    cv1::Tenant whole;
    whole.set_id("t1");
    whole.set_name("Acme");
    whole.add_service_area("NL");
    whole.mutable_quotas()->set_layer_kb(3);
    whole.set_relay_count(2);
    (*whole.mutable_company())["name"] = "Acme Media B.V.";
    (*whole.mutable_company())["country"] = "NL";
    (*whole.mutable_commercial())["plan"] = "standard";
    (*whole.mutable_policies())["maxBitrateKbps"] = std::string(40, '9');
    (*whole.mutable_settings())["logLevel"] = "debug";
    (*whole.mutable_settings())[""] = "";
    whole.set_version(7);
    whole.set_updated_by("ada");
    whole.mutable_updated_at()->set_seconds(1'790'000'000);
    whole.add_bundles("news");
    whole.add_bundles("sport");
    whole.set_kem_public_key("mlkem768:" + std::string(64, 'k'));
    whole.set_gateway_host("gw.t1.edge.example");
    whole.set_gateway_origin_port(8001);
    whole.set_status("enforcing");
    whole.set_cert_cn("t1.tenants.example");
    whole.mutable_live()->set_receivers_reporting(2);

    cv1::Tenant bare;
    bare.set_id("t2");
    bare.mutable_live()->set_receivers_reporting(4);

    cv1::Tenant oneMap;
    oneMap.set_id("t3");
    (*oneMap.mutable_settings())["mode"] = "strict";

    // A field from a newer server stays with the tenant.
    cv1::Tenant newer = whole;
    newer.set_id("t4");
    newer.GetReflection()->MutableUnknownFields(&newer)->AddVarint(400, 12);
    return {whole, bare, oneMap, newer};
}

} // namespace

TEST(TenantDetails, PackedByEitherRouteTheyComeBackWholeAndOnlyWhenThereWereAny)
{
    for (const cv1::Tenant &original : tenants()) {
        SCOPED_TRACE(original.id());
        cv1::Tenant packed = original;
        packDetails(packed);
        std::string scratch;
        cv1::Tenant parsed;
        const std::string wire = original.SerializeAsString();
        ASSERT_TRUE(parsePackedTenant(wire.data(), int(wire.size()), parsed, scratch));
        for (const cv1::Tenant *t : {&packed, &parsed}) {
            EXPECT_TRUE(noDetails(*t));
            EXPECT_EQ(hasPackedDetails(*t), !noDetails(original));
            EXPECT_TRUE(MessageDifferencer::Equals(withDetails(*t), original));
            // What the list reads stays in place.
            EXPECT_EQ(t->name(), original.name());
            EXPECT_EQ(t->cert_cn(), original.cert_cn());
            EXPECT_EQ(t->gateway_origin_port(), original.gateway_origin_port());
            EXPECT_TRUE(MessageDifferencer::Equals(t->live(), original.live()));
            EXPECT_EQ(t->version(), original.version());
        }
        cv1::Tenant twice = packed;
        packDetails(twice);
        unpackDetails(twice);
        unpackDetails(twice);
        EXPECT_TRUE(MessageDifferencer::Equals(twice, original));
    }
}

TEST(TenantDetails, AWholeListParsesPackedWithItsVersionAndBadBytesFail)
{
    cv1::ListTenantsResponse list;
    for (const cv1::Tenant &t : tenants())
        *list.add_tenants() = t;
    list.set_version(42);
    const std::string wire = list.SerializeAsString();

    TenantList parsed;
    ASSERT_TRUE(parsePackedTenantList(wire, parsed));
    EXPECT_EQ(parsed.version, 42);
    ASSERT_EQ(parsed.tenants.size(), list.tenants_size());
    for (int i = 0; i < list.tenants_size(); ++i) {
        EXPECT_TRUE(noDetails(parsed.tenants[i]));
        EXPECT_TRUE(MessageDifferencer::Equals(withDetails(parsed.tenants[i]), list.tenants(i)));
    }

    for (const std::string &bad : {wire.substr(0, wire.size() / 2), wire.substr(0, 9),
                                   std::string("\x0a\x05\xff\xff\xff\xff\xff", 7)}) {
        TenantList out;
        EXPECT_FALSE(parsePackedTenantList(bad, out)) << bad.size();
    }
}

TEST(TenantDetails, ASendersFieldOfThePackedFormsNumberIsDropped)
{
    const cv1::Tenant original = tenants().front();
    cv1::Tenant sent = original;
    // The number the packed form keeps its bytes under, with bytes that are no tenant's.
    sent.GetReflection()->MutableUnknownFields(&sent)->AddLengthDelimited(536'870'000, "\xff");
    const std::string wire = sent.SerializeAsString();
    cv1::Tenant parsed;
    std::string scratch;
    ASSERT_TRUE(parsePackedTenant(wire.data(), int(wire.size()), parsed, scratch));
    EXPECT_TRUE(MessageDifferencer::Equals(withDetails(parsed), original));
}

TEST(TenantDetails, FieldsGivenToAPackedTenantWinAsInAMerge)
{
    cv1::Tenant t = tenants().front();
    packDetails(t);
    (*t.mutable_settings())["logLevel"] = "trace";
    (*t.mutable_settings())["extra"] = "1";
    t.set_updated_by("grace");
    packDetails(t);
    unpackDetails(t);
    EXPECT_EQ(t.settings().at("logLevel"), "trace");
    EXPECT_EQ(t.settings().at("extra"), "1");
    EXPECT_EQ(t.settings().size(), 3u);
    EXPECT_EQ(t.company().at("name"), "Acme Media B.V.");
    EXPECT_EQ(t.updated_by(), "grace");
    EXPECT_EQ(t.bundles_size(), 2);
}

// Every pairing of packed and plain, with and without a newer server's field, must come out as
// the plain copy would, and leave the answer as it was.
TEST(TenantDetails, CopyingIntoAHeldTenantGivesWhatAPlainCopyGives)
{
    std::vector<cv1::Tenant> forms;
    for (const cv1::Tenant &t : tenants()) {
        forms.push_back(t);
        cv1::Tenant packed = t;
        packDetails(packed);
        forms.push_back(packed);
    }
    for (const cv1::Tenant &heldBefore : forms) {
        for (const cv1::Tenant &answerBefore : forms) {
            cv1::Tenant held = heldBefore;
            cv1::Tenant answer = answerBefore;
            copyTenantInto(held, answer);
            const std::string pair = heldBefore.id() + " ← " + answerBefore.id();
            EXPECT_TRUE(MessageDifferencer::Equals(held, answerBefore)) << pair;
            EXPECT_TRUE(MessageDifferencer::Equals(answer, answerBefore)) << pair;
        }
    }
}
