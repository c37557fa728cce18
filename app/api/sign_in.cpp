/*
 * Signs a user in through the identity service or the console's own login, and resumes a saved
 * token. signIn asks the identity service first; its answer decides whether the console confirms
 * the identity token with whoAmI, takes the username and password itself, or is not asked at all.
 * Success moves the client, with its token already set, into SignedIn. The refusals that signIn
 * works out are SignInErrors, built directly or by classifySignIn, so callers can branch on the
 * kind.
 */
#include "app/api/sign_in.h"

#include "wendrel_rpc/src/rpc.h"

#include <optional>
#include <variant>

const QString kWrongCode = QStringLiteral("That code is not right. Try again.");

namespace {

const QString kNoOstrelRole =
    QStringLiteral("Your Ostrel account has no Quarrow role yet. Ask an identity admin in Ostrel.");
const QString kFinishInOstrel = QStringLiteral(
    "Finish your first sign-in in Ostrel (new password and second factor), then sign in here.");
const QString kOstrelUnreachable =
    QStringLiteral("Ostrel cannot be reached right now, and this account signs in only through "
                   "Ostrel. Try again in a few minutes; if it keeps happening, ask an "
                   "administrator.");
// The words "second factor" matter: ApiError::isSecondFactorRequired looks for them in the
// message, and classifySignIn depends on that.
const QString kSecondFactorRequired = QStringLiteral("second factor required");

// Who the token belongs to, as the console says; the failure comes back as the value.
QCoro::Task<std::variant<cv1::User, ApiError>> askWhoAmI(TenantApi &client)
{
    // A co_await is not allowed inside a catch block, so handing the failure back as a value lets
    // signIn await the identity logout before it throws.
    try {
        co_return co_await client.whoAmI();
    } catch (...) {
        co_return ApiError::from(std::current_exception());
    }
}

SignInError unusableToken()
{
    return SignInError(SignInRefusal::unusableToken,
                       ApiError(ApiCode::unauthenticated, kUnusableToken));
}

} // namespace

bool isUsableToken(const QString &token)
{
    return rpc::isBearerToken(token.toStdString());
}

// The order of the tests matters. A second-factor failure also has code 16, so it must be tested
// before isExpired, or it would come out as refused.
SignInError classifySignIn(const ApiError &failure, bool codeGiven, bool identityUnavailable)
{
    // Already classified: returned as it is, so its refusal is not worked out anew.
    if (const auto *already = dynamic_cast<const SignInError *>(&failure))
        return *already;
    if (failure.isSecondFactorRequired()) {
        // The protocol has one answer for a missing and for a wrong code; which one it is
        // follows from what was sent.
        if (codeGiven)
            return SignInError(SignInRefusal::wrongCode,
                               ApiError(ApiCode::unauthenticated, kWrongCode));
        return SignInError(SignInRefusal::needsCode,
                           ApiError(ApiCode::unauthenticated, kSecondFactorRequired));
    }
    if (failure.isExpired()) {
        // The console sends identity accounts to Ostrel, which is the service that is down.
        if (identityUnavailable &&
            failure.message().contains(QLatin1String("Ostrel"), Qt::CaseInsensitive))
            return SignInError(SignInRefusal::ostrelOnly,
                               ApiError(ApiCode::unavailable, kOstrelUnreachable));
        return SignInError(SignInRefusal::refused, failure);
    }
    if (failure.isUnavailable() || failure.is(ApiCode::deadlineExceeded))
        return SignInError(SignInRefusal::unreachable, failure);
    if (failure.isCancelled())
        return SignInError(SignInRefusal::cancelled, failure);
    return SignInError(SignInRefusal::other, failure);
}

SignedIn::SignedIn(std::unique_ptr<TenantApi> client, cv1::User user, QString token,
                   bool viaIdentity)
    : client(std::move(client)), user(std::move(user)), token(std::move(token)),
      viaIdentity(viaIdentity)
{
}

