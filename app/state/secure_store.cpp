/*
 * Serves secure-store reads, writes and removals from a map keyed by account and key together, so
 * one key under two accounts makes two entries.
 */
#include "app/state/secure_store.h"

namespace {
SecureStore *gStore = nullptr;

// Called first in each coroutine, so a failure leaves the map untouched. The exception is held in
// the task and surfaces at the caller's co_await.
void failIf(bool failing)
{
    if (failing)
        throw SecureStoreError("The keychain is not available.");
}
} // namespace

void registerSecureStore(SecureStore *store)
{
    gStore = store;
}

SecureStore *registeredSecureStore()
{
    return gStore;
}

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key,
                                                             SecureStoreOptions options)
{
    failIf(failing);
    const auto it = entries.find({options.account, key});
    if (it == entries.end())
        co_return std::nullopt;
    co_return std::optional<QString>(it->second); // QCoro 0.8 would move from an lvalue here
}

QCoro::Task<> InMemorySecureStore::write(QString key, QString value, SecureStoreOptions options)
{
    failIf(failing);
    entries[{options.account, key}] = value;
    co_return;
}

QCoro::Task<> InMemorySecureStore::remove(QString key, SecureStoreOptions options)
{
    failIf(failing);
    // Removing an absent key succeeds and changes nothing.
    entries.erase({options.account, key});
    co_return;
}
