#include "wendrel_update/src/rpc.h"

#include <array>

QString canonicalCodeName(int code)
{
    static constexpr std::array<const char *, 17> kNames = {
        "OK",        "CANCELLED",         "UNKNOWN",          "INVALID_ARGUMENT",
        "DEADLINE_EXCEEDED", "NOT_FOUND", "ALREADY_EXISTS",   "PERMISSION_DENIED",
        "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
        "UNIMPLEMENTED", "INTERNAL",      "UNAVAILABLE",      "DATA_LOSS",
        "UNAUTHENTICATED"};
    if (code < 0 || code >= int(kNames.size()))
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(kNames[size_t(code)]);
}
