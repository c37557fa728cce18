/*
 * Turns the manifest's entry and the servers' hints into one decision for the running build. The
 * first reason that applies supplies the message, in the order minimum build, withdrawn build,
 * server minimum, refusal. A message makes the update mandatory; without one, a newer release
 * makes it optional. The servers' hints count even when there is no entry.
 */
#include "wendrel_update/src/decision.h"

#include "wendrel_update/src/identity.h"

UpdateDecision decide(const std::optional<AppEntry> &entry, std::optional<int64_t> serverMinimum,
                      const std::optional<QString> &refusal, int64_t runningBuild)
{
    const int64_t b = runningBuild;
    std::optional<Release> candidate;
    // Strictly newer: at build 120, a latest build of 120 or 119 offers nothing.
    if (entry && entry->latest.build > b)
        candidate = entry->latest;

    std::optional<QString> message;
    if (entry && entry->minimum && entry->minimum->build > b) {
        message =
            entry->minimum->reason.isEmpty()
                ? QStringLiteral("This version is no longer supported (build %1, minimum %2).")
                      .arg(b)
                      .arg(entry->minimum->build)
                : entry->minimum->reason;
    } else if (entry) {
        for (const Withdrawn &w : entry->withdrawn) {
            if (w.build == b) {
                message = w.reason.isEmpty()
                              ? QStringLiteral("This version (build %1) has been withdrawn.").arg(b)
                              : w.reason;
                break;
            }
        }
    }
    if (!message && serverMinimum && *serverMinimum > b) {
        message = QStringLiteral("The server requires build %1 or newer (this is build %2).")
                      .arg(*serverMinimum)
                      .arg(b);
    }
    if (!message && refusal)
        message =
            refusal->isEmpty() ? QStringLiteral("The server refused this version.") : *refusal;

    // The candidate may be empty here, for instance when the newest build is the withdrawn one, so
    // a mandatory decision does not promise a release.
    if (message)
        return {UpdateNeed::mandatory, *message, candidate};
    if (candidate)
        return {UpdateNeed::optional, QString(), candidate};
    return {};
}

UpdateDecision decide(const std::optional<AppEntry> &entry, std::optional<int64_t> serverMinimum,
                      const std::optional<QString> &refusal)
{
    return decide(entry, serverMinimum, refusal, AppIdentity::current().build);
}
