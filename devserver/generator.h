#pragma once

#include "devserver/registry.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

struct GeneratorOptions
{
    uint64_t seed = 1;
    int tenants = 60;
    int gateways = 2500;
    // Live timestamps are relative to this instant; with the same seed and instant the
    // registry is the same, field by field.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

struct GeneratedRegistry
{
    RegistryData data;
    // Tenants whose live state is set by hand to show one health verdict each; the live
    // simulation leaves them alone so that every verdict stays visible.
    std::vector<std::string> pinnedTenants;
    std::string bigTenant; // the one with well over 1,000 gateways (when the scale allows)
};

GeneratedRegistry generateRegistry(const GeneratorOptions &options);

// Tenant ids of the hand-made live states, by what they show (for tests and the README).
namespace scenario {
inline constexpr char kBig[] = "northwind-media";
inline constexpr char kLiveOff[] = "harbor-tv";
inline constexpr char kProspect[] = "lumen-stream";
inline constexpr char kOnboarding[] = "fjord-broadcast";
inline constexpr char kTerminated[] = "oldtown-radio";
inline constexpr char kNoGateways[] = "quiet-fields";
inline constexpr char kCountFallback[] = "cobalt-media";
inline constexpr char kStoppedOne[] = "ember-sports";
inline constexpr char kStoppedAll[] = "glacier-news";
inline constexpr char kStaleSince[] = "meridian-tv";
inline constexpr char kStale[] = "pioneer-cast";
inline constexpr char kRelayDown[] = "redwood-media";
inline constexpr char kRelayUnknown[] = "summit-live";
inline constexpr char kNoReceiver[] = "tidal-one";
inline constexpr char kNoReceiverExpected[] = "umber-play";
inline constexpr char kDegraded[] = "vantage-tv";
inline constexpr char kDegradedHub[] = "willow-stream";
inline constexpr char kUpHub[] = "xenon-broadcast";
inline constexpr char kUpStopped[] = "yarrow-media";
inline constexpr char kReportingOver[] = "zephyr-tv";
inline constexpr char kSuspended[] = "atlas-channels";
inline constexpr char kShadow[] = "beacon-video";
inline constexpr char kGatewayMix[] = "cedar-networks";
} // namespace scenario

} // namespace devserver
