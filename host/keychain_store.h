#pragma once

#include "app/app_main.h"

// The system keychain through QtKeychain: the macOS Keychain on macOS, the Secret Service on
// Linux. It never falls back to storing values in plain text. The host registers one instance.
class QtKeychainStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key, SecureStoreOptions options) override;
    QCoro::Task<> write(QString key, QString value, SecureStoreOptions options) override;
    QCoro::Task<> remove(QString key, SecureStoreOptions options) override;
};

// Makes the process's one keychain store and registers it with the application library, where
// the saved session finds it. Called once by the host, before the application starts.
void registerKeychainStore();
