#include "wendrel_rpc/src/rpc.h"

#include <grpc/grpc.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

QString canonicalCodeName(int code)
{
    static constexpr std::array<const char *, 17> kNames = {"OK",
                                                            "CANCELLED",
                                                            "UNKNOWN",
                                                            "INVALID_ARGUMENT",
                                                            "DEADLINE_EXCEEDED",
                                                            "NOT_FOUND",
                                                            "ALREADY_EXISTS",
                                                            "PERMISSION_DENIED",
                                                            "RESOURCE_EXHAUSTED",
                                                            "FAILED_PRECONDITION",
                                                            "ABORTED",
                                                            "OUT_OF_RANGE",
                                                            "UNIMPLEMENTED",
                                                            "INTERNAL",
                                                            "UNAVAILABLE",
                                                            "DATA_LOSS",
                                                            "UNAUTHENTICATED"};
    if (code < 0 || code >= int(kNames.size()))
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(kNames[size_t(code)]);
}

namespace {

// The call that keeps gRPC's callback queue alive. Deliberately never released; held by a
// global so that it stays reachable (and leak checkers see it as such).
struct GrpcAnchor
{
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer response;
};
GrpcAnchor *gAnchor = nullptr;

} // namespace

void rpc::keepGrpcAlive()
{
    static const bool initialised = [] {
        grpc_init();
        // gRPC starts the threads of its callback queue with the first callback call on any
        // channel and stops them when the last such channel goes away; stopping races with
        // those threads. One channel that is never released keeps the queue for the process.
        gAnchor = new GrpcAnchor;
        gAnchor->channel = grpc::CreateChannel("unix:/nonexistent/quarrow-anchor",
                                               grpc::InsecureChannelCredentials());
        gAnchor->stub = std::make_unique<grpc::GenericStub>(gAnchor->channel);
        gAnchor->context.set_deadline(std::chrono::system_clock::now());
        grpc::Slice empty;
        gAnchor->request = grpc::ByteBuffer(&empty, 1);
        gAnchor->stub->UnaryCall(&gAnchor->context, "/quarrow.Anchor/Hold", grpc::StubOptions(),
                                 &gAnchor->request, &gAnchor->response, [](grpc::Status) {});
        return true;
    }();
    (void)initialised;
}

bool rpc::isBearerToken(std::string_view token)
{
    if (token.empty() || token.size() > kMaxBearerBytes)
        return false;
    std::size_t i = 0;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '+' || c == '/';
        if (!plain)
            break;
    }
    if (i == 0)
        return false; // "=" alone, or nothing usable before the padding
    for (; i < token.size(); ++i) {
        if (token[i] != '=')
            return false;
    }
    return true;
}

bool rpc::isHeaderValue(std::string_view value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e)
            return false;
    }
    return true;
}

void rpc::addBearer(grpc::ClientContext &context, const std::string &token)
{
    if (!isBearerToken(token))
        throw UnsendableHeader("authorization");
    context.AddMetadata("authorization", "Bearer " + token);
}

namespace {

// Work handed from gRPC's threads to the GUI thread, in arrival order. One posted event at a
// time drains it; a drain that runs out of its slice leaves the rest to the next pass of the
// event loop.
class GuiInbox
{
public:
    void post(std::unique_ptr<rpc::detail::GuiWork> work)
    {
        bool schedule = false;
        {
            std::lock_guard lock(_mutex);
            _work.push_back(std::move(work));
            schedule = _scheduleLocked();
        }
        if (schedule)
            _schedule();
    }

private:
    // Whether a drain must be posted now. A drain posted to an application object that has
    // gone since never runs: the next one counts as not posted.
    bool _scheduleLocked()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (_posted && _postedTo == app)
            return false;
        _posted = true;
        _postedTo = app;
        return true;
    }

    void _schedule()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [this] { _drain(); }, Qt::QueuedConnection);
    }

    void _drain()
    {
        // Only what was handed over before this pass began, as with Qt's own posted events:
        // work that arrives meanwhile runs in the next pass.
        size_t count = 0;
        {
            std::lock_guard lock(_mutex);
            _posted = false;
            count = _work.size();
        }
        const auto until = std::chrono::steady_clock::now() + rpc::kGuiSlice;
        for (; count > 0; --count) {
            std::unique_ptr<rpc::detail::GuiWork> work;
            bool schedule = false;
            {
                std::lock_guard lock(_mutex);
                if (_work.empty())
                    return;
                work = std::move(_work.front());
                _work.pop_front();
                // Posted before the work runs: work that spins an event loop of its own still
                // finds the rest delivered. Events posted now run in the next pass.
                schedule = !_work.empty() && _scheduleLocked();
            }
            if (schedule)
                _schedule();
            work->run();
            work.reset(); // here, on the GUI thread: it may hold the last reference to a channel
            if (std::chrono::steady_clock::now() >= until)
                return;
        }
    }

    std::mutex _mutex;
    std::deque<std::unique_ptr<rpc::detail::GuiWork>> _work;
    bool _posted = false;
    QCoreApplication *_postedTo = nullptr;
};

} // namespace

void rpc::detail::postWorkToGui(std::unique_ptr<GuiWork> work)
{
    // Never destroyed: work still queued at exit holds gRPC objects that must not be released
    // by static destructors.
    static GuiInbox *inbox = new GuiInbox;
    inbox->post(std::move(work));
}
