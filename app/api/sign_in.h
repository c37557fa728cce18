#pragma once

#include "app/api/errors.h"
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

// Why a sign-in (or the resumption of a saved session) did not sign anybody in.
enum class SignInRefusal
{
    needsCode,      // the server asks for the six-digit code and none was given
    wrongCode,      // a code was given and the server did not take it
    refused,        // the credentials were refused (wrong password, disabled account, …)
    noRole,         // the identity account has no Quarrow role
    finishInOstrel, // the identity account must finish its set-up first
    ostrelOnly,     // the identity service is unreachable and the account signs in only there
    unusableToken,  // the server's session token cannot be sent back (see isUsableToken)
    unreachable,    // no answer: the server cannot be reached or did not answer in time
    cancelled,      // the user stopped waiting
    other,
};

// A sign-in that failed: the refusal's kind and the ApiError whose message the user reads.
class SignInError : public ApiError
{
public:
    SignInError(SignInRefusal refusal, const ApiError &error) : ApiError(error), _refusal(refusal)
    {
    }
    SignInRefusal refusal() const { return _refusal; }

private:
    SignInRefusal _refusal;
};

extern const QString kWrongCode;

// Whether a session token can travel in the "authorization" header (rpc::isBearerToken). Every
// token that comes from outside (a sign-in answer, the keychain) is checked before it is used
// or kept.
bool isUsableToken(const QString &token);

// The refusal a failed sign-in step stands for. `codeGiven`: the attempt carried a six-digit
// code. `identityUnavailable`: the identity service did not answer, so the console's own login
// decided.
SignInError classifySignIn(const ApiError &failure, bool codeGiven, bool identityUnavailable);

// Makes a new console client (one per attempt).
using ConsoleClientFactory = std::function<std::unique_ptr<TenantApi>()>;

// The sign-in protocol: the identity service first, the console's own login when the identity
// service is unavailable or leaves the decision to it. Every refusal is an ApiError carrying the
// words the user reads, as a SignInError. A client made for an attempt that fails is closed
// before the throw.
class SignInApi
{
public:
    SignInApi(std::shared_ptr<IdentitySignIn> identity, ConsoleClientFactory makeClient);

    // `username` and `code` arrive trimmed; the password as typed.
    QCoro::Task<SignedIn> signIn(QString username, QString password, QString code);
    // Asks the console whose a saved token is. A token that isUsableToken refuses fails with
    // SignInRefusal::unusableToken before anything is sent.
    QCoro::Task<SignedIn> resume(QString token, bool viaIdentity);

private:
    std::shared_ptr<IdentitySignIn> _identity;
    ConsoleClientFactory _makeClient;
};
