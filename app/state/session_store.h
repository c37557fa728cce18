#pragma once

#include "app/state/secure_store.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// The one session remembered across launches.
struct SavedSession
{
    QString username;
    QString token;
    bool identity = false;

    bool operator==(const SavedSession &) const = default;
};

// Keeps the saved session as the keychain entry "session.v1". Never fails: keychain trouble
// reads as "nothing saved" and is otherwise swallowed. Owned by the session controller.
class KeychainSessionStore
{
public:
    static constexpr const char *kKey = "session.v1";

    // With no store given, uses the one the host registered (none: every operation fails
    // quietly).
    explicit KeychainSessionStore(SecureStore *store = nullptr);
    virtual ~KeychainSessionStore() = default;

    virtual QCoro::Task<std::optional<SavedSession>> read();
    virtual QCoro::Task<> write(SavedSession session);
    virtual QCoro::Task<> clear();

    static QString encode(const SavedSession &session);
    static std::optional<SavedSession> decode(const QString &text);

private:
    SecureStore *_store() const;

    SecureStore *_given;
    SecureStoreOptions _options;
};
