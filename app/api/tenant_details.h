#pragma once

#include "app/api/tenant_api.h"

#include <string>
#include <string_view>

// A tenant's company, commercial, policies and settings maps hold most of its heap (a node and
// two strings for each entry), and neither they nor its bundles, service area, quotas, KEM key,
// gateway host or last change are read by anything but its detail. Tenants held for the list
// keep all of these packed instead: their wire bytes in one string, an unknown field of the
// tenant, put back on demand. A packed tenant compares unequal to the same tenant unpacked.

// Moves those fields into the packed form. A tenant with none of them set is left as it is.
void packDetails(cv1::Tenant &tenant);
// Puts them back; a tenant that is not packed is left as it is.
void unpackDetails(cv1::Tenant &tenant);
cv1::Tenant withDetails(cv1::Tenant tenant);
bool hasPackedDetails(const cv1::Tenant &tenant);
// `held = answer`, reusing the held tenant's packed buffer: the plain copy frees it and makes it
// again, on every refresh of a storm. `answer` is the same again on return.
void copyTenantInto(cv1::Tenant &held, cv1::Tenant &answer);

// Parse a tenant's wire bytes, or a whole list's, straight into the packed form: the packed
// fields are never built. False on bytes that are not a valid message, as the plain parse would
// be. `scratch` is reused between calls.
bool parsePackedTenant(const void *data, int size, cv1::Tenant &out, std::string &scratch);
bool parsePackedTenantList(std::string_view wire, TenantList &out);
