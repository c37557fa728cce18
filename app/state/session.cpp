/*
 * Takes one session from sign-in or restore to its end, with coroutines that hold a QPointer to
 * learn after a wait whether the controller still exists. signIn and restore get a SignedIn from
 * _signInApi and hand it to _open, which builds the workspace; signOut and _expired both end in
 * _close, which takes it down and clears the saved session. Sign-in attempts are numbered by
 * _signInAttempt, so an overtaken one can tell that it must not open anything.
 */
#include "app/state/session.h"

#include "app/state/workspace.h"
#include "wendrel_async/src/coro.h"

#include <variant>

namespace {

const QString kSessionEnded = QStringLiteral("Your session ended. Sign in again.");
const QString kSignInCancelled = QStringLiteral("Sign-in cancelled.");

SignInError cancelled()
{
    return SignInError(SignInRefusal::cancelled, ApiError(ApiCode::cancelled, kSignInCancelled));
}

} // namespace

// _signInApi is built from the member _identitySignIn, not from the moved-from parameter, so it
// relies on that member being declared before it.
SessionController::SessionController(ApiFactory apiFactory,
                                     std::unique_ptr<IdentitySignIn> identitySignIn,
                                     std::unique_ptr<KeychainSessionStore> store, Endpoint endpoint,
                                     std::chrono::milliseconds logoutWait, QObject *parent)
    : QObject(parent), _apiFactory(std::move(apiFactory)),
      _identitySignIn(std::move(identitySignIn)), _store(std::move(store)),
      _endpoint(std::move(endpoint)),
      _signInApi(_identitySignIn,
                 [self = QPointer<SessionController>(this)]() -> std::unique_ptr<TenantApi> {
                     if (!self)
                         throw ApiError(ApiCode::cancelled, QStringLiteral("Cancelled"));
                     return self->_apiFactory(self->_endpoint, self->_expiredAction());
                 }),
      _logoutWait(logoutWait)
{
}

SessionController::~SessionController() = default;

Permissions SessionController::permissions() const
{
    return _user ? Permissions::of(*_user) : Permissions();
}

bool SessionController::noRole() const
{
    // False while signed out: true means that a session is open whose user may not read.
    if (!_workspace || !_user)
        return false;
    return !permissions().canRead();
}

std::function<void()> SessionController::_expiredAction()
{
    return [self = QPointer<SessionController>(this)] {
        if (self)
            self->_expired();
    };
}

QCoro::Task<> SessionController::signIn(QString username, QString password, QString code)
{
    QPointer<SessionController> self(this);
    const QString user = username.trimmed();
    const QString totp = code.trimmed();
    // A cancel or a newer signIn moves the counter on. Attempt 1 sees 2 after a cancel, and 1 != 2
    // makes it stale at its next check.
    const quint64 attempt = ++_signInAttempt;

    std::optional<SignedIn> signedIn;
    try {
        signedIn.emplace(co_await _signInApi.signIn(user, password, totp));
    } catch (...) {
        // A stale attempt reports a cancel whatever really went wrong. Without the controller the
        // counter cannot be read, so the original error passes through.
        if (self && attempt != _signInAttempt)
            throw cancelled();
        throw;
    }
    if (!self) {
        signedIn->client->close();
        co_return;
    }
    if (attempt != _signInAttempt) {
        co_await _discard(std::move(*signedIn));
        throw cancelled();
    }
    _username = user;
    _viaIdentity = signedIn->viaIdentity;
    const SavedSession saved{user, signedIn->token, signedIn->viaIdentity};
    // Saved before the workspace opens, which adds a wait: both the controller and the attempt
    // number have to be checked again after it.
    co_await _store->write(saved);
    if (!self) {
        signedIn->client->close();
        co_return;
    }
    if (attempt != _signInAttempt) {
        // The write has already happened, so the entry is removed as well; otherwise the next
        // restore would find a cancelled session.
        co_await _store->clear();
        co_await _discard(std::move(*signedIn));
        throw cancelled();
    }
    _notice.reset();
    _open(std::move(*signedIn));
}

void SessionController::cancelSignIn()
{
    // Interrupts nothing by itself: the signIn under way notices the new number when its current
    // wait ends.
    ++_signInAttempt;
}

