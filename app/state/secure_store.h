#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

// Where an entry is kept in the system keychain. The keychain-backed store keeps every entry
// readable while the device is unlocked and on this device only.
struct SecureStoreOptions
{
    QString account = QStringLiteral("Quarrow");
};

// A failure of the platform store.
class SecureStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The platform's secure key-value store. The host registers the keychain-backed one (see
// app/app_main.h). Every operation may fail with SecureStoreError.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key, SecureStoreOptions options) = 0;
    virtual QCoro::Task<> write(QString key, QString value, SecureStoreOptions options) = 0;
    virtual QCoro::Task<> remove(QString key, SecureStoreOptions options) = 0;
};
