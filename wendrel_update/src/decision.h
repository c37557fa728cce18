#pragma once

#include "wendrel_update/src/manifest.h"

#include <QString>

#include <optional>

enum class UpdateNeed
{
    none,
    optional,
    mandatory
};

struct UpdateDecision
{
    UpdateNeed need = UpdateNeed::none;
    QString message;                // why this build may no longer be used; empty unless mandatory
    std::optional<Release> release; // a newer release on offer
};

// Combines the manifest's entry with the servers' hints; the manifest's rules come first.
// `runningBuild` is the build of AppIdentity::current() unless a test says otherwise.
UpdateDecision decide(const std::optional<AppEntry> &entry, std::optional<int64_t> serverMinimum,
                      const std::optional<QString> &refusal, int64_t runningBuild);
UpdateDecision decide(const std::optional<AppEntry> &entry, std::optional<int64_t> serverMinimum,
                      const std::optional<QString> &refusal);
