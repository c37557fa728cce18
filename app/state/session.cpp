#include "app/state/session.h"

#include "app/state/workspace.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <variant>

namespace {

const QString kSessionEnded = QStringLiteral("Your session ended. Sign in again.");
const QString kNoOstrelRole =
    QStringLiteral("Your Ostrel account has no Quarrow role yet. Ask an identity admin in Ostrel.");
const QString kFinishInOstrel = QStringLiteral(
    "Finish your first sign-in in Ostrel (new password and second factor), then sign in here.");

// Opens once, from whichever comes first: the awaited work or the time limit.
class Latch final : public QObject
{
    Q_OBJECT
public:
    void open()
    {
        if (!_open) {
            _open = true;
            emit opened();
        }
    }
    bool isOpen() const { return _open; }
signals:
    void opened();

private:
    bool _open = false;
};

QCoro::Task<> finishInto(QCoro::Task<> work, QPointer<Latch> latch)
{
    try {
        co_await work;
    } catch (...) {
        // Failures of the awaited work are not the waiter's business.
    }
    if (latch)
        latch->open();
}

// Waits for `work` at most `limit`; its failure and its lateness are ignored.
QCoro::Task<> waitAtMost(QCoro::Task<> work, std::chrono::milliseconds limit)
{
    auto latch = std::make_unique<Latch>();
    QTimer::singleShot(limit, latch.get(), &Latch::open);
    finishInto(std::move(work), latch.get());
    if (!latch->isOpen())
        co_await qCoro(latch.get(), &Latch::opened);
}

// Who the token belongs to, as the console says; a failure comes back as the value.
QCoro::Task<std::variant<cv1::User, ApiError>> askWhoAmI(TenantApi &client)
{
    try {
        co_return co_await client.whoAmI();
    } catch (...) {
        co_return ApiError::from(std::current_exception());
    }
}

} // namespace

SessionController::SessionController(ApiFactory apiFactory,
                                     std::unique_ptr<IdentitySignIn> identitySignIn,
                                     std::unique_ptr<KeychainSessionStore> store,
                                     Endpoint endpoint, std::chrono::milliseconds logoutWait,
                                     QObject *parent)
    : QObject(parent), _apiFactory(std::move(apiFactory)),
      _identitySignIn(std::move(identitySignIn)), _store(std::move(store)),
      _endpoint(std::move(endpoint)), _logoutWait(logoutWait)
{
}

SessionController::~SessionController() = default;

Permissions SessionController::permissions() const
{
    return _user ? Permissions::of(*_user) : Permissions();
}

bool SessionController::noRole() const
{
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

    const IdentityResult result = co_await _identitySignIn->login(user, password, totp);
    if (!self)
        co_return;

    if (const auto *ok = std::get_if<IdentityOk>(&result)) {
        std::unique_ptr<TenantApi> client = _apiFactory(_endpoint, _expiredAction());
        client->setToken(ok->token);
        auto who = co_await askWhoAmI(*client);
        if (!self)
            co_return;
        if (auto *signedIn = std::get_if<cv1::User>(&who)) {
            _username = user;
            _viaIdentity = true;
            const SavedSession saved{user, ok->token, true};
            co_await _store->write(saved);
            if (!self)
                co_return;
            _notice.reset();
            _open(std::move(client), std::move(*signedIn), ok->token);
            co_return;
        }
        client->close();
        co_await _identitySignIn->logout(ok->token);
        const ApiError failure = std::get<ApiError>(who);
        if (failure.isPermissionDenied())
            throw ApiError(ApiCode::permissionDenied, kNoOstrelRole);
        throw failure;
    }

    const auto *refused = std::get_if<IdentityRefused>(&result);
    if (std::holds_alternative<IdentityUnavailable>(result) || (refused && refused->fallback)) {
        std::unique_ptr<TenantApi> client = _apiFactory(_endpoint, _expiredAction());
        std::optional<ApiError> failure;
        cv1::LoginResponse response;
        try {
            response = co_await client->login(user, password, totp);
        } catch (...) {
            failure = ApiError::from(std::current_exception());
        }
        if (!self)
            co_return;
        if (failure) {
            client->close();
            throw *failure;
        }
        const QString token = QString::fromStdString(response.token());
        client->setToken(token);
        _username = user;
        _viaIdentity = false;
        const SavedSession saved{user, token, false};
        co_await _store->write(saved);
        if (!self)
            co_return;
        _notice.reset();
        _open(std::move(client), std::move(*response.mutable_user()), token);
        co_return;
    }

    if (std::holds_alternative<IdentityRestricted>(result))
        throw ApiError(ApiCode::failedPrecondition, kFinishInOstrel);
    throw ApiError(ApiCode::unauthenticated, refused->secondFactor
                                                 ? QStringLiteral("second factor required")
                                                 : refused->message);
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
    std::unique_ptr<TenantApi> client = _apiFactory(_endpoint, _expiredAction());
    client->setToken(saved->token);
    auto who = co_await askWhoAmI(*client);
    if (!self)
        co_return;
    if (auto *signedIn = std::get_if<cv1::User>(&who)) {
        _viaIdentity = saved->identity;
        _open(std::move(client), std::move(*signedIn), saved->token);
        co_return;
    }
    client->close();
    const ApiError failure = std::get<ApiError>(who);
    if (failure.isExpired())
        co_await _store->clear(); // the token is no longer valid
    else
        _restoreError = failure.message();
}

QCoro::Task<> SessionController::signOut()
{
    QPointer<SessionController> self(this);
    std::optional<QCoro::Task<>> request;
    if (_viaIdentity && _token)
        request = _identitySignIn->logout(*_token);
    else if (_workspace)
        request = _workspace->api().logout();
    if (request)
        co_await waitAtMost(std::move(*request), _logoutWait);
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

void SessionController::_open(std::unique_ptr<TenantApi> client, cv1::User user, QString token)
{
    _workspace = std::make_unique<Workspace>(std::move(client), _expiredAction());
    _user = std::move(user);
    _token = std::move(token);
    emit changed();
    if (_workspace && permissions().canRead())
        _workspace->start();
}

QCoro::Task<> SessionController::_close()
{
    QPointer<SessionController> self(this);
    // Cleared before the first wait, so that a second expiry meanwhile finds nothing to close.
    std::unique_ptr<Workspace> workspace = std::move(_workspace);
    _user.reset();
    _token.reset();
    _viaIdentity = false;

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
    _notice = kSessionEnded;
    _close(); // not awaited: the expiry comes from inside a failing call
}

#include "session.moc"
