// ServerSignals::fromMetadata on arbitrary header values. Input: a status byte, then the
// values of "x-wendrel-app-latest", "x-wendrel-app-minimum" and "grpc-message" separated by
// NUL bytes.
#include "wendrel_update/src/signals.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool refusalStatus = data[0] & 1;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string parts[3];
    for (size_t i = 0, part = 0; i < rest.size(); ++i) {
        if (rest[i] == '\0' && part < 2)
            ++part;
        else
            parts[part] += rest[i];
    }
    std::map<std::string, std::string> metadata{{"x-wendrel-app-latest", parts[0]},
                                                {"x-wendrel-app-minimum", parts[1]},
                                                {"grpc-message", parts[2]}};
    if (refusalStatus)
        metadata["grpc-status"] = "9";
    const ServerSignals hints = ServerSignals::fromMetadata(metadata);
    // A refusal needs status 9 and is trimmed; it is read again the same way.
    if (hints.refusal && !refusalStatus)
        std::abort();
    if (hints.refusal && *hints.refusal != hints.refusal->trimmed())
        std::abort();
    if (!(ServerSignals::fromMetadata(metadata) == hints))
        std::abort();
    return 0;
}
