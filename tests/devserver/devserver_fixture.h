#pragma once

#include "app/api/grpc_api.h"
#include "devserver/devserver.h"
#include "tests/support/dev_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

// Processes events until `done` holds or ten seconds pass; returns whether it held.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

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

// An in-process devserver on free loopback ports with a small registry and a quiet
// simulation (tests drive changes themselves).
class DevServerTest : public ::testing::Test
{
protected:
    static devserver::DevServerOptions smallOptions()
    {
        devserver::DevServerOptions options;
        options.consolePort = 0;
        options.identityPort = 0;
        options.storePort = 0;
        options.keyDir = QFileInfo(devFile(QStringLiteral("ca.crt"))).absolutePath().toStdString();
        options.data.seed = 7;
        options.data.tenants = 40;
        options.data.gateways = 2600;
        options.simulation.rate = 0;
        options.heartbeat = std::chrono::milliseconds(150);
        return options;
    }

    void SetUp() override { startServer(smallOptions()); }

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

    std::unique_ptr<GrpcTenantApi>
    client(std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        return std::make_unique<GrpcTenantApi>(
            readDevFile("ca.crt"), consoleEndpoint(), [this] { ++expiries; }, deadline);
    }

    // A console client signed in through the console's own login.
    std::unique_ptr<GrpcTenantApi> signedIn(const QString &user, const QString &code = {})
    {
        auto api = client();
        const auto response = resultOf(
            api->login(user, QString::fromUtf8(devserver::Accounts::kDefaultPassword), code));
        api->setToken(QString::fromStdString(response.token()));
        return api;
    }

    std::unique_ptr<devserver::DevServer> server;
    int expiries = 0;
};
