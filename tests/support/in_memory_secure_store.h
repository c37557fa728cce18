/*
 * Implements the secure store over a map keyed by account and key together, so one key under two
 * accounts names two entries. Writing again replaces the value, and removing an absent entry does
 * nothing.
 */
#pragma once

#include "app/state/secure_store.h"

#include <map>
#include <utility>

// Keeps entries in memory, per account; `failing` makes every operation fail.
class InMemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key, SecureStoreOptions options) override
    {
        failIfAsked();
        const auto it = entries.find({options.account, key});
        if (it == entries.end())
            co_return std::nullopt;
        co_return std::optional<QString>(it->second); // QCoro 0.8 would move from an lvalue
    }

    QCoro::Task<> write(QString key, QString value, SecureStoreOptions options) override
    {
        failIfAsked();
        entries[{options.account, key}] = value;
        co_return;
    }

    QCoro::Task<> remove(QString key, SecureStoreOptions options) override
    {
        failIfAsked();
        entries.erase({options.account, key});
        co_return;
    }

    std::map<std::pair<QString, QString>, QString> entries; // (account, key) → value
    bool failing = false;

private:
    // Called inside the coroutine bodies, so the exception is kept in the task and reaches the
    // caller at co_await, not at the call.
    void failIfAsked() const
    {
        if (failing)
            throw SecureStoreError("The keychain is not available.");
    }
};
