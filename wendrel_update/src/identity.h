#pragma once

#include <QString>

// The running application's identity; every update rule compares against `build`.
struct AppIdentity
{
    QString id;
    QString name;
    QString bundleId;
    QString version;
    int build = 0;
    QString channel;

    QString label() const
    {
        return QStringLiteral("Version %1 %2 (%3)").arg(version, channel).arg(build);
    }
    // The value of "x-wendrel-app": "{id}/{version}+{build}".
    QString callHeader() const { return QStringLiteral("%1/%2+%3").arg(id, version).arg(build); }

    static const AppIdentity &current();
};
