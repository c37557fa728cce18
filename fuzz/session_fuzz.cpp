// The saved-session reader on arbitrary keychain text: never crashes, and whatever it accepts
// survives writing and reading again unchanged.
#include "app/state/session_store.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<SavedSession> session = KeychainSessionStore::decode(text);
    if (!session)
        return 0;
    const auto again = KeychainSessionStore::decode(KeychainSessionStore::encode(*session));
    if (!again || !(*again == *session))
        std::abort();
    return 0;
}
