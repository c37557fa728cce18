#pragma once

#include "wendrel/console/v1/console.pb.h"
#include "wendrel/identity/v1/identity.pb.h"

#include <grpcpp/support/status.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

namespace cv1 = wendrel::console::v1;
namespace iv1 = wendrel::identity::v1;

// A console account (the console's own sign-in, or the console side of an identity person).
struct ConsoleAccount
{
    std::string username;
    std::string password;
    std::string displayName;
    std::vector<cv1::Role> roles;
    bool totp = false; // asks for the six-digit code
    bool disabled = false;
    bool localLoginOff = false; // only through the identity service
    bool identityLinked = false;
};

// A person of the identity service.
struct IdentityPerson
{
    std::string username;
    std::string password;
    std::string displayName;
    iv1::PersonState state = iv1::PERSON_STATE_ACTIVE;
    bool secondFactor = false;
    bool needsEnrolment = false;
    bool mustChangePassword = false;
};

struct Session
{
    std::string username;
    bool viaIdentity = false;
};

// The development accounts, the second-factor code and the bearer tokens of both services.
// Safe for concurrent use.
class Accounts
{
public:
    static constexpr char kDefaultPassword[] = "quarrow-dev";
    static constexpr char kDefaultCode[] = "123456";

    // The built-in accounts (see the README) with one password and one code for all.
    explicit Accounts(std::string password = kDefaultPassword, std::string code = kDefaultCode,
                      std::chrono::seconds idleTimeout = std::chrono::seconds(1800));

    void addConsoleAccount(ConsoleAccount account); // replaces one of the same name
    std::vector<ConsoleAccount> consoleAccounts() const;
    std::vector<IdentityPerson> identityPeople() const;
    const std::string &code() const { return _code; }
    std::chrono::seconds idleTimeout() const { return _idleTimeout; }

    grpc::Status consoleLogin(const cv1::LoginRequest &request, cv1::LoginResponse *out);
    grpc::Status identityLogin(const iv1::LoginRequest &request, iv1::LoginResponse *out);

    // The session of a bearer token ("Bearer …" header value) or UNAUTHENTICATED.
    grpc::Status authenticate(const std::string &authorization, Session *out);
    // The console user behind a session, or PERMISSION_DENIED for identity people without
    // a console account.
    grpc::Status consoleUser(const Session &session, cv1::User *out) const;
    static bool canRead(const cv1::User &user);

    // Ends one token (logout) or all of them; the callback hears which tokens ended.
    void revoke(const std::string &authorization);
    void revokeAll();
    using RevokeListener = std::function<void(const std::vector<std::string> &tokens)>;
    void setRevokeListener(RevokeListener listener);
    static std::string tokenOf(const std::string &authorization);
    // Keeps a token from idling out while a stream uses it.
    void touch(const std::string &token);
    // Every sign-in from now on (console or identity) answers with exactly this token text,
    // whatever bytes it holds, so that clients can be tried with tokens they must refuse.
    // Empty: fresh random tokens again.
    void setIssuedToken(std::string token);

private:
    std::string issue(const std::string &username, bool viaIdentity);
    cv1::User userOf(const ConsoleAccount &account) const;

    struct Token
    {
        Session session;
        std::chrono::steady_clock::time_point lastUsed;
    };

    mutable std::mutex _mutex;
    std::string _code;
    std::chrono::seconds _idleTimeout;
    std::map<std::string, ConsoleAccount> _console;
    std::map<std::string, IdentityPerson> _identity;
    std::map<std::string, Token> _tokens;
    std::map<std::string, std::chrono::system_clock::time_point> _lastLogin;
    RevokeListener _revokeListener;
    uint64_t _issued = 0;
    std::string _chosenToken;
};

} // namespace devserver
