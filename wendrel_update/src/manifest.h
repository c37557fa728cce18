#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Records of one application's entry in a verified update manifest.
struct Release
{
    QString version;
    int64_t build = 0;
    QString zip_url;
    QString zip_sha256; // lower case
    int64_t zip_size = 0;
    QString notes;
};

struct MinimumBuild
{
    int64_t build = 0;
    QString reason;
};

struct Withdrawn
{
    int64_t build = 0;
    QString reason;
};

struct AppEntry
{
    QString bundle_id;
    Release latest;
    std::optional<MinimumBuild> minimum;
    std::vector<Withdrawn> withdrawn;
};
