#pragma once

#include <QString>

#include <exception>
#include <string>

namespace grpc {
class Status;
}

// The one failure type that reaches the user: a gRPC canonical code (2 for anything else)
// and a message shown unchanged. Thrown by every console operation.
class ApiError : public std::exception
{
public:
    ApiError(int code, QString message);

    int code() const { return _code; }
    const QString &message() const { return _message; }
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
