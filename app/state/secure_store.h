#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

// How an entry is kept in the system keychain.
struct SecureStoreOptions
{
    enum class Accessibility { unlocked };

    QString account = QStringLiteral("Quarrow");
    Accessibility accessibility = Accessibility::unlocked;
    bool synchronizable = false;
    bool dataProtectionKeychain = false;
    bool secureEnclave = false;
};

// A failure of the platform store.
class SecureStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The platform's secure key-value store. The host registers the keychain-backed one; tests use
// InMemorySecureStore. Every operation may fail with SecureStoreError.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key, SecureStoreOptions options) = 0;
    virtual QCoro::Task<> write(QString key, QString value, SecureStoreOptions options) = 0;
    virtual QCoro::Task<> remove(QString key, SecureStoreOptions options) = 0;
};

// The store the host registered, or null. The application never frees it.
void registerSecureStore(SecureStore *store);
SecureStore *registeredSecureStore();

// Keeps entries in memory, per account; `failing` makes every operation fail.
class InMemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key, SecureStoreOptions options) override;
    QCoro::Task<> write(QString key, QString value, SecureStoreOptions options) override;
    QCoro::Task<> remove(QString key, SecureStoreOptions options) override;

    std::map<std::pair<QString, QString>, QString> entries; // (account, key) → value
    bool failing = false;
};
