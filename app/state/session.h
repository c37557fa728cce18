#pragma once

#include "app/api/sign_in.h"
#include "app/api/tenant_api.h"
#include "app/state/permissions.h"
#include "app/state/session_store.h"
#include "wendrel_identity/src/identity_sign_in.h"
#include "wendrel_rpc/src/endpoint.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Workspace;

// Makes a console client for an endpoint; the action is called when the server stops
// accepting the client's token.
using ApiFactory =
    std::function<std::unique_ptr<TenantApi>(const Endpoint &, std::function<void()> onExpired)>;

// Who is signed in: signs in, restores the saved session, opens and closes the workspace of a
// session and signs out. Owned by the root view; lives for the process. GUI thread only.
class SessionController final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLogoutWait{3000};

    SessionController(ApiFactory apiFactory, std::unique_ptr<IdentitySignIn> identitySignIn,
                      std::unique_ptr<KeychainSessionStore> store,
                      Endpoint endpoint = Endpoint::console(),
                      std::chrono::milliseconds logoutWait = kLogoutWait,
                      QObject *parent = nullptr);
    ~SessionController() override;

    // Fails with ApiError (a SignInError for a refusal); the login screen shows its message.
    QCoro::Task<> signIn(QString username, QString password, QString code);
    // Stops waiting for the sign-in under way: it fails with SignInRefusal::cancelled, and a
    // session it still obtains later is logged out and never opened or saved.
    void cancelSignIn();
    // Never fails: the verdict lands in the fields.
    QCoro::Task<> restore();
    QCoro::Task<> signOut();
    QCoro::Task<> discardSaved();

    Workspace *workspace() const { return _workspace.get(); }
    const std::optional<cv1::User> &user() const { return _user; }
    const QString &username() const { return _username; }
    bool restoring() const { return _restoring; }
    const std::optional<QString> &restoreError() const { return _restoreError; }
    bool viaIdentity() const { return _viaIdentity; }
    const std::optional<QString> &notice() const { return _notice; }
    const Endpoint &endpoint() const { return _endpoint; }

    Permissions permissions() const;
    bool noRole() const;

signals:
    void changed();

private:
    std::function<void()> _expiredAction();
    void _open(SignedIn signedIn);
    QCoro::Task<> _close();
    void _expired();
    QCoro::Task<> _discard(SignedIn signedIn);

    ApiFactory _apiFactory;
    std::shared_ptr<IdentitySignIn> _identitySignIn;
    std::unique_ptr<KeychainSessionStore> _store;
    Endpoint _endpoint;
    SignInApi _signInApi;
    std::chrono::milliseconds _logoutWait;

    std::unique_ptr<Workspace> _workspace;
    std::optional<cv1::User> _user;
    std::optional<QString> _token; // of the open session, for sign-out
    QString _username;
    bool _restoring = false;
    std::optional<QString> _restoreError;
    bool _viaIdentity = false;
    std::optional<QString> _notice;
    quint64 _signInAttempt = 0; // a cancel makes the attempt under way stale
};
