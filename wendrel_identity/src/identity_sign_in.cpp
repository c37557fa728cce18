/*
 * Runs sign-in and logout calls against the identity service and folds each way a login can end
 * into one IdentityResult. GrpcIdentityTransport does the wire work and lets errors through as
 * exceptions; IdentitySignIn sits on top and turns those exceptions into result values. A login
 * answer that comes with a condition attached is followed by a logout before its result is
 * returned.
 */
#include "wendrel_identity/src/identity_sign_in.h"

#include "wendrel_rpc/src/unary.h"

#include "wendrel/identity/v1/identity.grpc.pb.h"

#include <grpcpp/support/status.h>

std::unique_ptr<rpc::EndpointChannel> createIdentityChannel(QByteArray ca, Endpoint endpoint)
{
    return std::make_unique<rpc::EndpointChannel>(std::move(endpoint), std::move(ca));
}

GrpcIdentityTransport::GrpcIdentityTransport(std::unique_ptr<rpc::EndpointChannel> channel,
                                             std::chrono::milliseconds deadline)
    : _channel(std::move(channel)), _deadline(deadline)
{
}

QCoro::Task<iv1::LoginResponse> GrpcIdentityTransport::login(QString username, QString password,
                                                             QString totp)
{
    iv1::LoginRequest request;
    request.set_username(username.toStdString());
    request.set_password(password.toStdString());
    request.set_totp(totp.toStdString());
    // The channel is fetched anew for each call, so a login after the channel's lifetime has run
    // out goes over a fresh one. No token exists yet, hence the nullopt.
    co_return co_await rpc::unary<iv1::AuthService, iv1::LoginRequest, iv1::LoginResponse>(
        _channel->current(), [](auto *a, auto... x) { a->Login(x...); }, std::move(request),
        {_deadline, std::nullopt});
}

QCoro::Task<> GrpcIdentityTransport::logout(QString token)
{
    // The request stays empty: the token travels with the call's options, not in the message.
    co_await rpc::unary<iv1::AuthService, iv1::LogoutRequest, iv1::LogoutResponse>(
        _channel->current(), [](auto *a, auto... x) { a->Logout(x...); }, iv1::LogoutRequest(),
        {_deadline, token.toStdString()});
}

IdentitySignIn::IdentitySignIn(std::unique_ptr<IdentityTransport> transport)
    : _transport(std::move(transport))
{
}

std::unique_ptr<IdentitySignIn> IdentitySignIn::grpc(QByteArray ca, Endpoint endpoint)
{
    return std::make_unique<IdentitySignIn>(std::make_unique<GrpcIdentityTransport>(
        createIdentityChannel(std::move(ca), std::move(endpoint))));
}

QCoro::Task<IdentityResult> IdentitySignIn::login(QString username, QString password, QString totp)
{
    iv1::LoginResponse response;
    std::optional<IdentityResult> failure;
    try {
        response = co_await _transport->login(username, password, totp);
    } catch (const RpcError &e) {
        const int code = e.code();
        // Neither code says anything about the credentials, so they must not be reported as a
        // refusal.
        if (code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::DEADLINE_EXCEEDED) {
            failure = IdentityUnavailable{};
        } else {
            const QString message =
                e.message().empty() ? canonicalCodeName(code) : QString::fromStdString(e.message());
            // The two flags need different codes, so at most one is set. UNAUTHENTICATED with
            // "Second factor required" gives secondFactor; NOT_FOUND with an empty message gives
            // fallback and the code's name as text.
            failure = IdentityRefused{
                message,
                code == grpc::StatusCode::UNAUTHENTICATED &&
                    message.toLower().contains(QStringLiteral("second factor")),
                code == grpc::StatusCode::NOT_FOUND || code == grpc::StatusCode::UNIMPLEMENTED};
        }
    } catch (...) {
        failure = IdentityUnavailable{};
    }
    if (failure)
        co_return *failure;

    // The logout below swallows its own failures, so the caller gets IdentityRestricted even when
    // the token could not be revoked.
    if (response.must_change_password() || response.needs_enrolment()) {
        // A half-finished account must not keep a live token.
        co_await logout(QString::fromStdString(response.token()));
        co_return IdentityRestricted{};
    }
    co_return IdentityOk{QString::fromStdString(response.token()),
                         std::chrono::seconds(response.idle_timeout_seconds())};
}

QCoro::Task<> IdentitySignIn::logout(QString token)
{
    try {
        co_await _transport->logout(std::move(token));
    } catch (...) {
        // A failed logout is forgotten: the token expires on its own.
    }
}
