#pragma once

#include "app/api/tenant_api.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The failures the tests hand back most.
inline const ApiError kUnavailable(ApiCode::unavailable,
                                   QStringLiteral("Cannot reach the server (down)."));
inline const ApiError kNotFound(ApiCode::notFound, QStringLiteral("NOT_FOUND"));

// One call to the fake API that stays pending until the test resolves or fails it. Resolving
// resumes the caller at once, inside the test's statement, so each interleaving is explicit.
template <class Result, class Arg> class PendingCall
{
public:
    explicit PendingCall(Arg arg) : _arg(std::move(arg)) {}

    const Arg &arg() const { return _arg; }
    bool settled() const { return _settled; }

    void resolve(Result result)
    {
        Q_ASSERT(!_settled);
        _result = std::move(result);
        _settle();
    }
    void fail(ApiError error)
    {
        Q_ASSERT(!_settled);
        _error = std::move(error);
        _settle();
    }

    struct Awaiter
    {
        std::shared_ptr<PendingCall> call;
        bool await_ready() const noexcept { return call->_settled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { call->_waiter = handle; }
        Result await_resume()
        {
            if (call->_error)
                throw *call->_error;
            return std::move(*call->_result);
        }
    };

private:
    void _settle()
    {
        _settled = true;
        if (auto handle = std::exchange(_waiter, {}))
            handle.resume();
    }

    Arg _arg;
    bool _settled = false;
    std::optional<Result> _result;
    std::optional<ApiError> _error;
    std::coroutine_handle<> _waiter;
};

struct NoArg
{
};

// A watch stream the test drives: push events, end it, see cancellations.
class FakeWatchStream final : public WatchStream
{
    Q_OBJECT
public:
    using WatchStream::WatchStream;

    void push(const cv1::ChangeEvent &event) { deliver(event); }
    void push(const cv1::ChangeEvent &event, std::chrono::steady_clock::time_point arrived)
    {
        deliver(event, arrived);
    }
    void finish() { end(std::nullopt); }
    void finish(const ApiError &error) { end(error); }
    int cancelRequests() const { return _cancelRequests; }

protected:
    // Like the real stream: the end follows later, on the event loop.
    void requestCancel() override
    {
        ++_cancelRequests;
        QTimer::singleShot(
            0, this, [this] { end(ApiError(ApiCode::cancelled, QStringLiteral("CANCELLED"))); });
    }

private:
    int _cancelRequests = 0;
};

// A TenantApi whose every call is recorded and stays pending until the test settles it.
class FakeTenantApi final : public TenantApi
{
public:
    template <class R, class A> using Calls = std::vector<std::shared_ptr<PendingCall<R, A>>>;

    Calls<cv1::ListTenantsResponse, NoArg> listTenantsCalls;
    Calls<cv1::Tenant, QString> getTenantCalls;
    Calls<cv1::ListRelaysResponse, QString> listRelaysCalls;
    Calls<cv1::Relay, QString> getRelayCalls;
    Calls<cv1::ListGatewaysResponse, cv1::ListGatewaysRequest> listGatewaysCalls;
    Calls<cv1::Gateway, QString> getGatewayCalls;
    Calls<cv1::ListAuditResponse, cv1::ListAuditRequest> listAuditCalls;

    std::vector<QPointer<FakeWatchStream>> streams;
    int watchCalls = 0;
    // Errors thrown by the next watch() calls, one per call, before any stream is made.
    std::deque<ApiError> watchThrows;
    int closeCalls = 0;

    ~FakeTenantApi() override
    {
        // Whatever is still pending fails, so that every waiting coroutine finishes; a caller
        // may start new calls while it unwinds, hence the repeat.
        for (int round = 0; round < 100 && failPending(); ++round) {
        }
    }

    bool failPending()
    {
        bool any = false;
        auto failAll = [&any](auto &calls) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                auto call = calls[i];
                if (!call->settled()) {
                    any = true;
                    call->fail(ApiError(ApiCode::cancelled, QStringLiteral("CANCELLED")));
                }
            }
        };
        failAll(listTenantsCalls);
        failAll(getTenantCalls);
        failAll(listRelaysCalls);
        failAll(getRelayCalls);
        failAll(listGatewaysCalls);
        failAll(getGatewayCalls);
        failAll(listAuditCalls);
        return any;
    }

    int pendingCount() const
    {
        int n = 0;
        auto count = [&n](const auto &calls) {
            for (const auto &call : calls)
                n += call->settled() ? 0 : 1;
        };
        count(listTenantsCalls);
        count(getTenantCalls);
        count(listRelaysCalls);
        count(getRelayCalls);
        count(listGatewaysCalls);
        count(getGatewayCalls);
        count(listAuditCalls);
        return n;
    }

    FakeWatchStream *lastStream() const
    {
        return streams.empty() ? nullptr : streams.back().data();
    }

    void setToken(const QString &) override {}
    QCoro::Task<cv1::LoginResponse> login(QString, QString, QString) override
    {
        throw ApiError(ApiCode::unimplemented, QStringLiteral("not in the fake"));
        co_return {};
    }
    QCoro::Task<cv1::User> whoAmI() override
    {
        throw ApiError(ApiCode::unimplemented, QStringLiteral("not in the fake"));
        co_return {};
    }
    QCoro::Task<> logout() override { co_return; }

    QCoro::Task<cv1::ListTenantsResponse> listTenants() override
    {
        auto call = _pending(listTenantsCalls, NoArg{});
        co_return co_await call;
    }
    QCoro::Task<cv1::Tenant> getTenant(QString id) override
    {
        auto call = _pending(getTenantCalls, id);
        co_return co_await call;
    }
    QCoro::Task<cv1::ListRelaysResponse> listRelays(QString tenantId = {}) override
    {
        auto call = _pending(listRelaysCalls, tenantId);
        co_return co_await call;
    }
    QCoro::Task<cv1::Relay> getRelay(QString id) override
    {
        auto call = _pending(getRelayCalls, id);
        co_return co_await call;
    }
    QCoro::Task<cv1::ListGatewaysResponse> listGateways(cv1::ListGatewaysRequest request) override
    {
        auto call = _pending(listGatewaysCalls, request);
        co_return co_await call;
    }
    QCoro::Task<cv1::Gateway> getGateway(QString id) override
    {
        auto call = _pending(getGatewayCalls, id);
        co_return co_await call;
    }
    QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest request) override
    {
        auto call = _pending(listAuditCalls, request);
        co_return co_await call;
    }

    std::unique_ptr<WatchStream> watch() override
    {
        ++watchCalls;
        if (!watchThrows.empty()) {
            ApiError error = watchThrows.front();
            watchThrows.pop_front();
            throw error;
        }
        auto stream = std::make_unique<FakeWatchStream>();
        streams.emplace_back(stream.get());
        return stream;
    }

    void close() override { ++closeCalls; }

private:
    // Awaited as a named variable: g++ 12 may destroy a temporary awaiter twice.
    template <class R, class A>
    static typename PendingCall<R, A>::Awaiter _pending(Calls<R, A> &calls, A arg)
    {
        auto call = std::make_shared<PendingCall<R, A>>(std::move(arg));
        calls.push_back(call);
        return {call};
    }
};

// Runs every event already posted, including zero-delay timers and queued resumptions.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
