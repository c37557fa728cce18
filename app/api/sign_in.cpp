#include "app/api/sign_in.h"

#include "app/api/errors.h"

#include <optional>
#include <variant>

namespace {

const QString kNoOstrelRole =
    QStringLiteral("Your Ostrel account has no Quarrow role yet. Ask an identity admin in Ostrel.");
const QString kFinishInOstrel = QStringLiteral(
    "Finish your first sign-in in Ostrel (new password and second factor), then sign in here.");

// Who the token belongs to, as the console says; the failure comes back as the value.
QCoro::Task<std::variant<cv1::User, ApiError>> askWhoAmI(TenantApi &client)
{
    try {
        co_return co_await client.whoAmI();
    } catch (...) {
        co_return ApiError::from(std::current_exception());
    }
}

} // namespace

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

    const IdentityResult result = co_await identity->login(username, password, code);

    if (const auto *ok = std::get_if<IdentityOk>(&result)) {
        // The console accepts the identity token as its own.
        const QString token = ok->token;
        std::unique_ptr<TenantApi> client = makeClient();
        client->setToken(token);
        auto who = co_await askWhoAmI(*client);
        if (auto *user = std::get_if<cv1::User>(&who))
            co_return SignedIn(std::move(client), std::move(*user), token, true);
        client->close();
        co_await identity->logout(token);
        const ApiError failure = std::get<ApiError>(who);
        if (failure.isPermissionDenied())
            throw ApiError(ApiCode::permissionDenied, kNoOstrelRole);
        throw failure;
    }

    const auto *refused = std::get_if<IdentityRefused>(&result);
    if (std::holds_alternative<IdentityUnavailable>(result) || (refused && refused->fallback)) {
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
            throw *failure;
        }
        const QString token = QString::fromStdString(response.token());
        client->setToken(token);
        co_return SignedIn(std::move(client), std::move(*response.mutable_user()), token, false);
    }

    if (std::holds_alternative<IdentityRestricted>(result))
        throw ApiError(ApiCode::failedPrecondition, kFinishInOstrel);
    throw ApiError(ApiCode::unauthenticated, refused->secondFactor
                                                 ? QStringLiteral("second factor required")
                                                 : refused->message);
}

QCoro::Task<SignedIn> SignInApi::resume(QString token, bool viaIdentity)
{
    std::unique_ptr<TenantApi> client = _makeClient();
    client->setToken(token);
    auto who = co_await askWhoAmI(*client);
    if (auto *user = std::get_if<cv1::User>(&who))
        co_return SignedIn(std::move(client), std::move(*user), token, viaIdentity);
    client->close();
    throw std::get<ApiError>(who);
}
