#pragma once

#include "app/state/session.h"
#include "tests/devserver/devserver_fixture.h"
#include "tests/support/in_memory_secure_store.h"

#include <chrono>
#include <memory>

// The devserver fixture with session controllers that sign in to it over TLS as the application
// does, saving their sessions in one in-memory keychain.
class WholeWayFixture : public DevServerFixture
{
protected:
    std::unique_ptr<SessionController> makeSession()
    {
        const QByteArray ca = readDevFile("ca.crt");
        return std::make_unique<SessionController>(
            [ca](const Endpoint &e, std::function<void()> onExpired) {
                return std::make_unique<GrpcTenantApi>(ca, e, std::move(onExpired));
            },
            IdentitySignIn::grpc(ca, identityEndpoint()),
            std::make_unique<KeychainSessionStore>(&keychain), consoleEndpoint(),
            std::chrono::milliseconds(3000));
    }

    InMemorySecureStore keychain;
};
