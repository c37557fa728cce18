/*
 * Declares sign-in against the identity service in two layers: a transport that may throw, and
 * IdentitySignIn, which owns one and answers with a variant instead. Callers tell the outcomes
 * apart by the alternative held, and only IdentityOk carries a token to keep.
 */
#pragma once

#include "wendrel_rpc/src/channel.h"
#include "wendrel_rpc/src/endpoint.h"

#include "wendrel/identity/v1/identity.pb.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <variant>

namespace iv1 = wendrel::identity::v1;

struct IdentityOk
{
    QString token;
    // Zero when the server leaves the field unset.
    std::chrono::seconds idleTimeout{0};
};

// The service answered and said no; message is the server's text, or the status code's name if
// that was empty.
struct IdentityRefused
{
    QString message;
    bool secondFactor = false;
    bool fallback = false; // the console's own login may decide
};

// No verdict on the credentials: the server was out of reach, too slow, or the call failed with
// something other than a gRPC status.
struct IdentityUnavailable
{
};

// The login succeeded but a password change or enrolment is due. Its token has already been sent
// to logout, so none is passed on.
struct IdentityRestricted
{
};

using IdentityResult =
    std::variant<IdentityOk, IdentityRefused, IdentityUnavailable, IdentityRestricted>;

// The wire side of the identity sign-in. login fails with RpcError for a gRPC status.
class IdentityTransport
{
public:
    virtual ~IdentityTransport() = default;
    virtual QCoro::Task<iv1::LoginResponse> login(QString username, QString password,
                                                  QString totp) = 0;
    virtual QCoro::Task<> logout(QString token) = 0;
};

std::unique_ptr<rpc::EndpointChannel>
createIdentityChannel(QByteArray ca, Endpoint endpoint = Endpoint::identity());

class GrpcIdentityTransport final : public IdentityTransport
{
public:
    // Applies to each call by itself: a restricted login makes two, so it can take up to 20 + 20 =
    // 40 seconds.
    static constexpr std::chrono::milliseconds kDeadline{20'000};

    explicit GrpcIdentityTransport(std::unique_ptr<rpc::EndpointChannel> channel,
                                   std::chrono::milliseconds deadline = kDeadline);
    QCoro::Task<iv1::LoginResponse> login(QString username, QString password,
                                          QString totp) override;
    QCoro::Task<> logout(QString token) override;

private:
    std::unique_ptr<rpc::EndpointChannel> _channel;
    std::chrono::milliseconds _deadline;
};

// Signs staff in through the identity service. Neither operation ever fails.
class IdentitySignIn
{
public:
    explicit IdentitySignIn(std::unique_ptr<IdentityTransport> transport);
    virtual ~IdentitySignIn() = default;

    // Throws std::invalid_argument if ca holds no readable certificate.
    static std::unique_ptr<IdentitySignIn> grpc(QByteArray ca,
                                                Endpoint endpoint = Endpoint::identity());

    virtual QCoro::Task<IdentityResult> login(QString username, QString password, QString totp);
    virtual QCoro::Task<> logout(QString token);

private:
    std::unique_ptr<IdentityTransport> _transport;
};
