#include "wendrel_update/src/identity.h"

#include <QStringList>

// The version and build of this binary. A release packager stamps a new build by rewriting the
// text after the marker in place (same length, NUL-padded), so it is read at run time through
// a volatile pointer instead of being folded into the code as a constant.
extern "C" {
__attribute__((used)) const char quarrow_build_stamp[64] = "@@QUARROW-BUILD-STAMP@@ 1.0.0 10";
}

namespace {

std::pair<QString, int> stamped()
{
    char copy[sizeof quarrow_build_stamp + 1] = {};
    const volatile char *source = quarrow_build_stamp;
    for (size_t i = 0; i < sizeof quarrow_build_stamp; ++i)
        copy[i] = source[i];
    const QStringList parts = QString::fromLatin1(copy).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    const int build = parts.size() == 3 ? parts[2].toInt(&ok) : 0;
    if (!ok)
        return {QStringLiteral("1.0.0"), 10};
    return {parts[1], build};
}

} // namespace

const AppIdentity &AppIdentity::current()
{
    static const AppIdentity identity = [] {
        const auto [version, build] = stamped();
        return AppIdentity{QStringLiteral("quarrow"),
                           QStringLiteral("Quarrow"),
                           QStringLiteral("com.wendrel.quarrow"),
                           version,
                           build,
                           QStringLiteral("Beta")};
    }();
    return identity;
}
