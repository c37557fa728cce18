#include "app/state/deep_link.h"
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/workspace.h"
#include "app/ui/app.h"
#include "app/ui/gateways_screen.h"
#include "app/ui/link_notice.h"
#include "app/ui/link_router.h"
#include "app/ui/relays_screen.h"
#include "app/ui/tenants/tenant_detail.h"
#include "tests/session/session_fakes.h"
#include "tests/support/in_memory_secure_store.h"
#include "tests/support/wait.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/list.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The session fakes' console, except that single reads know only `known` ids and answer the
// others as the console does: NOT_FOUND.
class LookupApi final : public TenantApi
{
public:
    // The ids in `known` limit only getTenant, getRelay and getGateway. List calls go to the inner
    // fake unfiltered, so the two sources have to be kept in step by whoever builds them.
    LookupApi(std::unique_ptr<FakeApi> inner, QSet<QString> known)
        : _inner(std::move(inner)), _known(std::move(known))
    {
    }

    void setToken(const QString &token) override { _inner->setToken(token); }
    QCoro::Task<cv1::LoginResponse> login(QString u, QString p, QString c) override
    {
        return _inner->login(std::move(u), std::move(p), std::move(c));
    }
    QCoro::Task<cv1::User> whoAmI() override { return _inner->whoAmI(); }
    QCoro::Task<> logout() override { return _inner->logout(); }
    QCoro::Task<cv1::ListTenantsResponse> listTenants() override { return _inner->listTenants(); }
    // As a coroutine, this stores an exception from check() in the returned task, so the caller
    // meets it when awaiting, as with a failed network call. The id is taken by value so that it
    // lives in the coroutine frame. The reply carries nothing but the id, which is enough to prove
    // existence.
    QCoro::Task<cv1::Tenant> getTenant(QString id) override
    {
        check(id);
        cv1::Tenant tenant;
        tenant.set_id(id.toStdString());
        co_return tenant;
    }
    QCoro::Task<cv1::ListRelaysResponse> listRelays(QString tenantId) override
    {
        return _inner->listRelays(std::move(tenantId));
    }
    QCoro::Task<cv1::Relay> getRelay(QString id) override
    {
        check(id);
        cv1::Relay relay;
        relay.set_id(id.toStdString());
        co_return relay;
    }
    QCoro::Task<cv1::ListGatewaysResponse> listGateways(cv1::ListGatewaysRequest r) override
    {
        return _inner->listGateways(std::move(r));
    }
    QCoro::Task<cv1::Gateway> getGateway(QString id) override
    {
        check(id);
        cv1::Gateway gateway;
        gateway.set_id(id.toStdString());
        co_return gateway;
    }
    QCoro::Task<cv1::ListAuditResponse> listAudit(cv1::ListAuditRequest r) override
    {
        return _inner->listAudit(std::move(r));
    }
    std::unique_ptr<WatchStream> watch() override { return _inner->watch(); }
    void close() override { _inner->close(); }

private:
    // One set serves all three kinds of object, so getRelay("t1") would succeed just as
    // getTenant("t1") does. Ids used for a not-found case must therefore be absent from the whole
    // set, like t9, r9 and gw-9.
    void check(const QString &id) const
    {
        if (!_known.contains(id))
            throw ApiError(ApiCode::notFound, QStringLiteral("No object has the id %1.").arg(id));
    }

    std::unique_ptr<FakeApi> _inner;
    QSet<QString> _known;
};

// The root view with the link router attached as the app attaches it, and its notice above.
class Links : public ::testing::Test
{
protected:
    Links()
    {
        auto identityPtr = std::make_unique<FakeIdentity>();
        // Taken before the move below: the session ends up owning the fake, and this pointer lets
        // signIn() set its result. It is valid only as long as `session` lives.
        identity = identityPtr.get();
        session = std::make_unique<SessionController>(
            [this](const Endpoint &, std::function<void()>) {
                // Built inside the factory, so each API the session asks for gets its own fake and
                // log, with nothing carried over from an earlier one.
                auto fake = std::make_unique<FakeApi>(std::make_shared<FakeApi::Log>());
                fake->tenantCount = 3; // t0, t1, t2
                return std::make_unique<LookupApi>(std::move(fake),
                                                   QSet<QString>{"t0", "t1", "t2", "r1", "gw-1"});
            },
            std::move(identityPtr), std::make_unique<KeychainSessionStore>(&keychain),
            Endpoint::console(), 50ms);
    }

