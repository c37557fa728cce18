#include "app/state/tenants_store.h"

#include <QPointer>

#include <algorithm>

namespace {

constexpr int kNotFound = 5;
constexpr int kPermissionDenied = 7;

} // namespace

TenantsStore::TenantsStore(TenantApi &api, QObject *parent) : QObject(parent), _api(api) {}

QCoro::Task<> TenantsStore::reload(bool quiet)
{
    if (_disposed)
        co_return;
    QPointer<TenantsStore> self(this);
    const qint64 seq = _sequencer.begin();
    const quint64 generation = ++_generation;
    if (!(quiet && _loaded))
        _loading = true;
    _error.reset();
    _notify();

    std::optional<cv1::ListTenantsResponse> response;
    std::optional<ApiError> failure;
    try {
        response = co_await _api.listTenants();
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed)
        co_return;

    const bool latest = generation == _generation;
    if (response) {
        // An overtaken reload still merges: the sequencer keeps the newer data per tenant.
        QList<cv1::Tenant> fresh;
        fresh.reserve(response->tenants_size());
        for (cv1::Tenant &tenant : *response->mutable_tenants())
            fresh.append(std::move(tenant));
        _tenants = _sequencer.merge(_tenants, std::move(fresh), seq, idOf<cv1::Tenant>);
        _loaded = true;
        _denied = false;
    } else if (latest) {
        _error = failure;
        if (failure->code() == kPermissionDenied)
            _denied = true;
    }
    if (latest)
        _loading = false;
    _notify();
}

QCoro::Task<> TenantsStore::ensureLoaded()
{
    if (!_loaded && !_loading)
        co_await reload();
}

QCoro::Task<> TenantsStore::refreshOne(QString id)
{
    if (!_loaded || _disposed)
        co_return;
    QPointer<TenantsStore> self(this);
    const qint64 seq = _sequencer.begin();

    std::optional<cv1::Tenant> tenant;
    std::optional<ApiError> failure;
    try {
        tenant = co_await _api.getTenant(id);
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed)
        co_return;

    const std::string key = id.toStdString();
    if (tenant) {
        if (_sequencer.accept(id, seq)) {
            auto it = std::find_if(_tenants.begin(), _tenants.end(),
                                   [&key](const cv1::Tenant &t) { return t.id() == key; });
            if (it != _tenants.end())
                *it = std::move(*tenant);
            else
                _tenants.append(std::move(*tenant));
        }
    } else if (failure->code() == kNotFound) {
        if (_sequencer.accept(id, seq))
            _tenants.removeIf([&key](const cv1::Tenant &t) { return t.id() == key; });
    } else {
        _error = failure;
    }
    _notify();
}

std::optional<cv1::Tenant> TenantsStore::byId(const QString &id) const
{
    const std::string key = id.toStdString();
    for (const cv1::Tenant &tenant : _tenants) {
        if (tenant.id() == key)
            return tenant;
    }
    return std::nullopt;
}

void TenantsStore::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    disconnect(this, &TenantsStore::changed, nullptr, nullptr);
}

void TenantsStore::_notify()
{
    if (!_disposed)
        emit changed();
}
