/*
 * Keeps the event and end rules of a watch stream, and supplies the client used while nobody is
 * signed in. A subclass feeds deliver() and end(), and the _ended flag makes the end final: later
 * events and further ends are dropped. The signed-out operations all raise the same error.
 */
#include "app/api/tenant_api.h"

void WatchStream::cancel()
{
    if (_ended || _cancelRequested)
        return;
    // Set before the request, so a second cancel() does nothing. _ended stays false until the call
    // reports its end.
    _cancelRequested = true;
    requestCancel();
}

void WatchStream::deliver(const cv1::ChangeEvent &event,
                          std::chrono::steady_clock::time_point arrived)
{
    if (!_ended)
        emit eventReceived(event, arrived);
}

void WatchStream::end(std::optional<ApiError> error)
{
    if (_ended)
        return;
    // Set before the signal, so a slot that calls isEnded() or cancel() already finds the stream
    // ended.
    _ended = true;
    emit ended(error);
}

QCoro::Task<TenantList> TenantApi::tenantList()
{
    cv1::ListTenantsResponse response = co_await listTenants();
    TenantList list;
    list.version = response.version();
    list.tenants.reserve(response.tenants_size());
    // Moves each tenant out of the local response, which is discarded afterwards.
    for (cv1::Tenant &tenant : *response.mutable_tenants())
        list.tenants.append(std::move(tenant));
    co_return list;
}

ApiError SignedOutApi::signedOut()
{
    return ApiError(ApiCode::unauthenticated, QStringLiteral("Sign in first."));
}

// Each fails before building any request; the error surfaces at the caller's co_await.
QCoro::Task<cv1::LoginResponse> SignedOutApi::login(QString, QString, QString)
{
    throw signedOut();
    // Never reached, but it makes the function a coroutine; without it the throw would leave the
    // call itself.
    co_return {};
}

QCoro::Task<cv1::User> SignedOutApi::whoAmI()
{
    throw signedOut();
    co_return {};
}

QCoro::Task<> SignedOutApi::logout()
{
    throw signedOut();
    co_return;
}

QCoro::Task<cv1::ListTenantsResponse> SignedOutApi::listTenants()
{
    throw signedOut();
    co_return {};
}

QCoro::Task<cv1::Tenant> SignedOutApi::getTenant(QString)
{
    throw signedOut();
    co_return {};
}

QCoro::Task<cv1::ListRelaysResponse> SignedOutApi::listRelays(QString)
{
    throw signedOut();
    co_return {};
}

QCoro::Task<cv1::Relay> SignedOutApi::getRelay(QString)
{
    throw signedOut();
    co_return {};
}

QCoro::Task<cv1::ListGatewaysResponse> SignedOutApi::listGateways(cv1::ListGatewaysRequest)
{
    throw signedOut();
    co_return {};
}

QCoro::Task<cv1::Gateway> SignedOutApi::getGateway(QString)
{
    throw signedOut();
    co_return {};
}

QCoro::Task<cv1::ListAuditResponse> SignedOutApi::listAudit(cv1::ListAuditRequest)
{
    throw signedOut();
    co_return {};
}

std::unique_ptr<WatchStream> SignedOutApi::watch()
{
    // No coroutine here, so this throws at once.
    throw signedOut();
}
