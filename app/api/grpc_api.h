#pragma once

#include "app/api/tenant_api.h"
#include "wendrel_rpc/src/channel.h"
#include "wendrel_rpc/src/endpoint.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace rpc {
class EndpointChannel;
}

// The console client of one sign-in attempt or session: one channel, the bearer token, a
// deadline per unary call and every failure turned into ApiError. Owned by the session
// controller during sign-in, then by the workspace. GUI thread only.
class GrpcTenantApi final : public TenantApi
{
public:
    static constexpr std::chrono::milliseconds kDeadline{20'000};

    // `channel`: the shipped settings unless a test shortens the connection's timings.
    GrpcTenantApi(QByteArray ca, Endpoint endpoint, std::function<void()> onExpired,
                  std::chrono::milliseconds deadline = kDeadline, ChannelSettings channel = {});
    ~GrpcTenantApi() override;

    void setToken(const QString &token) override;
    bool hasToken() const { return _token.has_value(); }

    QCoro::Task<cv1::LoginResponse> login(QString username, QString password,
                                          QString code) override;
    QCoro::Task<cv1::User> whoAmI() override;
    QCoro::Task<> logout() override;
    QCoro::Task<cv1::ListTenantsResponse> listTenants() override;
    QCoro::Task<TenantList> tenantList() override;
    QCoro::Task<cv1::Tenant> getTenant(QString id) override;
    QCoro::Task<cv1::ListRelaysResponse> listRelays(QString tenantId = {}) override;
    QCoro::Task<cv1::Relay> getRelay(QString id) override;
    QCoro::Task<cv1::ListGatewaysResponse> listGateways(cv1::ListGatewaysRequest request) override;
    QCoro::Task<cv1::Gateway> getGateway(QString id) override;
    QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest request) override;
    std::unique_ptr<WatchStream> watch() override;
    void close() override;

private:
    // `Result` is `Reply`, or what a packed answer holds.
    template <class Service, class Request, class Reply, class Result = Reply, class Invoke>
    QCoro::Task<Result> _unary(Invoke invoke, Request request, bool expiryCheck);

    std::unique_ptr<rpc::EndpointChannel> _channel;
    std::function<void()> _onExpired;
    std::chrono::milliseconds _deadline;
    std::optional<QString> _token;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
