#pragma once

#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace grpc {
class Status;
}

// The gRPC canonical status codes, by name; ApiError::code() keeps the number itself.
enum class ApiCode : int
{
    ok = 0,
    cancelled = 1,
    unknown = 2, // also every failure that is not a gRPC error
    invalidArgument = 3,
    deadlineExceeded = 4,
    notFound = 5,
    alreadyExists = 6,
    permissionDenied = 7,
    resourceExhausted = 8,
    failedPrecondition = 9,
    aborted = 10,
    outOfRange = 11,
    unimplemented = 12,
    internal = 13,
    unavailable = 14,
    dataLoss = 15,
    unauthenticated = 16,
};

// A session token that cannot travel in a request header: refused where it enters, and the
// failure of a call that was asked to send one anyway.
extern const QString kUnusableToken;

// The one failure type that reaches the user: a gRPC canonical code (2 for anything else)
// and a message shown unchanged. Thrown by every console operation.
class ApiError : public std::exception
{
public:
    ApiError(int code, QString message);
    ApiError(ApiCode code, QString message) : ApiError(int(code), std::move(message)) {}

    int code() const { return _code; }
    ApiCode apiCode() const { return ApiCode(_code); }
    const QString &message() const { return _message; }

    bool is(ApiCode code) const { return _code == int(code); }
    bool isCancelled() const { return is(ApiCode::cancelled); }
    bool isNotFound() const { return is(ApiCode::notFound); }
    bool isPermissionDenied() const { return is(ApiCode::permissionDenied); }
    bool isFailedPrecondition() const { return is(ApiCode::failedPrecondition); }
    bool isUnavailable() const { return is(ApiCode::unavailable); }
    // The server no longer accepts the session's token (or the sign-in's credentials).
    bool isExpired() const { return is(ApiCode::unauthenticated); }
    bool isSecondFactorRequired() const;
    const char *what() const noexcept override { return _what.c_str(); }

    static ApiError from(const grpc::Status &status);
    static ApiError from(std::exception_ptr failure);
    static ApiError fromStatus(int code, const std::string &statusMessage);

    bool operator==(const ApiError &other) const
    {
        return _code == other._code && _message == other._message;
    }

private:
    int _code;
    QString _message;
    std::string _what;
};
