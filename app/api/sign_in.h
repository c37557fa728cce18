#pragma once

#include "app/api/tenant_api.h"
#include "wendrel_identity/src/identity_sign_in.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// A signed-in staff member: the console client that carries the token, who the console says the
// token belongs to, the token, and whether it came from the identity service.
struct SignedIn
{
    // A constructor, not an aggregate: it travels through co_return (see README, toolchain traps).
    SignedIn(std::unique_ptr<TenantApi> client, cv1::User user, QString token, bool viaIdentity);

    std::unique_ptr<TenantApi> client;
    cv1::User user;
    QString token;
    bool viaIdentity;
};

// Makes a new console client (one per attempt).
using ConsoleClientFactory = std::function<std::unique_ptr<TenantApi>()>;

// The sign-in protocol: the identity service first, the console's own login when the identity
// service is unavailable or leaves the decision to it. Every refusal is an ApiError carrying the
// words the user reads. A client made for an attempt that fails is closed before the throw.
class SignInApi
{
public:
    SignInApi(std::shared_ptr<IdentitySignIn> identity, ConsoleClientFactory makeClient);

    // `username` and `code` arrive trimmed; the password as typed.
    QCoro::Task<SignedIn> signIn(QString username, QString password, QString code);
    // Asks the console whose a saved token is.
    QCoro::Task<SignedIn> resume(QString token, bool viaIdentity);

private:
    std::shared_ptr<IdentitySignIn> _identity;
    ConsoleClientFactory _makeClient;
};
