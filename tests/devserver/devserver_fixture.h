#pragma once

#include "app/api/grpc_api.h"
#include "devserver/devserver.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The seeded accounts' password and second-factor code.
inline const QString kPassword = QString::fromUtf8(devserver::Accounts::kDefaultPassword);
inline const QString kCode = QString::fromUtf8(devserver::Accounts::kDefaultCode);

// This QCoro's waitFor never returns when the task throws (its helper coroutine skips the
// loop's quit), so tasks are awaited through a wrapper that turns the failure into a value.
template <class T> QCoro::Task<std::variant<T, ApiError>> settle(QCoro::Task<T> task)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return ApiError::from(std::current_exception());
    }
}

inline QCoro::Task<std::optional<ApiError>> settleVoid(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return ApiError::from(std::current_exception());
    }
    co_return std::nullopt;
}

// The ApiError a task failed with (code 0 when it did not fail).
template <class T> ApiError failureOf(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        const auto error = QCoro::waitFor(settleVoid(std::move(task)));
        return error ? *error : ApiError(ApiCode::ok, QStringLiteral("no failure"));
    } else {
        auto outcome = QCoro::waitFor(settle(std::move(task)));
        if (auto *error = std::get_if<ApiError>(&outcome))
            return *error;
        return ApiError(ApiCode::ok, QStringLiteral("no failure"));
    }
}

// The result of a task that must succeed; a failure is reported and gives a default value.
template <class T> T resultOf(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        if (const auto error = QCoro::waitFor(settleVoid(std::move(task))))
            ADD_FAILURE() << "failed with " << error->code() << " " << error->what();
    } else {
        auto outcome = QCoro::waitFor(settle(std::move(task)));
        if (auto *error = std::get_if<ApiError>(&outcome)) {
            ADD_FAILURE() << "failed with " << error->code() << " " << error->what();
            return T();
        }
        return std::get<T>(std::move(outcome));
    }
}

// A quarrow-devserver in this process on free loopback ports, and console clients that reach it
// over TLS as the application does. A test or a derived fixture starts it with the options it
// needs, usually quietOptions() with a few changed.
class DevServerFixture : public ::testing::Test
{
protected:
    // The console and identity services on free ports, no update store, the build tree's keys,
    // the seeded registry and no simulated changes: tests make their own.
    static devserver::DevServerOptions quietOptions()
    {
        devserver::DevServerOptions options;
        options.consolePort = 0;
        options.identityPort = 0;
        options.storePort = -1;
        options.keyDir = QFileInfo(devFile(QStringLiteral("ca.crt"))).absolutePath().toStdString();
        options.simulation.rate = 0;
        return options;
    }

    void startServer(devserver::DevServerOptions options)
    {
        server = std::make_unique<devserver::DevServer>(std::move(options));
        server->start();
    }

    Endpoint consoleEndpoint() const
    {
        return {QStringLiteral("127.0.0.1"), server->port(devserver::Listener::console),
                QStringLiteral("console.quarrow.test")};
    }

    Endpoint identityEndpoint() const
    {
        return {QStringLiteral("127.0.0.1"), server->port(devserver::Listener::identity),
                QStringLiteral("identity.quarrow.test")};
    }

    // A console client; each session expiry it reports counts in `expiries`.
    std::unique_ptr<GrpcTenantApi> client() { return client(callDeadline); }
    std::unique_ptr<GrpcTenantApi> client(std::chrono::milliseconds deadline,
                                          ChannelSettings channel = {})
    {
        return std::make_unique<GrpcTenantApi>(
            readDevFile("ca.crt"), consoleEndpoint(), [this] { ++expiries; }, deadline,
            std::move(channel));
    }

    // A console client signed in through the console's own login.
    std::unique_ptr<GrpcTenantApi> signedIn(const QString &user, const QString &code = {},
                                            ChannelSettings channel = {})
    {
        auto api = client(callDeadline, std::move(channel));
        const auto response = resultOf(
            api->login(user, QString::fromUtf8(devserver::Accounts::kDefaultPassword), code));
        api->setToken(QString::fromStdString(response.token()));
        return api;
    }

    std::unique_ptr<devserver::DevServer> server;
    int expiries = 0;
    // Of the calls of client() and signedIn().
    std::chrono::milliseconds callDeadline = GrpcTenantApi::kDeadline;
};

// The devserver's own tests: every listener, a small registry and a fast heartbeat, started
// before each test.
class DevServerTest : public DevServerFixture
{
protected:
    DevServerTest() { callDeadline = std::chrono::seconds(10); }

    static devserver::DevServerOptions smallOptions()
    {
        devserver::DevServerOptions options = quietOptions();
        options.storePort = 0;
        options.data.seed = 7;
        options.data.tenants = 40;
        options.data.gateways = 2600;
        options.heartbeat = std::chrono::milliseconds(150);
        return options;
    }

    void SetUp() override { startServer(smallOptions()); }
};