    // Returns void because ASSERT_TRUE needs it. The window owns the notice and the app through Qt
    // parenting, so both raw pointers go stale once `window` is destroyed.
    void launch()
    {
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        notice = new LinkNotice(router, window.get());
        app = new TenantApp(*session);
        column->addWidget(notice);
        column->addWidget(app, 1);
        // Until this call the router has no session or navigation to act on, so a link received
        // earlier stays pending.
        router.attach(*session, app->navigation());
        window->resize(1320, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void signIn()
    {
        // The result has to be in place before signIn() starts, as the session asks the fake
        // identity for it during the sign-in.
        identity->result = IdentityOk{"idt", 1s};
        awaitTask(session->signIn("ada", "pw", ""));
        QCoreApplication::processEvents();
    }

    // Lets the check of an opened link and the redraws it causes land.
    static void settle()
    {
        // Handling one event can post others, so a single pass may stop short. processEvents()
        // leaves deferred deletes alone, which is why they are sent explicitly; otherwise replaced
        // widgets would linger and findChild() could still return them.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // A hidden notice reads as an empty string, so comparing with "" asserts that nothing is
    // shown, whatever text the banner last held.
    QString noticeText() const
    {
        return notice->isVisible() ? notice->banner()->message() : QString();
    }

    // Declaration order matters, as members are destroyed in reverse: the window with its widgets
    // goes first, then the router, then the session they refer to, and last the keychain whose
    // address the session store holds.
    InMemorySecureStore keychain;
    FakeIdentity *identity = nullptr;
    std::unique_ptr<SessionController> session;
    LinkRouter router;
    std::unique_ptr<QWidget> window;
    LinkNotice *notice = nullptr;
    TenantApp *app = nullptr;
};

} // namespace

TEST_F(Links, ALinkWaitsThroughSignInAndOpensAfter)
{
    launch();
    ASSERT_EQ(app->page(), TenantApp::Page::login);
    router.receive("quarrow://tenant/t1/history");
    EXPECT_EQ(router.pending(), (DeepLink{LinkTarget::tenant, "t1", TenantTab::history}));
    EXPECT_EQ(noticeText(), "Sign in to open quarrow://tenant/t1/history.");
    EXPECT_FALSE(app->navigation().tenantId()); // nothing opens behind the sign-in screen

    signIn();
    ASSERT_EQ(app->page(), TenantApp::Page::shell);
    EXPECT_EQ(app->navigation().section(), Section::tenants);
    EXPECT_EQ(app->navigation().tenantId(), QStringLiteral("t1"));
    EXPECT_EQ(app->navigation().tab(), TenantTab::history);
    EXPECT_FALSE(router.pending());
    settle();
    EXPECT_EQ(noticeText(), ""); // t1 exists

    // The link was used up: the next session starts where sessions start.
    awaitTask(session->signOut());
    // Signing in again within the same window and router shows whether the consumed link is
    // replayed.
    signIn();
    EXPECT_FALSE(app->navigation().tenantId());
}

TEST_F(Links, ALinkWhileSignedInOpensAtOnceAndAsksForTheWindow)
{
    launch();
    signIn();
    // Created after sign-in, so it counts just the three receive() calls below: gateway, relay and
    // the empty text.
    QSignalSpy activations(&router, &LinkRouter::activationRequested);
    router.receive("quarrow://gateway/gw-1");
    EXPECT_EQ(app->navigation().section(), Section::gateways);
    EXPECT_EQ(app->navigation().gatewayId(), QStringLiteral("gw-1"));
    EXPECT_FALSE(app->navigation().returnTenantId());
    router.receive("quarrow://relay/r1");
    EXPECT_EQ(app->navigation().section(), Section::relays);
    EXPECT_EQ(app->navigation().relayId(), QStringLiteral("r1"));

    // A start without a link only asks for the window.
    router.receive(QString());
    EXPECT_EQ(activations.count(), 3);
    EXPECT_EQ(app->navigation().section(), Section::relays);
    settle();
    EXPECT_EQ(noticeText(), "");
}

TEST_F(Links, ALinkToNothingSaysNotFoundUntilTheUserMovesOn)
{
    launch();
    signIn();
    const struct
    {
        QString link;
        QString notice;
    } cases[] = {
        {"quarrow://tenant/t9/edge", "Not found: no tenant has the id “t9”."},
        {"quarrow://relay/r9", "Not found: no relay has the id “r9”."},
        {"quarrow://gateway/gw-9", "Not found: no gateway has the id “gw-9”."},
    };
    for (const auto &c : cases) {
        // The links follow one another without closing the notice, so each round also proves that
        // the new message replaces the previous one.
        router.receive(c.link);
        settle();
        EXPECT_EQ(noticeText(), c.notice) << c.link.toStdString();
        ASSERT_EQ(app->page(), TenantApp::Page::shell);
    }
    router.receive("quarrow://tenant/t9");
    settle();
    // The detail itself says so too once the list has loaded without it.
    auto *detail = app->currentPage()->findChild<TenantDetailScreen *>();
    ASSERT_TRUE(detail);
    // Needs waiting rather than settle(): this message depends on the tenant list, a separate
    // request from the single lookup behind the notice.
    ASSERT_TRUE(waitUntil(
        [&] { return detail->emptyView()->message() == "This tenant is not in the registry"; }));

    app->navigation().go(Section::relays);
    EXPECT_EQ(noticeText(), "");
    EXPECT_FALSE(router.notice());
}

TEST_F(Links, ARefusedLinkSaysWhyAndOpensNothing)
{
    launch();
    router.receive("quarrow://tenant/t1"); // waits for sign-in
    // %2F is an encoded slash. Were it decoded, the text would equal a valid history link; the
    // refusal shows that it is not.
    router.receive("quarrow://tenant/t1%2Fhistory");
    EXPECT_EQ(noticeText(), "Quarrow cannot open this link. The link contains percent-encoded "
                            "characters.");
    EXPECT_EQ(notice->banner()->tone(), WendrelTone::danger);
    EXPECT_FALSE(router.pending()); // the newer text replaced the waiting link

    // Signing in would open a link still waiting, so an unset tenant here proves that the first
    // one, for t1, was really dropped.
    signIn();
    EXPECT_FALSE(app->navigation().tenantId());
    settle();
    EXPECT_TRUE(noticeText().startsWith("Quarrow cannot open this link."));

    auto *close = notice->findChild<WendrelButton *>("link-notice-close");
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(router.notice());
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(Links, ALinkReceivedBeforeTheRootViewExistsWaitsForIt)
{
    router.receive("quarrow://relay/r1");
    EXPECT_TRUE(router.pending());
    launch(); // attaches; nobody is signed in yet
    EXPECT_EQ(noticeText(), "Sign in to open quarrow://relay/r1.");
    signIn();
    EXPECT_EQ(app->navigation().section(), Section::relays);
    EXPECT_EQ(app->navigation().relayId(), QStringLiteral("r1"));
}

TEST_F(Links, CopyLinkCopiesTheLinkOfTheViewShown)
{
    launch();
    signIn();
    router.receive("quarrow://tenant/t1/history");
    auto *detail = app->currentPage()->findChild<TenantDetailScreen *>();
    ASSERT_TRUE(detail);
    ASSERT_TRUE(waitUntil([&] { return detail->tabView() != nullptr; }));
    // Clears text left by earlier copies, so the next check can pass only through this click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(detail->copyLink(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "quarrow://tenant/t1/history");
    EXPECT_EQ(detail->copyLink()->label(), "Copied");
    // The tab shown when it is pressed, and the Overview as the bare tenant link.
    app->navigation().setTab(TenantTab::overview);
    QTest::mouseClick(detail->copyLink(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "quarrow://tenant/t1");

    // Relay and gateway details; the keyboard reaches the button like any other.
    cv1::Relay relay;
    relay.set_id("acme-r1");
    relay.set_tenant("acme");
    // Built directly from messages rather than through navigation, so the expected links can come
    // only from the ids set above.
    RelayDetail relayDetail(relay, std::nullopt, app->navigation());
    cv1::Gateway gateway;
    gateway.set_id("gw-00ff");
    GatewayDetail gatewayDetail(gateway, app->navigation());
    const struct
    {
        QWidget *detail;
        const char *button;
        QString link;
    } cases[] = {{&relayDetail, "relay-copy-link", "quarrow://relay/acme-r1"},
                 {&gatewayDetail, "gateway-copy-link", "quarrow://gateway/gw-00ff"}};
    for (const auto &c : cases) {
        auto *button = c.detail->findChild<WendrelButton *>(c.button);
        ASSERT_TRUE(button) << c.button;
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        // Shown first because a hidden widget cannot take keyboard focus. The two cases expect
        // different links, so the second cannot pass on the text copied by the first.
        c.detail->show();
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.link);
    }
}
