#pragma once

#include "wendrel_update/src/identity.h"

#include <QString>

#include <functional>

// Where the application keeps what it writes outside its bundle. The one place that decides
// it: on macOS the Library folders of the home directory, elsewhere the XDG base directories
// (state, config, cache), each with its default when its variable is unset or not absolute.
struct AppPaths
{
    QString update; // seq.json, the download, staging, previous, helper.sh, helper.log
    QString config; // settings
    QString cache;  // what can be rebuilt at any time

    using Environment = std::function<QString(const char *name)>;
    // For `identity` under `environment` (the process's when not given).
    static AppPaths forIdentity(const AppIdentity &identity, const Environment &environment = {});
    // Where builds before the XDG layout kept their update folder on Linux; none on macOS.
    static QString legacyUpdateDir(const AppIdentity &identity, const Environment &environment = {});
};

// Moves an update folder left at the legacy place to `updateDir` when there is none there yet,
// so the record of accepted manifests keeps its floor. Quiet when there is nothing to move;
// never overwrites. Returns whether it moved something.
bool adoptLegacyUpdateDir(const AppIdentity &identity, const QString &updateDir,
                          const AppPaths::Environment &environment = {});
