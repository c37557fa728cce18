#include "app/api/errors.h"

#include "wendrel_rpc/src/rpc.h"

#include <QLoggingCategory>
#include <grpcpp/support/status.h>

const QString kUnusableToken =
    QStringLiteral("The server sent a session token that Quarrow cannot use.");

namespace {

Q_LOGGING_CATEGORY(lcApi, "quarrow.api")

// gRPC explains an unreachable server in its own words ("failed to connect to all addresses;
// last error: UNKNOWN: ipv4:…: Failed to connect to remote host: Connection refused"). The user
// reads a short cause and what to do about it; the full text goes to the log.
struct Unreachable
{
    QString detail;
    QString nextStep;
};

Unreachable unreachable(const QString &grpcText)
{
    static const char *const kNetwork = "Check the network connection, then try again.";
    static const char *const kCertificate =
        "Ask an administrator to check the server's certificate.";
    static const char *const kDown =
        "The server may be down or restarting: try again in a moment, and if it keeps "
        "happening, ask an administrator.";
    struct Cause
    {
        const char *needle;
        const char *detail;
        const char *nextStep;
    };
    // Time-outs first: a handshake that never finished timed out, it did not fail.
    static const Cause causes[] = {
        {"timed out", "timed out", kNetwork},
        {"timeout", "timed out", kNetwork},
        {"deadline exceeded", "timed out", kNetwork},
        {"certificate verify failed", "TLS certificate not trusted", kCertificate},
        {"not in peer certificate", "TLS certificate not trusted", kCertificate},
        {"handshake", "TLS handshake failed", kCertificate},
        {"connection refused", "connection refused", kDown},
        {"dns resolution failed", "server name not found", kNetwork},
        {"name or service not known", "server name not found", kNetwork},
        {"network is unreachable", "network unreachable", kNetwork},
        {"no route to host", "network unreachable", kNetwork},
        {"connection reset", "connection reset", kNetwork},
        {"socket closed", "connection closed", kNetwork},
        {"broken pipe", "connection closed", kNetwork},
    };
    const QString lower = grpcText.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    for (const Cause &cause : causes) {
        if (lower.contains(QLatin1String(cause.needle)))
            return {QString::fromLatin1(cause.detail), QString::fromLatin1(cause.nextStep)};
    }
    // A server's own short reason ("maintenance") is kept; transport noise is not.
    if (lower.contains(QLatin1String("failed to connect")) || grpcText.size() > 60)
        return {QStringLiteral("no connection"), QString::fromLatin1(kNetwork)};
    return {grpcText, QString::fromLatin1(kDown)};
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
        const Unreachable cause = unreachable(message);
        message =
            QStringLiteral("Cannot reach the server (%1). %2").arg(cause.detail, cause.nextStep);
    } else if (code == grpc::StatusCode::DEADLINE_EXCEEDED) {
        // gRPC's own "Deadline Exceeded" (or a server's) says nothing a user can act on.
        qCInfo(lcApi, "No answer in time: %s", qUtf8Printable(message));
        message = QStringLiteral(
            "The server did not answer in time. Check the network connection, then try again.");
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
    } catch (const rpc::UnsendableHeader &) {
        // Only the bearer header carries outside text; its value is never repeated.
        return ApiError(ApiCode::unauthenticated, kUnusableToken);
    } catch (const std::exception &e) {
        return ApiError(grpc::StatusCode::UNKNOWN, QString::fromUtf8(e.what()));
    } catch (...) {
        return ApiError(grpc::StatusCode::UNKNOWN, QStringLiteral("Unknown error"));
    }
}