QCoro::Task<> SessionController::_discard(SignedIn signedIn)
{
    // Copies: the controller may go while the logout waits.
    const std::shared_ptr<IdentitySignIn> identity = _identitySignIn;
    const std::chrono::milliseconds wait = _logoutWait;
    std::unique_ptr<TenantApi> client = std::move(signedIn.client);
    // A session obtained through identity is logged out there by its token, any other through its
    // own client, which therefore stays open until the wait is over.
    if (signedIn.viaIdentity)
        co_await coro::waitAtMost(identity->logout(signedIn.token), wait);
    else
        co_await coro::waitAtMost(client->logout(), wait);
    client->close();
}

QCoro::Task<> SessionController::restore()
{
    QPointer<SessionController> self(this);
    _restoring = true;
    _restoreError.reset();
    emit changed();

    // Whatever happens below, the restore ends by clearing the flag.
    struct Finish
    {
        QPointer<SessionController> self;
        ~Finish()
        {
            // Runs on each co_return and on an exception. After a successful resume listeners hear
            // changed twice: from _open with restoring() still true, then from here with it false.
            if (self) {
                self->_restoring = false;
                emit self->changed();
            }
        }
    } finish{self};

    const std::optional<SavedSession> saved = co_await _store->read();
    if (!self || !saved)
        co_return;

    _username = saved->username;
    std::optional<SignedIn> resumed;
    std::optional<ApiError> failure;
    try {
        resumed.emplace(co_await _signInApi.resume(saved->token, saved->identity));
    } catch (...) {
        // A handler may not contain co_await, so the error is carried out of it for the branch
        // below that waits for the store.
        failure = ApiError::from(std::current_exception());
    }
    if (!self) {
        if (resumed)
            resumed->client->close();
        co_return;
    }
    if (resumed) {
        _viaIdentity = resumed->viaIdentity;
        _open(std::move(*resumed));
    } else if (failure->isExpired()) {
        co_await _store->clear(); // the token is no longer valid
    } else {
        // The saved session is kept, so a later restore can try it again; discardSaved is the way
        // to drop it.
        _restoreError = failure->message();
    }
}

QCoro::Task<> SessionController::signOut()
{
    QPointer<SessionController> self(this);
    std::optional<QCoro::Task<>> request;
    if (_viaIdentity && _token)
        request = _identitySignIn->logout(*_token);
    else if (_workspace)
        request = _workspace->api().logout();
    // With no session open there is no request, yet _close below still clears the saved entry.
    if (request)
        co_await coro::waitAtMost(std::move(*request), _logoutWait);
    if (!self)
        co_return;
    _notice.reset();
    co_await _close();
}

QCoro::Task<> SessionController::discardSaved()
{
    QPointer<SessionController> self(this);
    _restoreError.reset();
    co_await _store->clear();
    if (self)
        emit changed();
}

void SessionController::_open(SignedIn signedIn)
{
    _workspace = std::make_unique<Workspace>(std::move(signedIn.client), _expiredAction());
    _user = std::move(signedIn.user);
    _token = std::move(signedIn.token);
    emit changed();
    // Checked again because a listener of changed may have closed the session. A user without read
    // permission gets a workspace that loads and watches nothing.
    if (_workspace && permissions().canRead()) {
        // The list is what every signed-in screen needs first (the shell counts it): it is
        // on its way while the window is built rather than after its first frame.
        _workspace->loadTenantsWhenReady();
        _workspace->start();
    }
}

QCoro::Task<> SessionController::_close()
{
    QPointer<SessionController> self(this);
    // Cleared before the first wait, so that a second expiry meanwhile finds nothing to close.
    std::unique_ptr<Workspace> workspace = std::move(_workspace);
    _user.reset();
    _token.reset();
    _viaIdentity = false;

    // The old workspace lives on in this frame. Listeners are told while workspace() is already
    // null, and only then is it disposed, even if the controller has gone meanwhile.
    co_await _store->clear();
    if (self)
        emit changed();
    if (workspace)
        co_await workspace->dispose();
}

void SessionController::_expired()
{
    if (!_workspace)
        return;
    // _close leaves the notice alone, so it stays readable until the next sign-in or sign-out
    // resets it.
    _notice = kSessionEnded;
    _close(); // not awaited: the expiry comes from inside a failing call
}
