/*
 * Keeps the sign-in state of two services in memory: who may sign in to each, which bearer tokens
 * are live and when each was last used. A successful login at either service stores a token with
 * its user name and the service it came from. Later calls turn the header value back into that
 * session, which can then be resolved to a console user and checked for read roles. One mutex
 * guards the maps, and the private helpers that issue tokens and build users expect it to be held.
 * The revoke listener runs after it is released.
 */
#include "devserver/accounts.h"

#include <google/protobuf/util/time_util.h>

#include <openssl/rand.h>

#include <algorithm>

namespace devserver {

namespace {

using grpc::Status;
using grpc::StatusCode;

// Both logins send this for a wrong password. The console also sends it for an unknown name, so
// its answer does not tell the two apart.
const char kWrongCredentials[] = "Wrong user name or password.";
// This and the next message travel with the same status code, so only the text tells a client
// whether to ask for a code or to report a wrong one.
const char kSecondFactorRequired[] = "Second factor required";
const char kSecondFactorWrong[] = "The second factor code is wrong.";

google::protobuf::Timestamp timestampOf(std::chrono::system_clock::time_point at)
{
    return google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// Two digits per byte, high half first: 0xa7 becomes "a7", and 24 bytes give 48 characters.
std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    // RAND_bytes returns 1 on success. Throwing otherwise keeps a token from being built out of
    // the zeros the vector starts with.
    if (RAND_bytes(raw.data(), int(raw.size())) != 1)
        throw std::runtime_error("no random bytes for a token");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

} // namespace

Accounts::Accounts(std::string password, std::string code, std::chrono::seconds idleTimeout)
    : _code(std::move(code)), _idleTimeout(idleTimeout)
{
    const auto console = [&](const char *name, const char *display, std::vector<cv1::Role> roles) {
        ConsoleAccount account;
        account.username = name;
        account.password = password;
        account.displayName = display;
        account.roles = std::move(roles);
        return account;
    };
    addConsoleAccount(console("owner", "Olive Owner", {cv1::ROLE_OWNER}));
    auto engineer = console("engineer", "Erik Engineer", {cv1::ROLE_TENANT_ENGINEER});
    // After the password matches, consoleLogin also wants the code from this account.
    engineer.totp = true;
    addConsoleAccount(engineer);
    addConsoleAccount(console("viewer", "Vera Viewer", {cv1::ROLE_TENANT_VIEWER}));
    // Neither role counts in canRead, so this account can sign in but has no read access.
    addConsoleAccount(console("norole", "Nils Norole", {cv1::ROLE_VIEWER, cv1::ROLE_CATALOGUE}));
    auto disabled = console("disabled", "Dora Disabled", {cv1::ROLE_OWNER});
    disabled.disabled = true;
    addConsoleAccount(disabled);
    // The console side of identity people.
    auto ada = console("ada", "Ada Lovelace", {cv1::ROLE_OWNER});
    ada.identityLinked = true;
    // Linked and with local login off, ada gets in through identityLogin only, while grace below
    // can use either service.
    ada.localLoginOff = true;
    addConsoleAccount(ada);
    auto grace = console("grace", "Grace Hopper", {cv1::ROLE_TENANT_OWNER, cv1::ROLE_COMMERCIAL});
    grace.identityLinked = true;
    addConsoleAccount(grace);

    const auto person = [&](const char *name, const char *display) {
        IdentityPerson p;
        p.username = name;
        p.password = password;
        p.displayName = display;
        return p;
    };
    auto adaPerson = person("ada", "Ada Lovelace");
    adaPerson.secondFactor = true;
    // Written without the mutex: no other thread can reach the object while it is being
    // constructed.
    _identity[adaPerson.username] = adaPerson;
    _identity["grace"] = person("grace", "Grace Hopper");
    auto newbie = person("newbie", "Nora Newbie");
    newbie.needsEnrolment = true;
    _identity[newbie.username] = newbie;
    auto rotate = person("rotate", "Rita Rotate");
    rotate.mustChangePassword = true;
    _identity[rotate.username] = rotate;
    _identity["outsider"] = person("outsider", "Otto Outsider"); // no console account
    auto gone = person("gone", "Gus Gone");
    // identityLogin refuses any state but active, even with the right password.
    gone.state = iv1::PERSON_STATE_OFFBOARDED;
    _identity[gone.username] = gone;
}

void Accounts::addConsoleAccount(ConsoleAccount account)
{
    std::lock_guard lock(_mutex);
    // The key is still intact here: std::move is only a cast, and the assignment that empties the
    // account runs after the lookup.
    _console[account.username] = std::move(account);
}

std::vector<ConsoleAccount> Accounts::consoleAccounts() const
{
    // Copying under the lock lets the caller walk the result while other threads change the map.
    // The order is by user name.
    std::lock_guard lock(_mutex);
    std::vector<ConsoleAccount> out;
    for (const auto &[name, account] : _console)
        out.push_back(account);
    return out;
}

std::vector<IdentityPerson> Accounts::identityPeople() const
{
    std::lock_guard lock(_mutex);
    std::vector<IdentityPerson> out;
    for (const auto &[name, person] : _identity)
        out.push_back(person);
    return out;
}

// The caller must hold _mutex; locking here would deadlock, as std::mutex is not recursive. Both
// services share the counter: a first sign-in through identity yields "id.1." plus 48 hex digits,
// and a console sign-in after it starts with "cs.2.".
std::string Accounts::issue(const std::string &username, bool viaIdentity)
{
    // The prefix tells the two issuers apart in logs; the rest is unguessable.
    std::string token = !_chosenToken.empty() ? _chosenToken
                                              : (viaIdentity ? "id." : "cs.") +
                                                    std::to_string(++_issued) + "." + randomHex(24);
    // A chosen token repeats across sign-ins, so the latest sign-in takes over the entry and its
    // session.
    _tokens[token] = Token{{username, viaIdentity}, std::chrono::steady_clock::now()};
    // One entry per name for both services: when grace signs in through identity, her console user
    // shows that time too.
    _lastLogin[username] = std::chrono::system_clock::now();
    return token;
}

// Needs _mutex held, because it reads _lastLogin. The creation time is the same fixed moment for
// every account.
cv1::User Accounts::userOf(const ConsoleAccount &account) const
{
    cv1::User user;
    user.set_username(account.username);
    for (const cv1::Role role : account.roles)
        user.add_roles(role);
    user.set_disabled(account.disabled);
    user.set_totp_enabled(account.totp);
    *user.mutable_created_at() =
        timestampOf(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    if (const auto it = _lastLogin.find(account.username); it != _lastLogin.end())
        *user.mutable_last_login_at() = timestampOf(it->second);
    user.set_source(account.identityLinked ? "identity" : "local");
    user.set_local_login_off(account.localLoginOff);
    user.set_identity_linked(account.identityLinked);
    user.set_display_name(account.displayName);
    return user;
}

Status Accounts::consoleLogin(const cv1::LoginRequest &request, cv1::LoginResponse *out)
{
    std::lock_guard lock(_mutex);
    const auto it = _console.find(request.username());
    // The password comes first, so the disabled, local-login and second-factor answers below reach
    // only callers who know it.
    if (it == _console.end() || it->second.password != request.password())
        return Status(StatusCode::UNAUTHENTICATED, kWrongCredentials);
    const ConsoleAccount &account = it->second;
    if (account.disabled)
        return Status(StatusCode::UNAUTHENTICATED, "This account is disabled.");
    if (account.localLoginOff)
        return Status(StatusCode::UNAUTHENTICATED,
                      "Local sign-in is off for this account; sign in with Ostrel.");
    if (account.totp && request.totp().empty())
        return Status(StatusCode::UNAUTHENTICATED, kSecondFactorRequired);
    if (account.totp && request.totp() != _code)
        return Status(StatusCode::UNAUTHENTICATED, kSecondFactorWrong);
    // issue must run before userOf, so that the returned user already carries this sign-in as its
    // last login.
    out->set_token(issue(account.username, false));
    out->set_idle_timeout_seconds(_idleTimeout.count());
    *out->mutable_user() = userOf(account);
    return Status::OK;
}

Status Accounts::identityLogin(const iv1::LoginRequest &request, iv1::LoginResponse *out)
{
    std::lock_guard lock(_mutex);
    const auto it = _identity.find(request.username());
    // Unlike in consoleLogin, an unknown name gets its own status code, so a client can tell it
    // from a wrong password.
    if (it == _identity.end())
        return Status(StatusCode::NOT_FOUND, "");
    const IdentityPerson &person = it->second;
    if (person.password != request.password())
        return Status(StatusCode::UNAUTHENTICATED, kWrongCredentials);
    if (person.state != iv1::PERSON_STATE_ACTIVE)
        return Status(StatusCode::PERMISSION_DENIED, "This account is no longer active.");
    if (person.secondFactor && request.totp().empty())
        return Status(StatusCode::UNAUTHENTICATED, kSecondFactorRequired);
    if (person.secondFactor && request.totp() != _code)
        return Status(StatusCode::UNAUTHENTICATED, kSecondFactorWrong);

    // One reading serves both fields below, so the absolute expiry is exactly 12 hours after the
    // reported sign-in time.
    const auto now = std::chrono::system_clock::now();
    out->set_token(issue(person.username, true));
    out->set_idle_timeout_seconds(_idleTimeout.count());
    *out->mutable_absolute_expires_at() = timestampOf(now + std::chrono::hours(12));
    out->set_must_change_password(person.mustChangePassword);
    out->set_needs_enrolment(person.needsEnrolment);
    iv1::Person *p = out->mutable_person();
    p->set_id("person-" + person.username);
    p->set_username(person.username);
    p->set_display_name(person.displayName);
    p->set_state(person.state);
    p->set_must_change_password(person.mustChangePassword);
    p->set_second_factor_enrolled(person.secondFactor);
    p->set_created_by("bootstrap");
    *p->mutable_last_sign_in_at() = timestampOf(now);
    p->set_version(1);
    // A console account of the same name is reported as a link: ada and grace get one, outsider
    // does not.
    if (_console.count(person.username)) {
        iv1::LinkedAccount *link = p->add_linked_accounts();
        link->set_store(iv1::LINKED_STORE_CONSOLE);
        link->set_external_id(person.username);
        link->set_added_by("bootstrap");
    }
    return Status::OK;
}

// "Bearer abc" gives "abc". A header without exactly this prefix, including its case and space,
// gives an empty string, which matches no stored token because issue never stores an empty one.
std::string Accounts::tokenOf(const std::string &authorization)
{
    static const std::string kPrefix = "Bearer ";
    if (authorization.compare(0, kPrefix.size(), kPrefix) != 0)
        return {};
    return authorization.substr(kPrefix.size());
}

Status Accounts::authenticate(const std::string &authorization, Session *out)
{
    const std::string token = tokenOf(authorization);
    std::lock_guard lock(_mutex);
    const auto it = _tokens.find(token);
    if (token.empty() || it == _tokens.end())
        return Status(StatusCode::UNAUTHENTICATED, "Sign in first.");
    // The steady clock keeps idle times right when the system time is changed.
    const auto now = std::chrono::steady_clock::now();
    // With the default of 1800 seconds, a token idle for exactly 1800 still passes. Expiry is
    // noticed only when the token is presented, so an abandoned one stays in the map until then or
    // until it is revoked. The revoke listener is not told of an expiry.
    if (now - it->second.lastUsed > _idleTimeout) {
        _tokens.erase(it);
        return Status(StatusCode::UNAUTHENTICATED, "The session has expired.");
    }
    // Each accepted call restarts the idle period.
    it->second.lastUsed = now;
    *out = it->second.session;
    return Status::OK;
}

// Looks the account up afresh, so disabling or replacing it also affects tokens already issued. A
// session from the identity service needs the account to be linked; a matching name is not enough.
Status Accounts::consoleUser(const Session &session, cv1::User *out) const
{
    std::lock_guard lock(_mutex);
    const auto it = _console.find(session.username);
    if (it == _console.end() || (session.viaIdentity && !it->second.identityLinked))
        return Status(StatusCode::PERMISSION_DENIED, "This account has no console access.");
    if (it->second.disabled)
        return Status(StatusCode::UNAUTHENTICATED, "This account is disabled.");
    *out = userOf(it->second);
    return Status::OK;
}

// One of the listed roles is enough. Protobuf keeps repeated enums as int, hence the lambda's
// parameter type.
bool Accounts::canRead(const cv1::User &user)
{
    return std::any_of(user.roles().begin(), user.roles().end(), [](int role) {
        return role == cv1::ROLE_OWNER || role == cv1::ROLE_TENANT_VIEWER ||
               role == cv1::ROLE_TENANT_ENGINEER || role == cv1::ROLE_TENANT_OWNER;
    });
}

void Accounts::setRevokeListener(RevokeListener listener)
{
    std::lock_guard lock(_mutex);
    _revokeListener = std::move(listener);
}

void Accounts::revoke(const std::string &authorization)
{
    const std::string token = tokenOf(authorization);
    RevokeListener listener;
    {
        std::lock_guard lock(_mutex);
        // A token that is unknown or already ended stops here, so a repeated logout is not
        // announced.
        if (!_tokens.erase(token))
            return;
        // Copied so that it can be called after the lock is released; a listener calling back into
        // this object would otherwise deadlock.
        listener = _revokeListener;
    }
    if (listener)
        listener({token});
}

void Accounts::revokeAll()
{
    std::vector<std::string> tokens;
    RevokeListener listener;
    {
        std::lock_guard lock(_mutex);
        // The names must be collected before the clear, as the listener gets them afterwards.
        for (const auto &[token, record] : _tokens)
            tokens.push_back(token);
        _tokens.clear();
        listener = _revokeListener;
    }
    if (listener && !tokens.empty())
        listener(tokens);
}

void Accounts::setIssuedToken(std::string token)
{
    std::lock_guard lock(_mutex);
    // Tokens handed out earlier stay valid, since only issue reads this value.
    _chosenToken = std::move(token);
}

void Accounts::touch(const std::string &token)
{
    std::lock_guard lock(_mutex);
    // A token already removed by revocation or expiry is not brought back.
    if (const auto it = _tokens.find(token); it != _tokens.end())
        it->second.lastUsed = std::chrono::steady_clock::now();
}

} // namespace devserver
