#include "app/api/errors.h"

#include "wendrel_update/src/rpc.h"

#include <grpcpp/support/status.h>

// The names must keep gRPC's numbers: code() is the wire's number.
static_assert(int(ApiCode::cancelled) == grpc::StatusCode::CANCELLED);
static_assert(int(ApiCode::deadlineExceeded) == grpc::StatusCode::DEADLINE_EXCEEDED);
static_assert(int(ApiCode::notFound) == grpc::StatusCode::NOT_FOUND);
static_assert(int(ApiCode::permissionDenied) == grpc::StatusCode::PERMISSION_DENIED);
static_assert(int(ApiCode::failedPrecondition) == grpc::StatusCode::FAILED_PRECONDITION);
static_assert(int(ApiCode::unavailable) == grpc::StatusCode::UNAVAILABLE);
static_assert(int(ApiCode::unauthenticated) == grpc::StatusCode::UNAUTHENTICATED);

ApiError::ApiError(int code, QString message)
    : _code(code), _message(std::move(message)), _what(_message.toStdString())
{
}

bool ApiError::isSecondFactorRequired() const
{
    return isExpired() && _message.toLower().contains(QStringLiteral("second factor"));
}

ApiError ApiError::from(const grpc::Status &status)
{
    return fromStatus(status.error_code(), status.error_message());
}

ApiError ApiError::fromStatus(int code, const std::string &statusMessage)
{
    QString message =
        statusMessage.empty() ? canonicalCodeName(code) : QString::fromStdString(statusMessage);
    if (code == grpc::StatusCode::UNAVAILABLE)
        message = QStringLiteral("Cannot reach the server (%1).").arg(message);
    return ApiError(code, message);
}

ApiError ApiError::from(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &e) {
        return e;
    } catch (const RpcError &e) {
        return fromStatus(e.code(), e.message());
    } catch (const std::exception &e) {
        return ApiError(grpc::StatusCode::UNKNOWN, QString::fromUtf8(e.what()));
    } catch (...) {
        return ApiError(grpc::StatusCode::UNKNOWN, QStringLiteral("Unknown error"));
    }
}
