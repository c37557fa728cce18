#include "app/api/errors.h"

#include "wendrel_rpc/src/rpc.h"

#include <QLoggingCategory>
#include <grpcpp/support/status.h>

namespace {

Q_LOGGING_CATEGORY(lcApi, "quarrow.api")

// gRPC explains an unreachable server in its own words ("failed to connect to all addresses;
// last error: UNKNOWN: ipv4:…: Failed to connect to remote host: Connection refused"). The user
// reads a short cause; the full text goes to the log.
QString unreachableDetail(const QString &grpcText)
{
    struct Cause
    {
        const char *needle;
        const char *detail;
    };
    static const Cause causes[] = {
        {"certificate verify failed", "TLS certificate not trusted"},
        {"not in peer certificate", "TLS certificate not trusted"},
        {"handshake", "TLS handshake failed"},
        {"connection refused", "connection refused"},
        {"timed out", "timed out"},
        {"timeout", "timed out"},
        {"deadline exceeded", "timed out"},
        {"dns resolution failed", "server name not found"},
        {"name or service not known", "server name not found"},
        {"network is unreachable", "network unreachable"},
        {"no route to host", "network unreachable"},
        {"connection reset", "connection reset"},
        {"socket closed", "connection closed"},
        {"broken pipe", "connection closed"},
    };
    const QString lower = grpcText.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    for (const Cause &cause : causes) {
        if (lower.contains(QLatin1String(cause.needle)))
            return QString::fromLatin1(cause.detail);
    }
    // A server's own short reason ("maintenance") is kept; transport noise is not.
    if (lower.contains(QLatin1String("failed to connect")) || grpcText.size() > 60)
        return QStringLiteral("no connection");
    return grpcText;
}

} // namespace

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
    if (code == grpc::StatusCode::UNAVAILABLE) {
        qCInfo(lcApi, "Cannot reach the server: %s", qUtf8Printable(message));
        message = QStringLiteral("Cannot reach the server (%1).").arg(unreachableDetail(message));
    }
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
