#pragma once

#include "app/api/errors.h"

#include "wendrel/console/v1/console.pb.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace cv1 = wendrel::console::v1;

// One open Watch call. Events and the single end arrive on the GUI thread, in order.
// Owned by whoever called TenantApi::watch(); destroying it cancels the call.
class WatchStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the call to end. `ended` still follows exactly once (with code 1 after a cancel).
    void cancel();
    bool isEnded() const { return _ended; }

signals:
    // `arrived`: when the event reached the process, which may be a while before this signal.
    void eventReceived(const cv1::ChangeEvent &event,
                       std::chrono::steady_clock::time_point arrived);
    // Once per stream: no error when the server closed it normally.
    void ended(const std::optional<ApiError> &error);

protected:
    void deliver(const cv1::ChangeEvent &event,
                 std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());
    void end(std::optional<ApiError> error);
    virtual void requestCancel() = 0;

private:
    bool _ended = false;
    bool _cancelRequested = false;
};

// The whole tenant list as the tenants store keeps it.
struct TenantList
{
    QList<cv1::Tenant> tenants;
    qint64 version = 0;
};

// The console's operations as stores and the session see them. Every operation fails with
// ApiError; nothing here exposes gRPC.
class TenantApi
{
public:
    virtual ~TenantApi() = default;

    // Bearer token for every later call; read when each call starts.
    virtual void setToken(const QString &token) = 0;

    virtual QCoro::Task<cv1::LoginResponse> login(QString username, QString password,
                                                  QString code) = 0;
    virtual QCoro::Task<cv1::User> whoAmI() = 0;
    virtual QCoro::Task<> logout() = 0;
    virtual QCoro::Task<cv1::ListTenantsResponse> listTenants() = 0;
    // The same list; its tenants may come packed (tenant_details.h). By default listTenants'
    // answer, moved.
    virtual QCoro::Task<TenantList> tenantList();
    // The tenant may come packed.
    virtual QCoro::Task<cv1::Tenant> getTenant(QString id) = 0;
    virtual QCoro::Task<cv1::ListRelaysResponse> listRelays(QString tenantId = {}) = 0;
    virtual QCoro::Task<cv1::Relay> getRelay(QString id) = 0;
    virtual QCoro::Task<cv1::ListGatewaysResponse>
    listGateways(cv1::ListGatewaysRequest request) = 0;
    virtual QCoro::Task<cv1::Gateway> getGateway(QString id) = 0;
    virtual QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest request) = 0;
    // Opens the stream at once; may throw ApiError when it cannot even start.
    virtual std::unique_ptr<WatchStream> watch() = 0;
    // No new calls after this; calls in flight may finish.
    virtual void close() = 0;
};

// The placeholder while nobody is signed in: every operation fails at once with
// code 16 "Sign in first." and nothing touches the network.
class SignedOutApi final : public TenantApi
{
public:
    static ApiError signedOut();

    void setToken(const QString &) override {}
    QCoro::Task<cv1::LoginResponse> login(QString, QString, QString) override;
    QCoro::Task<cv1::User> whoAmI() override;
    QCoro::Task<> logout() override;
    QCoro::Task<cv1::ListTenantsResponse> listTenants() override;
    QCoro::Task<cv1::Tenant> getTenant(QString) override;
    QCoro::Task<cv1::ListRelaysResponse> listRelays(QString = {}) override;
    QCoro::Task<cv1::Relay> getRelay(QString) override;
    QCoro::Task<cv1::ListGatewaysResponse> listGateways(cv1::ListGatewaysRequest) override;
    QCoro::Task<cv1::Gateway> getGateway(QString) override;
    QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest) override;
    std::unique_ptr<WatchStream> watch() override;
    void close() override {}
};