SignInApi::SignInApi(std::shared_ptr<IdentitySignIn> identity, ConsoleClientFactory makeClient)
    : _identity(std::move(identity)), _makeClient(std::move(makeClient))
{
}

QCoro::Task<SignedIn> SignInApi::signIn(QString username, QString password, QString code)
{
    // Copies: the owner of this object may go while the attempt waits.
    const std::shared_ptr<IdentitySignIn> identity = _identity;
    const ConsoleClientFactory makeClient = _makeClient;
    const bool codeGiven = !code.isEmpty();

    const IdentityResult result = co_await identity->login(username, password, code);

    if (const auto *ok = std::get_if<IdentityOk>(&result)) {
        // A token that cannot be sent cannot be logged out either: it is dropped unused.
        if (!isUsableToken(ok->token))
            throw unusableToken();
        // The console accepts the identity token as its own.
        const QString token = ok->token;
        std::unique_ptr<TenantApi> client = makeClient();
        // Must come before whoAmI, which sends the token that is set when the call starts.
        client->setToken(token);
        auto who = co_await askWhoAmI(*client);
        if (auto *user = std::get_if<cv1::User>(&who))
            co_return SignedIn(std::move(client), std::move(*user), token, true);
        // No session comes of this token, so the client is closed and the token logged out at the
        // identity service before the throw.
        client->close();
        co_await identity->logout(token);
        const ApiError failure = std::get<ApiError>(who);
        if (failure.isPermissionDenied())
            throw SignInError(SignInRefusal::noRole,
                              ApiError(ApiCode::permissionDenied, kNoOstrelRole));
        throw classifySignIn(failure, codeGiven, false);
    }

    const auto *refused = std::get_if<IdentityRefused>(&result);
    const bool identityUnavailable = std::holds_alternative<IdentityUnavailable>(result);
    // The console's own login decides in two cases: the identity service did not answer, or it
    // refused but left the decision open with fallback.
    if (identityUnavailable || (refused && refused->fallback)) {
        std::unique_ptr<TenantApi> client = makeClient();
        std::optional<ApiError> failure;
        cv1::LoginResponse response;
        try {
            response = co_await client->login(username, password, code);
        } catch (...) {
            failure = ApiError::from(std::current_exception());
        }
        if (failure) {
            client->close();
            throw classifySignIn(*failure, codeGiven, identityUnavailable);
        }
        const QString token = QString::fromStdString(response.token());
        if (!isUsableToken(token)) {
            client->close();
            throw unusableToken();
        }
        // The login ran without a token; from here on the same client carries the new session's.
        client->setToken(token);
        co_return SignedIn(std::move(client), std::move(*response.mutable_user()), token, false);
    }

    if (std::holds_alternative<IdentityRestricted>(result))
        throw SignInError(SignInRefusal::finishInOstrel,
                          ApiError(ApiCode::failedPrecondition, kFinishInOstrel));
    // With secondFactor set, kSecondFactorRequired leads to wrongCode if a code was sent and to
    // needsCode if not; otherwise the service's own message is passed on.
    throw classifySignIn(ApiError(ApiCode::unauthenticated,
                                  refused->secondFactor ? kSecondFactorRequired : refused->message),
                         codeGiven, false);
}

QCoro::Task<SignedIn> SignInApi::resume(QString token, bool viaIdentity)
{
    if (!isUsableToken(token))
        throw unusableToken();
    std::unique_ptr<TenantApi> client = _makeClient();
    client->setToken(token);
    auto who = co_await askWhoAmI(*client);
    if (auto *user = std::get_if<cv1::User>(&who))
        co_return SignedIn(std::move(client), std::move(*user), token, viaIdentity);
    client->close();
    // The console's failure keeps its own code and message here; it does not pass through
    // classifySignIn.
    throw std::get<ApiError>(who);
}
