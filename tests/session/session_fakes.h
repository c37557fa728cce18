#pragma once

#include "app/api/tenant_api.h"
#include "wendrel_identity/src/identity_sign_in.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Fakes for the session controller and the views above it.

inline cv1::User userWith(std::initializer_list<cv1::Role> roles, const std::string &name = "ada")
{
    cv1::User user;
    user.set_username(name);
    for (const cv1::Role role : roles)
        user.add_roles(role);
    return user;
}

// A stream that stays open until the test ends it or it is cancelled.
class HeldStream final : public WatchStream
{
public:
    void push(cv1::ChangeEventKind kind)
    {
        cv1::ChangeEvent event;
        event.set_kind(kind);
        deliver(event);
    }
    void finish(std::optional<ApiError> error) { end(std::move(error)); }

protected:
    void requestCancel() override
    {
        end(ApiError(ApiCode::cancelled, QStringLiteral("CANCELLED")));
    }
};

// A console client whose answers the test decides; it records what it was asked.
class FakeApi final : public QObject, public TenantApi
{
    Q_OBJECT
public:
    struct Log
    {
        std::vector<QString> logins; // "user|password|code"
        std::optional<QString> token;
        int whoAmI = 0;
        int logouts = 0;
        int watches = 0;
        int lists = 0; // tenant lists asked for
        int closes = 0;
    };

    explicit FakeApi(std::shared_ptr<Log> log) : log(std::move(log)) {}
    // A call that never got an answer ends (cancelled) with the client, as a real call ends at
    // its deadline: nothing is left parked on a client that is gone.
    ~FakeApi() override
    {
        if (auto waiter = std::exchange(*_hung, {}))
            waiter.resume();
    }

    std::function<cv1::User()> whoAmIAnswer = [] { return userWith({cv1::ROLE_OWNER}); };
    std::function<cv1::LoginResponse()> loginAnswer;
    bool logoutHangs = false;
    bool whoAmIWaits = false; // until release()
    bool loginWaits = false;  // until release()
    bool listWaits = false;   // until release()
    bool readyOnOpen = true;  // a watch says it is ready right after it opens
    int tenantCount = 0;
    std::vector<cv1::Relay> relays;     // every relay the console knows
    std::vector<cv1::Gateway> gateways; // listed whatever the filter, as one page
    std::optional<ApiError> listError;  // the tenant list fails with it
    std::shared_ptr<Log> log;
    QPointer<HeldStream> stream; // the last one opened

    void release() { emit released(); }

    void setToken(const QString &token) override { log->token = token; }
    QCoro::Task<cv1::LoginResponse> login(QString u, QString p, QString c) override
    {
        log->logins.push_back(u + "|" + p + "|" + c);
        if (loginWaits)
            co_await qCoro(this, &FakeApi::released);
        co_return loginAnswer();
    }
    QCoro::Task<cv1::User> whoAmI() override
    {
        ++log->whoAmI;
        if (whoAmIWaits)
            co_await qCoro(this, &FakeApi::released);
        co_return whoAmIAnswer();
    }
    QCoro::Task<> logout() override
    {
        ++log->logouts;
        if (logoutHangs) {
            Hang hang(_hung);
            co_await hang;
        }
    }
    QCoro::Task<cv1::ListTenantsResponse> listTenants() override
    {
        ++log->lists;
        if (listWaits)
            co_await qCoro(this, &FakeApi::released);
        if (listError)
            throw *listError;
        cv1::ListTenantsResponse response;
        for (int i = 0; i < tenantCount; ++i)
            response.add_tenants()->set_id("t" + std::to_string(i));
        co_return response;
    }
    QCoro::Task<cv1::Tenant> getTenant(QString) override { co_return {}; }
    QCoro::Task<cv1::ListRelaysResponse> listRelays(QString) override
    {
        cv1::ListRelaysResponse response;
        for (const cv1::Relay &r : relays)
            *response.add_relays() = r;
        co_return response;
    }
    QCoro::Task<cv1::Relay> getRelay(QString) override { co_return {}; }
    QCoro::Task<cv1::ListGatewaysResponse> listGateways(cv1::ListGatewaysRequest) override
    {
        cv1::ListGatewaysResponse response;
        for (const cv1::Gateway &g : gateways)
            *response.add_gateways() = g;
        response.set_total(int(gateways.size()));
        co_return response;
    }
    QCoro::Task<cv1::Gateway> getGateway(QString) override { co_return {}; }
    QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest) override { co_return {}; }
    std::unique_ptr<WatchStream> watch() override
    {
        ++log->watches;
        auto opened = std::make_unique<HeldStream>();
        stream = opened.get();
        if (readyOnOpen) // as a server does, once the watcher listens
            QTimer::singleShot(0, this, [this, held = QPointer<HeldStream>(opened.get())] {
                if (held)
                    held->push(cv1::CHANGE_EVENT_KIND_READY);
            });
        return opened;
    }
    void close() override { ++log->closes; }

signals:
    void never();
    void released();

private:
    // Awaited as a named variable (g++ 12 may destroy a temporary awaiter twice).
    class Hang
    {
    public:
        explicit Hang(std::shared_ptr<std::coroutine_handle<>> slot) : _slot(std::move(slot)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { *_slot = waiter; }
        void await_resume() const
        {
            throw ApiError(ApiCode::cancelled, QStringLiteral("CANCELLED"));
        }

    private:
        std::shared_ptr<std::coroutine_handle<>> _slot;
    };
    std::shared_ptr<std::coroutine_handle<>> _hung = std::make_shared<std::coroutine_handle<>>();
};

// Identity sign-in with a scripted outcome.
class FakeIdentity final : public IdentitySignIn
{
public:
    FakeIdentity() : IdentitySignIn(nullptr) {}
    IdentityResult result = IdentityUnavailable{};
    std::vector<QString> logins;
    std::vector<QString> logouts;

    QCoro::Task<IdentityResult> login(QString u, QString p, QString c) override
    {
        logins.push_back(u + "|" + p + "|" + c);
        // A copy: QCoro 0.8 moves from a returned lvalue, which would empty the scripted token.
        IdentityResult copy = result;
        co_return copy;
    }
    QCoro::Task<> logout(QString token) override
    {
        logouts.push_back(token);
        co_return;
    }
};
