// The performance suite: the app's own code (session, workspace, stores, screens, real widgets
// on the offscreen platform, real TLS) against a quarrow-devserver process at scale, beside a
// bare gRPC client that does the least the same job needs. Prints one table.
//
//   perf_suite --devserver PATH [--app Quarrow.app/Contents/MacOS/Quarrow] [--tenants 10000]
//   [--gateways 100000] [--repeat 5]
//              [--storm-seconds 30] [--storm-rate 10000] [--memory-storm-seconds 60]
//              [--storm-stops 11]
//   perf_suite --smoke --devserver PATH      a tiny run that checks every scenario works
//   --json FILE                               also writes every row and the run's options
//
// The cold start runs in a child process of this program (--child), which composes the window
// as the app does but against the devserver's ports and with the saved session in memory. An
// event-loop probe (a 5 ms timer that records how late it fires) runs during the storm.
// Exits 0 when every scenario ran (met or missed targets are in the table), 1 when a scenario
// could not run or the data diverged from the server.

#include "app/api/grpc_api.h"
#include "app/api/tenant_details.h"
#include "app/app_main.h"
#include "app/state/edge_store.h"
#include "app/state/gateway_pager.h"
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/session_store.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/app.h"
#include "app/ui/app_commands.h"
#include "app/ui/gateways_screen.h"
#include "app/ui/jump_palette.h"
#include "app/ui/shell.h"
#include "app/ui/tenants/tenant_rows.h"
#include "app/ui/tenants/tenants_screen.h"
#include "bench/support/resident_memory.h"
#include "tests/state/fake_tenant_api.h"
#include "tests/support/in_memory_secure_store.h"
#include "wendrel_rpc/src/rpc.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/sidebar.h"
#include "wendrel_ui/src/text_field.h"

#include "quarrow/build_config.h"
#include "wendrel/console/v1/console.grpc.pb.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <google/protobuf/util/message_differencer.h>

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The default for `end` is evaluated at each call, so one argument measures up to now. With two
// recorded moments the result is negative when `end` lies before `start`; the storm scenarios
// clamp that to 0.
double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Nanoseconds of the monotonic clock, which parent and child processes share.
qint64 monotonicNs()
{
    // The absolute reading is what makes a child's printed stamp comparable: the parent subtracts
    // its own `spawned` from it, and 5,300,000,000 − 5,000,000,000 divided by 1e6 is 300 ms.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Reads a file whole from the development directory compiled into the program. It supplies the CA
// certificate that the bare clients and the app's session check the devserver against.
QByteArray devFile(const char *name)
{
    QFile f(QString::fromUtf8(buildconfig::kDevDir) + QLatin1Char('/') + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Runs the event loop until `done` or the time is up, looking every millisecond; the loop
// sleeps in between, so that waiting costs the measured processes no CPU.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 60s)
{
    // A condition that holds already returns without entering the event loop, so queued events
    // stay queued in that case.
    if (done())
        return true;
    const auto end = Clock::now() + limit;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    bool met = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // The condition is looked at before the deadline, so one that comes true on the last tick
        // still counts as met. Both are tested only when the timer fires, so a blocked event loop
        // can stretch the wait beyond `limit`.
        if (done()) {
            met = true;
            loop.quit();
        } else if (Clock::now() > end) {
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    return met;
}

// Waits on a condition that never holds, so the full span passes while the event loop keeps
// turning. Timers, sockets and paints go on working, which a plain thread sleep would stop.
void spinFor(std::chrono::milliseconds span)
{
    spinUntil([] { return false; }, span);
}

// Records the moment of the first paint that `match` accepts once armed: "drawn" is when the
// widget that shows the awaited state paints.
class PaintWatch final : public QObject
{
public:
    // A filter on the application object sees the events of the widgets before they do, so no
    // screen has to know that it is watched. The QApplication must exist before this object does.
    PaintWatch() { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    void arm(std::function<bool(QWidget *)> match)
    {
        // Forgetting the earlier moment together with the earlier condition leaves `at()` empty
        // until a new paint matches. Callers arm first and act afterwards; the other way round a
        // quick paint would be missed.
        _match = std::move(match);
        _at.reset();
    }
    const std::optional<Clock::time_point> &at() const { return _at; }
    // False when the time runs out. The condition stays armed then, so a later paint can still set
    // the moment until the next arm().
    bool waitDrawn(std::chrono::milliseconds limit = 60s)
    {
        return spinUntil([this] { return _at.has_value(); }, limit);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // This runs for each event of the application, so the cheap tests stand first and the
        // match function, which may search widget trees, is reached only for paints. `!_at` keeps
        // the first match and ignores the ones after it.
        if (event->type() == QEvent::Paint && _match && !_at && object->isWidgetType() &&
            _match(static_cast<QWidget *>(object))) {
            // The filter is called before the widget handles the event, so the moment is when the
            // painting begins, not when it ends. Dropping the condition afterwards spares later
            // paints the test and releases what it captured.
            _at = Clock::now();
            _match = nullptr;
        }
        // The event must go on to its widget; returning true would swallow the paint.
        return false;
    }

private:
    std::function<bool(QWidget *)> _match;
    std::optional<Clock::time_point> _at;
};

// Child widgets receive paint events of their own, so a paint counts for `ancestor` when it or a
// descendant paints, a table's viewport for example. A null ancestor matches nothing, which lets
// matchers pass on a screen that does not exist yet.
bool within(QWidget *painted, QWidget *ancestor)
{
    return ancestor && (painted == ancestor || ancestor->isAncestorOf(painted));
}

// How late a 5 ms timer fires: the longest the event loop was kept from turning.
class StallProbe final : public QObject
{
public:
    // The precise type matters: a coarse timer may be shifted by the system to coincide with
    // others, and that shift would read as a stall of the event loop.
    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            // Compares each tick with the one before it. Ticks 5 ms apart give 0; a gap of 62 ms
            // gives 57, which becomes the worst value if it is the largest so far and counts once
            // as a stall over 50.
            const double late = msSince(_last, now) - 5.0;
            _worst = std::max(_worst, late);
            if (late > 50.0)
                ++_over50;
            // Counts on from the tick that really came, not from the planned one, so that one late
            // tick does not make the following ones look late too.
            _last = now;
        });
    }
    // Clears the figures of an earlier run and sets `_last` right before the timer starts;
    // otherwise the idle time since the last run would be recorded as one huge stall.
    void start()
    {
        _worst = 0;
        _over50 = 0;
        _last = Clock::now();
        _timer.start();
    }
    // Leaves the figures in place, so storm() can read them once the probe has ended.
    void stop() { _timer.stop(); }
    double worst() const { return _worst; }
    int over50() const { return _over50; }

private:
    QTimer _timer;
    Clock::time_point _last;
    double _worst = 0;
    int _over50 = 0;
};

// A plain HTTP GET on the devserver's control endpoint; blocks briefly.
bool control(int port, const QString &pathAndQuery)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    // The waits in this function do not run the event loop: until it returns, no timer of this
    // thread fires and nothing is painted. Each wait gives up after 5 s.
    if (!socket.waitForConnected(5000))
        return false;
    // `Connection: close` makes the server end the connection after its answer. That end is how
    // the loop below learns that the answer is complete; on a connection kept open it would sit
    // out its 5 s after the last byte.
    socket.write("GET " + pathAndQuery.toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Collects what is still buffered when the last wait reports the close instead of new data.
    answer += socket.readAll();
    // The status line alone decides. A refusal prints the first 200 bytes of the answer, so that a
    // wrong path or parameter can be recognised in the run's output.
    if (!answer.startsWith("HTTP/1.1 200") && !answer.startsWith("HTTP/1.0 200")) {
        std::fprintf(stderr, "control %s: %s\n", qPrintable(pathAndQuery),
                     answer.left(200).constData());
        return false;
    }
    return true;
}

// The bare client: generated stubs on a channel of its own, nothing else.
class BareClient
{
public:
    // Creating the channel does not connect yet; the first call or connect() does. A timing that
    // starts before this constructor and ends after listTenants() therefore holds the TCP and TLS
    // set-up as well as the call and the decoding.
    explicit BareClient(int port)
    {
        grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = devFile("ca.crt").toStdString();
        grpc::ChannelArguments args;
        args.SetSslTargetNameOverride("console.quarrow.test");
        // gRPC refuses received messages above 4 MB by default, and a list of many thousand
        // tenants arrives as one message. This raises the limit to 268,435,456 bytes, which still
        // fits an int.
        args.SetMaxReceiveMessageSize(256 * 1024 * 1024);
        // A fresh connection per client, not one shared with an earlier channel.
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        _channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                             grpc::SslCredentials(tls), args);
        _auth = cv1::AuthService::NewStub(_channel);
        _tenants = cv1::TenantService::NewStub(_channel);
    }
    // Brings the connection up ahead of the first call, so that measureRoundTrip() does not count
    // the handshake in its samples.
    bool connect() { return _channel->WaitForConnected(std::chrono::system_clock::now() + 10s); }
    // Keeps the token for this client's later calls and returns it too, so that the caller can
    // hand it to another client or to a child process. Without a successful login the old token
    // stays and the result is empty.
    std::optional<std::string> login(const std::string &user)
    {
        cv1::LoginRequest request;
        request.set_username(user);
        request.set_password("quarrow-dev");
        cv1::LoginResponse response;
        grpc::ClientContext context;
        if (!_auth->Login(&context, request, &response).ok())
            return std::nullopt;
        _token = response.token();
        return _token;
    }
    // Lets a client start with a token from an earlier login, so that a cold list can be measured
    // without the login call, just as the app skips it when it restores a saved session.
    void setToken(std::string token) { _token = std::move(token); }
    std::optional<cv1::ListTenantsResponse> listTenants()
    {
        // A ClientContext serves one call only, so each method makes a new one and attaches the
        // token to it again.
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + _token);
        cv1::ListTenantsResponse response;
        if (!_tenants->ListTenants(&context, cv1::ListTenantsRequest(), &response).ok())
            return std::nullopt;
        return response;
    }
    // The answer is received and decoded but not handed out: the round-trip measurement needs only
    // the success and the time it took.
    bool getTenant(const std::string &id)
    {
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + _token);
        cv1::GetTenantRequest request;
        request.set_id(id);
        cv1::Tenant response;
        return _tenants->GetTenant(&context, request, &response).ok();
    }

private:
    std::shared_ptr<grpc::Channel> _channel;
    std::unique_ptr<cv1::AuthService::Stub> _auth;
    std::unique_ptr<cv1::TenantService::Stub> _tenants;
    std::string _token;
};

// The storm's job done without the app: one watch, events collected for the app's batch window
// and coalesced per object, and every changed tenant re-read by id with at most as many calls
// under way as the app allows. A changed gateway or relay is read first to find its tenant, as
// the app does when no list on screen holds it. Calls complete on gRPC's threads.
class BareStorm
{
public:
    // Prepares the channel and three stubs. No thread runs and no call is made before start().
    BareStorm(int port, std::string token) : _token(std::move(token))
    {
        grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = devFile("ca.crt").toStdString();
        grpc::ChannelArguments args;
        args.SetSslTargetNameOverride("console.quarrow.test");
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        _channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                             grpc::SslCredentials(tls), args);
        _watch = cv1::WatchService::NewStub(_channel);
        _tenants = cv1::TenantService::NewStub(_channel);
        _edge = cv1::EdgeService::NewStub(_channel);
    }
    // Completions on gRPC's threads use this object, and destroying a std::thread that can still
    // be joined ends the program. Hence stop() has to finish before the members go.
    ~BareStorm() { stop(); }

    // Opens the watch; true once the server has said the stream is ready.
    bool start(std::chrono::milliseconds batch, int maxUnderWay)
    {
        // Both values are written before the threads exist and stay unchanged while they run.
        _batch = batch;
        _maxUnderWay = maxUnderWay;
        // The metadata has to be on the context before the call is opened. The context is a member
        // because it must live as long as the stream and because stop() cancels the stream through
        // it.
        _watchContext.AddMetadata("authorization", "Bearer " + _token);
        _reader = _watch->Watch(&_watchContext, cv1::WatchRequest());
        // One thread sits in Read() while the other waits for due batches and free call slots.
        // With a single thread, a full set of calls would hold up the reading of the stream.
        _watcher = std::thread([this] { readEvents(); });
        _flusher = std::thread([this] { flushBatches(); });
        std::unique_lock lock(_mutex);
        // `_ended` ends the wait too: a watch the server refuses gives false as soon as the stream
        // ends rather than after 10 s.
        return _wake.wait_for(lock, 10s, [this] { return _ready || _ended; }) && _ready;
    }

    // Ends the watch and waits for every call under way.
    void stop()
    {
        // No reader means that start() never ran or that an earlier stop() has reset it at its
        // end. The destructor can therefore call this again after an explicit stop().
        if (!_reader)
            return;
        {
            std::lock_guard lock(_mutex);
            // Has to be set before the cancel. readEvents() looks at it when the stream ends and
            // would otherwise record this end as one the server brought about.
            _stopping = true;
        }
        // Cancelling makes the blocked Read() return false, so the join below can finish. Without
        // it the watcher would sit in Read() until the server sent something or closed.
        _watchContext.TryCancel();
        _watcher.join();
        {
            std::lock_guard lock(_mutex);
            _ended = true;
        }
        _wake.notify_all();
        _flusher.join();
        std::unique_lock lock(_mutex);
        // The flusher starts no more calls now, but those already begun still complete on gRPC's
        // threads and write to this object. Waiting for 0 keeps it alive until the last done().
        _wake.wait(lock, [this] { return _underWay == 0; });
        _reader.reset();
    }

    // Tenants re-read so far, and when the last call of any kind completed.
    long refreshes() const
    {
        // done() changes these figures on gRPC's threads, so even a single counter is read under
        // the lock.
        std::lock_guard lock(_mutex);
        return _refreshes;
    }
    Clock::time_point lastDone() const
    {
        std::lock_guard lock(_mutex);
        return _lastDone;
    }
    long failures() const
    {
        std::lock_guard lock(_mutex);
        return _failures;
    }
    // Why the watch ended before stop(), if it did (the server ends a reader that falls far
    // behind): the figures then miss the rest of the storm.
    std::optional<std::string> endedEarly() const
    {
        std::lock_guard lock(_mutex);
        return _endedEarly;
    }

private:
    // A tenant is re-read directly, while a relay or gateway costs a read of its own first to
    // learn its tenant. Events about other kinds of object are dropped in readEvents().
    enum class Type
    {
        tenant,
        relay,
        gateway
    };
    using Key = std::pair<Type, std::string>;

    // Runs on the watcher thread until the stream ends. It turns events into distinct keys and
    // sets when their batch is due, but makes no unary call itself, so the stream is read as fast
    // as it comes.
    void readEvents()
    {
        cv1::ChangeEvent event;
        while (_reader->Read(&event)) {
            if (event.kind() == cv1::CHANGE_EVENT_KIND_READY) {
                std::lock_guard lock(_mutex);
                // Releases start(), which holds the caller back until this event, so that the
                // storm begins only when its changes will be delivered. It is no change and opens
                // no batch.
                _ready = true;
                _wake.notify_all();
                continue;
            }
            // A heartbeat leaves nothing to re-read, so it must not open a batch window either.
            if (event.kind() == cv1::CHANGE_EVENT_KIND_HEARTBEAT)
                continue;
            Type type;
            if (event.object_type() == "tenant")
                type = Type::tenant;
            else if (event.object_type() == "relay")
                type = Type::relay;
            else if (event.object_type() == "gateway")
                type = Type::gateway;
            else
                continue;
            std::lock_guard lock(_mutex);
            Key key{type, event.object_id()};
            // The set refuses repeats while the vector keeps the order of first arrival. Three
            // events for tenant A and one for tenant B within a window leave A, B and cost two
            // reads.
            if (_pendingKeys.insert(key).second)
                _pending.push_back(std::move(key));
            // Only the first event of a batch sets the due time and wakes the flusher. Later ones
            // do not push it back: with a 200 ms window, events at 0, 50 and 190 ms all go out at
            // 200. Otherwise a steady storm would postpone the batch for ever.
            if (!_batchDue) {
                _batchDue = Clock::now() + _batch;
                _wake.notify_all();
            }
        }
        // Gives the final status of the stream. It may be called only after Read() has returned
        // false and all messages are consumed.
        const grpc::Status status = _reader->Finish();
        std::lock_guard lock(_mutex);
        // An end that stop() did not ask for is kept with its reason, so that bareStorm() can
        // reject the figures. An empty message is replaced by a text that can be printed.
        if (!_stopping)
            _endedEarly =
                status.error_message().empty() ? "the stream ended" : status.error_message();
        // Lets the flusher leave its waits, and start() too if the stream ended before it was
        // ready.
        _ended = true;
        _wake.notify_all();
    }

    // Runs on the flusher thread and holds the lock except inside the waits, which release it
    // themselves, and while it starts a call. The watcher and the completions get their turn in
    // those gaps.
    void flushBatches()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _ended || _batchDue; });
            if (_ended)
                return;
            const Clock::time_point due = *_batchDue;
            // Sleeps out the rest of the window and wakes early only for the end. What is pending
            // at that point is dropped, since the figures have been read by then or the run is
            // rejected.
            _wake.wait_until(lock, due, [this] { return _ended; });
            if (_ended)
                return;
            // The batch is taken out and its due time cleared before any call starts, so events
            // that arrive during the calls open a new window. The keys are cleared as well: an
            // object that changes again has to be read again. A moved-from vector has no
            // guaranteed content, hence the clear().
            std::vector<Key> batch = std::move(_pending);
            _pending.clear();
            _pendingKeys.clear();
            _batchDue.reset();
            for (Key &key : batch) {
                // At the limit the loop waits for a completion to free a slot: with four calls
                // allowed, the fifth key is held until one of the four is done. Meanwhile new
                // events collect in the next batch.
                _wake.wait(lock, [this] { return _ended || _underWay < _maxUnderWay; });
                if (_ended)
                    return;
                // Counted before the lock is released, so a very quick completion cannot take the
                // count below zero. The lock must be free during the start of the call, because
                // done() needs it and runs on another thread.
                ++_underWay;
                lock.unlock();
                if (key.first == Type::tenant)
                    readTenant(key.second);
                else
                    findOwner(key.first, key.second);
                lock.lock();
            }
        }
    }

    // One call's state, alive until its completion runs.
    template <typename Request, typename Response> struct Call
    {
        // The asynchronous call uses all three by address until it completes. Keeping them in one
        // heap object lets the completion free them together.
        grpc::ClientContext context;
        Request request;
        Response response;
    };

    // Serves a tenant's own event as well as the second step of findOwner(). The slot is already
    // counted by the flusher; the completion gives it back through done().
    void readTenant(const std::string &id)
    {
        auto *call = new Call<cv1::GetTenantRequest, cv1::Tenant>;
        call->context.AddMetadata("authorization", "Bearer " + _token);
        call->request.set_id(id);
        _tenants->async()->GetTenant(&call->context, &call->request, &call->response,
                                     [this, call](grpc::Status status) {
                                         // The status was passed by value, so the call's state can
                                         // be freed first. The tenant received is decoded and then
                                         // discarded, as this client has no store to put it in.
                                         delete call;
                                         done(status, true);
                                     });
    }

    // The object's tenant first, then that tenant; the call stays under way throughout.
    void findOwner(Type type, const std::string &id)
    {
        // With an owner found, the tenant's read takes over the slot, so `_underWay` changes only
        // once for the two calls. A failed lookup or an object without a tenant ends here, and
        // `false` keeps it out of the refresh count.
        auto then = [this](grpc::Status status, const std::string &owner) {
            if (status.ok() && !owner.empty())
                readTenant(owner);
            else
                done(status, false);
        };
        if (type == Type::relay) {
            auto *call = new Call<cv1::GetRelayRequest, cv1::Relay>;
            call->context.AddMetadata("authorization", "Bearer " + _token);
            call->request.set_id(id);
            _edge->async()->GetRelay(&call->context, &call->request, &call->response,
                                     [call, then](grpc::Status status) {
                                         // Copied out first, because the response is freed with
                                         // the call.
                                         const std::string owner = call->response.tenant();
                                         delete call;
                                         then(status, owner);
                                     });
        } else {
            auto *call = new Call<cv1::GetGatewayRequest, cv1::Gateway>;
            call->context.AddMetadata("authorization", "Bearer " + _token);
            call->request.set_id(id);
            _edge->async()->GetGateway(&call->context, &call->request, &call->response,
                                       [call, then](grpc::Status status) {
                                           const std::string owner = call->response.tenant();
                                           delete call;
                                           then(status, owner);
                                       });
        }
    }

    // Ends a slot, once for each key a call was started for. A lookup that ended without reading a
    // tenant counts as a failure only for an error other than NOT_FOUND; a relay that has been
    // deleted meanwhile is neither a refresh nor a failure.
    void done(const grpc::Status &status, bool tenantRead)
    {
        std::lock_guard lock(_mutex);
        --_underWay;
        _lastDone = Clock::now();
        // A tenant deleted meanwhile is an answer too: the app removes its row.
        if (tenantRead && (status.ok() || status.error_code() == grpc::StatusCode::NOT_FOUND))
            ++_refreshes;
        else if (!status.ok() && status.error_code() != grpc::StatusCode::NOT_FOUND)
            ++_failures;
        // Notified with the lock held: stop() may be waiting for the last call, and it cannot
        // return and let this object go before the lock is released.
        _wake.notify_all();
    }

    std::string _token;
    std::shared_ptr<grpc::Channel> _channel;
    std::unique_ptr<cv1::WatchService::Stub> _watch;
    std::unique_ptr<cv1::TenantService::Stub> _tenants;
    std::unique_ptr<cv1::EdgeService::Stub> _edge;
    grpc::ClientContext _watchContext;
    std::unique_ptr<grpc::ClientReader<cv1::ChangeEvent>> _reader;
    std::thread _watcher;
    std::thread _flusher;
    std::chrono::milliseconds _batch{200};
    int _maxUnderWay = 1;

    mutable std::mutex _mutex;
    // One condition variable serves the waits for ready, due, free slot and quiet. Each wait
    // therefore checks its own predicate, and notifiers wake all of them, since waking a single
    // one could pick a thread that has nothing to do.
    std::condition_variable _wake;
    bool _ready = false;
    bool _ended = false;
    bool _stopping = false;
    std::optional<std::string> _endedEarly;
    std::vector<Key> _pending;
    std::set<Key> _pendingKeys;
    // Set while a batch is collecting and empty between batches; it is what the flusher waits for.
    std::optional<Clock::time_point> _batchDue;
    int _underWay = 0;
    long _refreshes = 0;
    long _failures = 0;
    // Starts at the time of construction, so the test for two quiet seconds has a moment to count
    // from even when no call has completed yet.
    Clock::time_point _lastDone = Clock::now();
};

struct Ports
{
    // The parent fills these from the devserver's ready line, the child from its arguments; 0
    // means that no port was given.
    int console = 0;
    int identity = 0;
    int control = 0;
};

Endpoint consoleEndpoint(const Ports &ports)
{
    return {QStringLiteral("127.0.0.1"), ports.console, QStringLiteral("console.quarrow.test")};
}

Endpoint identityEndpoint(const Ports &ports)
{
    return {QStringLiteral("127.0.0.1"), ports.identity, QStringLiteral("identity.quarrow.test")};
}

// The session controller as the app composes it, against the devserver's ports.
std::unique_ptr<SessionController> makeSession(const Ports &ports, SecureStore &keychain)
{
    // The factory below captures the certificate by value, so it does not depend on this
    // function's locals. The keychain goes in by pointer and stays the caller's: it must outlive
    // the controller.
    const QByteArray ca = devFile("ca.crt");
    return std::make_unique<SessionController>(
        [ca](const Endpoint &e, std::function<void()> onExpired) {
            return std::make_unique<GrpcTenantApi>(ca, e, std::move(onExpired));
        },
        IdentitySignIn::grpc(ca, identityEndpoint(ports)),
        std::make_unique<KeychainSessionStore>(&keychain), consoleEndpoint(ports));
}

// Null while another page, such as the login, is showing. Paint matchers call this at any moment
// of start-up and sign-out, so they must get an answer then too.
Shell *shellOf(TenantApp &app)
{
    return app.page() == TenantApp::Page::shell ? qobject_cast<Shell *>(app.currentPage())
                                                : nullptr;
}

// Null while another section is open. The search covers all descendants, so the tenants screen may
// sit below a wrapping widget of the section.
TenantsScreen *tenantsScreenOf(TenantApp &app)
{
    Shell *shell = shellOf(app);
    return shell && shell->screen() ? shell->screen()->findChild<TenantsScreen *>() : nullptr;
}

// The tenants table holds every tenant of the store (and the store has loaded).
bool tableFull(TenantApp &app, int expected)
{
    TenantsScreen *screen = tenantsScreenOf(app);
    // `expected > 0` keeps an empty table from passing as full when no count was given.
    return screen && screen->table()->rowCount() == expected && expected > 0;
}

// An empty text stands for a shell or caption that is not there, so a comparison with "Live" is
// simply false until the shell is up.
QString statusCaption(TenantApp &app)
{
    Shell *shell = shellOf(app);
    auto *caption = shell ? shell->findChild<WendrelLabel *>("watch-status-caption") : nullptr;
    return caption ? caption->text() : QString();
}

// ---------------------------------------------------------------------------------------------
// The child process: a cold start with a saved session, then (optionally) memory at scale.

struct ChildOptions
{
    Ports ports;
    QString user;
    QString token;
    int tenants = 0;
    // 0 ends the child as soon as it is live, without the memory part.
    int gatewaysTarget = 0;
    // 0 leaves out the storm and the figures taken after it.
    int memoryStormSeconds = 0;
    bool bareList = false; // only the bare client's cold list, in this fresh process
};

// One "name value" pair per line, which coldStart() splits at the blank. The flush is needed
// because output to a pipe is buffered in blocks, and the pair would otherwise reach the parent
// late or be lost in a crash.
void say(const char *what, qint64 value)
{
    std::printf("%s %lld\n", what, static_cast<long long>(value));
    std::fflush(stdout);
}

// The exit code names the step that failed: 2 no first frame, 3 never live, 5 the gateways did not
// load, 6 a further page did not arrive, 7 a control call failed, 8 the bare list was wrong. 0
// means that all requested figures were printed.
int runChild(const ChildOptions &o)
{
    if (o.bareList) {
        // The clock starts inside the process, before the client exists. The start of the process
        // is left out, while connecting and the first allocations of a fresh heap are counted.
        const auto start = Clock::now();
        BareClient bare(o.ports.console);
        bare.setToken(o.token.toStdString());
        const auto list = bare.listTenants();
        if (!list || list->tenants_size() != o.tenants)
            return 8;
        // Milliseconds times 1e6 are nanoseconds, the unit of the other time stamps; the parent
        // divides by 1e6 again.
        say("bare-list", qint64(msSince(start) * 1e6));
        return 0;
    }
    InMemorySecureStore keychain;
    // Stored under the account and key that the app's own session store reads, so the start-up
    // finds a session to restore and goes to the shell without a login.
    keychain
        .entries[{SecureStoreOptions().account, QString::fromLatin1(KeychainSessionStore::kKey)}] =
        KeychainSessionStore::encode(SavedSession{o.user, o.token, false});
    PaintWatch paints;

    // As the host and the app's start-up compose it: the window, the session controller, the
    // root view as the window's content; the first frame is the root view's first paint.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quarrow"));
    window.resize(1320, 820);
    auto session = makeSession(o.ports, keychain);
    auto *app = new TenantApp(*session);
    window.setCentralWidget(app);
    // Armed before the window is shown, because its first paint can follow at once.
    paints.arm([app](QWidget *w) { return within(w, app); });
    window.show();
    if (!paints.waitDrawn(30s))
        return 2;
    // Printed as an absolute monotonic time rather than a duration, since only the parent knows
    // when it spawned this process.
    say("first-frame",
        std::chrono::duration_cast<std::chrono::nanoseconds>(paints.at()->time_since_epoch())
            .count());

    // The first paint of the table with every tenant in it and the footer saying "Live".
    paints.arm([app, &o](QWidget *w) {
        TenantsScreen *screen = tenantsScreenOf(*app);
        // All of this must hold in one and the same paint of the table. A full table under a
        // footer that still says something else does not count, nor does "Live" over a table with
        // rows missing.
        return screen && within(w, screen->table()) && tableFull(*app, o.tenants) &&
               statusCaption(*app) == "Live";
    });
    if (!paints.waitDrawn(120s))
        return 3;
    say("live",
        std::chrono::duration_cast<std::chrono::nanoseconds>(paints.at()->time_since_epoch())
            .count());
    if (o.gatewaysTarget <= 0)
        return 0;

    // Memory: the gateways section with pages loaded up to the target, then back to the
    // tenants. The calm simulation stays off from here: on the gateways screen every live
    // change, and anywhere a created gateway, reloads the list to its kept extent (at most
    // 500), so it would not keep the target. The storm's changes create nothing.
    if (!control(o.ports.control, QStringLiteral("/simulation?rate=0")))
        return 7;
    spinFor(500ms); // a batch on its way lands
    app->navigation().go(Section::gateways);
    // Opening the section starts the first load. Waiting until the pager has loaded and is idle
    // keeps the first loadMore() below from running into it.
    GatewayPager &pager = session->workspace()->edge().allGateways();
    if (!spinUntil([&] { return pager.loaded() && !pager.busy(); }, 60s))
        return 5;
    // Adds one page at a time, waiting for each. The last page may carry the count past the
    // target, and a registry with fewer gateways ends the loop because there is no further page
    // token.
    while (pager.items().size() < o.gatewaysTarget && pager.nextPageToken()) {
        auto more = pager.loadMore();
        if (!spinUntil([&] { return !pager.busy(); }, 60s))
            return 6;
    }
    app->navigation().go(Section::tenants);
    spinFor(2s);
    // The number really held, which the memory row prints instead of the number asked for.
    say("gateways-held", pager.items().size());
    say("rss-loaded", residentMemory().nowKiB);
    // Where it goes: the stores' messages as protobuf counts them (each message with what it
    // owns), and the heap in use, beside the rest of the process (code, thread stacks, fonts).
    const auto spaceOf = [](const auto &items) {
        qint64 bytes = 0;
        for (const auto &item : items)
            bytes += qint64(item.SpaceUsedLong());
        return bytes / 1024;
    };
    say("kib-tenant-messages", spaceOf(session->workspace()->tenants().tenants()));
    say("kib-gateway-messages", spaceOf(pager.items()));
#ifdef __GLIBC__
    // When these heap figures are not printed, the parent records -1 for them and leaves their
    // rows out.
    const struct mallinfo2 heap = mallinfo2();
    say("kib-heap-in-use", qint64(heap.uordblks / 1024));
    // The ordinary heap plus the large blocks that the allocator maps on their own; the sum is
    // what it has taken from the system, used or not.
    say("kib-heap-held", qint64((heap.arena + heap.hblkhd) / 1024));
#endif
    int status = 0;
    if (o.memoryStormSeconds > 0) {
        if (!control(o.ports.control, QStringLiteral("/simulation?burst=1")))
            return 7;
        spinFor(std::chrono::seconds(o.memoryStormSeconds));
        control(o.ports.control, QStringLiteral("/simulation?burst=0"));
        // Gives the last batches time to land, so the figures below describe an app at rest and
        // not one in the middle of its refreshes.
        spinFor(5s);
        say("gateways-held-after", pager.items().size());
        say("rss-after-storm", residentMemory().nowKiB);
        say("kib-tenant-messages-after", spaceOf(session->workspace()->tenants().tenants()));
#ifdef __GLIBC__
        const struct mallinfo2 after = mallinfo2();
        say("kib-heap-in-use-after", qint64(after.uordblks / 1024));
        say("kib-heap-held-after", qint64((after.arena + after.hblkhd) / 1024));
#endif
        // How much of that is memory freed but kept by the allocator, rather than held.
        malloc_trim(0);
        say("rss-after-trim", residentMemory().nowKiB);
    }
    // Puts back the rate the devserver was started with. The server is shared with the scenarios
    // that follow this child, so it must not be left without changes.
    if (!control(o.ports.control, QStringLiteral("/simulation?rate=2")))
        status = 7;
    return status;
}

// ---------------------------------------------------------------------------------------------
// The table.

struct Stats
{
    double median = 0;
    double worst = 0;
};

// Works on its own copy, which it may sort. An odd count gives the middle value, an even one the
// mean of the two in the middle: 40, 10, 90, 20 has the median 30 and the worst value 90. No
// values at all give 0 for both.
Stats statsOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.back()};
}

// The cells are finished texts, used as they are by the table. writeJson() reads the numbers back
// out of them with leadingNumber(), so a figure has to begin with its main number and its unit.
struct Row
{
    std::string scenario;
    std::string figure;
    std::string reference;
    std::string ratio;
    std::string target;
    std::string verdict; // "pass", "MISS", or "—" for figures without a target
};

// All arguments are doubles, so the pattern may hold only floating-point conversions and counts
// are written with "%.0f". A pattern with fewer than three conversions ignores the remaining
// arguments. A result of more than 159 bytes is cut off.
std::string format(const char *fmt, double a, double b = 0, double c = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, fmt, a, b, c);
    return buffer;
}

std::string timed(const Stats &s)
{
    return format("%.0f ms (worst %.0f)", s.median, s.worst);
}

// writeJson() compares with these two words to fill `pass`, so a change here has to be made there
// too.
const char *verdict(bool met)
{
    return met ? "pass" : "MISS";
}

void printTable(const std::vector<Row> &rows)
{
    // Six columns, as many as cells() lists; a new column in Row has to be added in both places.
    std::vector<size_t> widths(6, 0);
    const Row header{"scenario", "figure", "limit / reference", "ratio", "target", "result"};
    auto cells = [](const Row &r) {
        return std::vector<std::string>{r.scenario, r.figure, r.reference,
                                        r.ratio,    r.target, r.verdict};
    };
    // The cells contain characters such as "≤" and "×" that take several bytes. "≤ 50 ms" has 9
    // bytes but fills 7 columns, so padding by size() would push the bars out of line.
    auto width = [](const std::string &s) {
        size_t n = 0;
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80; // count code points, not bytes
        return n;
    };
    // The header is measured along with the rows, so that no column becomes narrower than its
    // title.
    std::vector<Row> all{header};
    all.insert(all.end(), rows.begin(), rows.end());
    for (const Row &r : all) {
        const auto c = cells(r);
        for (size_t i = 0; i < c.size(); ++i)
            widths[i] = std::max(widths[i], width(c[i]));
    }
    auto line = [&](const Row &r) {
        const auto c = cells(r);
        std::string out = "|";
        for (size_t i = 0; i < c.size(); ++i)
            out += " " + c[i] + std::string(widths[i] - width(c[i]), ' ') + " |";
        std::printf("%s\n", out.c_str());
    };
    line(header);
    std::string rule = "|";
    for (size_t w : widths)
        rule += std::string(w + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const Row &r : rows)
        line(r);
    std::fflush(stdout);
}

// The leading number of a cell and the word after it ("163 ms (worst 221)" → 163, "ms"), so that
// two runs' files can be compared without parsing the texts again.
std::pair<std::optional<double>, std::string> leadingNumber(const std::string &cell)
{
    // Skips to the first digit or ASCII sign, so "≤ 50 ms" gives 50 and "ms". A cell with just a
    // long dash, which is no ASCII sign, has no number and returns an empty value.
    const char *begin = cell.c_str();
    // The cast is needed because isdigit is undefined for negative values, and the bytes of "≤" or
    // "×" are negative where char is signed.
    while (*begin && !std::isdigit(static_cast<unsigned char>(*begin)) && *begin != '-' &&
           *begin != '+')
        ++begin;
    char *end = nullptr;
    const double value = std::strtod(begin, &end);
    // strtod leaves `end` at the start when nothing could be converted, for instance at a sign
    // without digits behind it.
    if (end == begin)
        return {std::nullopt, {}};
    std::string unit;
    while (*end == ' ')
        ++end;
    // The unit ends at a blank, a bracket or a comma: "200 /s" gives "/s", and a bare count such
    // as "3" gives an empty unit.
    while (*end && *end != ' ' && *end != '(' && *end != ',')
        unit += *end++;
    return {value, unit};
}

// Every row of the table, with the run's options, as one JSON document (see the README).
bool writeJson(const QString &path, const std::vector<Row> &rows, const QJsonObject &run)
{
    auto text = [](const std::string &s) { return QString::fromStdString(s); };
    auto number = [](const std::string &s) {
        const auto [value, unit] = leadingNumber(s);
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    QJsonArray out;
    for (const Row &r : rows) {
        const auto [value, unit] = leadingNumber(r.figure);
        QJsonObject row{{"scenario", text(r.scenario)},
                        {"figure", text(r.figure)},
                        {"value", value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null)},
                        {"unit", text(unit)},
                        {"reference", text(r.reference)},
                        {"ratio", text(r.ratio)},
                        {"ratio_value", number(r.ratio)},
                        {"target", text(r.target)},
                        {"result", text(r.verdict)}};
        // true or false where the row has a target, null where it is only a figure
        row["pass"] = r.verdict == "pass"   ? QJsonValue(true)
                      : r.verdict == "MISS" ? QJsonValue(false)
                                            : QJsonValue(QJsonValue::Null);
        out.append(row);
    }
    // The run's description forms the top level and the rows join it as one more key, so the
    // options stand beside the figures they belong to.
    QJsonObject document = run;
    document["rows"] = out;
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed
    // write leaves an earlier result file as it was. The chain stops at the first step that fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson()) < 0 ||
        !file.commit()) {
        std::fprintf(stderr, "perf_suite: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The suite.

struct SuiteOptions
{
    QString devserver;
    // Left empty, the row for the real executable is omitted; the other cold-start rows do not
    // need it.
    QString app; // the Quarrow executable, for its first frame
    int tenants = 10'000;
    int gateways = 100'000;
    int repeat = 5;
    int stormSeconds = 30;
    int stormRate = 10'000;
    int memoryStormSeconds = 60;
    int gatewaysHeld = 10'000;
    // main() has shrunk the numbers by the time this is read. The screens scenario consults it for
    // the sizes it sets itself: 600 and 6,000 tenants and 1,200 relays instead of 10,000, 100,000
    // and 12,000.
    bool smoke = false;
    // Storm stops whose catch-up times are judged by their median: now and then one takes a
    // whole batch window longer, and two of five would move the median.
    int stormStops = 11;
    QStringList only; // scenarios to run (cold, change, switch, storm, screens); empty: all
    QString json;     // where to write every row as JSON as well; empty: nowhere
};

// Runs the scenarios in a fixed order against one devserver and collects their rows. Earlier ones
// leave what later ones need: the ports, the round trip, the bare client's storm figures and a
// signed-in window. A scenario returns false only when it could not run; a missed target is just a
// row.
class Suite
{
public:
    explicit Suite(SuiteOptions o) : _o(std::move(o)) {}

    int run()
    {
        if (!startServer())
            return 1;
        std::printf("devserver: %d tenants, %d gateways, storm %d changes/s; repeats %d\n",
                    _o.tenants, _o.gateways, _o.stormRate, _o.repeat);
        std::fflush(stdout);
        // An unwanted scenario counts as passed in the chain below. The order of that chain
        // matters: the bare storm must have the server to itself and so comes before the sign-in,
        // and filterAndSort() comes last because it takes the signed-in window down.
        auto wanted = [this](const char *name) {
            return _o.only.isEmpty() || _o.only.contains(QLatin1String(name));
        };
        // Sign-in makes the window the later scenarios use, so it always runs.
        const bool ok = measureRoundTrip() && (!wanted("cold") || coldStart()) &&
                        (!wanted("storm") || bareStorm()) && signIn() &&
                        (!wanted("change") || changeToScreen()) &&
                        (!wanted("switch") || sectionSwitchCalm()) &&
                        (!wanted("storm") || storm()) && (!wanted("screens") || filterAndSort());
        // Reached after a failed scenario as well: the chain stops there, but the server is ended
        // and the rows gathered so far are still printed and written.
        stopServer();
        printTable(_rows);
        if (!ok)
            std::printf("perf_suite: a scenario could not run: %s\n", _failure.c_str());
        else if (_diverged)
            std::printf("perf_suite: the app's data diverged from the server\n");
        // Without a path there is nothing to write, which counts as written; with one, a file that
        // cannot be written makes the run exit with 1.
        const bool written = _o.json.isEmpty() || writeJson(_o.json, _rows, runDescription(ok));
        return ok && !_diverged && written ? 0 : 1;
    }

private:
    // What a later run needs to know to compare itself with this one.
    QJsonObject runDescription(bool ok) const
    {
        // `completed` and `failure` tell the reader of the file whether rows are absent because a
        // scenario stopped the run. The revision comes from the caller's environment and is empty
        // when the variable is not set.
        return {{"started", _started.toString(Qt::ISODate)},
                {"host", QSysInfo::machineHostName()},
                {"revision", qEnvironmentVariable("QUARROW_BENCH_REVISION")},
                {"tenants", _o.tenants},
                {"gateways", _o.gateways},
                {"repeat", _o.repeat},
                {"storm_seconds", _o.stormSeconds},
                {"storm_rate", _o.stormRate},
                {"storm_stops", _o.stormStops},
                {"memory_storm_seconds", _o.memoryStormSeconds},
                {"gateways_held", _o.gatewaysHeld},
                {"smoke", _o.smoke},
                {"only", QJsonArray::fromStringList(_o.only)},
                {"completed", ok},
                {"failure", QString::fromStdString(_failure)},
                {"diverged", _diverged}};
    }

    // Always returns false, so a scenario can leave with `return fail(...)`. The reason is kept
    // for run(), which prints it after the table and puts it in the JSON.
    bool fail(const std::string &why)
    {
        _failure = why;
        return false;
    }

    bool startServer()
    {
        _server.setProgram(_o.devserver);
        // A port of 0 asks for any free one, and the ready line tells which it became. The calm
        // rate applies from the start, whereas the burst rate takes effect only with a later
        // "burst=1" control call.
        _server.setArguments({"--console-port",  "0",
                              "--identity-port", "0",
                              "--store-port",    "-1",
                              "--control-port",  "0",
                              "--tenants",       QString::number(_o.tenants),
                              "--gateways",      QString::number(_o.gateways),
                              "--rate",          "2",
                              "--burst-rate",    QString::number(_o.stormRate),
                              "--keys",          QString::fromUtf8(buildconfig::kDevDir),
                              "--bundle",        "none"});
        // Errors of the server go straight to the terminal. Its standard output stays piped, as
        // the ready line is read from there.
        _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _server.start();
        QByteArray out;
        // The output can arrive in pieces, so it is gathered until the ready line has its line
        // end. Parsing earlier could catch a port cut in half, 501 instead of 50123.
        const bool ready = spinUntil(
            [&] {
                out += _server.readAllStandardOutput();
                return out.contains("ready ") && out.indexOf('\n', out.indexOf("ready ")) >= 0;
            },
            300s);
        if (!ready)
            return fail("the devserver did not start");
        const QByteArray line = out.mid(out.indexOf("ready "));
        // Each field has the form name=port: "ready console=50123 identity=50124 control=50125"
        // sets all three. A word without an equals sign is tried as a whole, becomes 0 and matches
        // no branch.
        for (const QByteArray &field : line.left(line.indexOf('\n')).split(' ')) {
            const int port = field.mid(field.indexOf('=') + 1).toInt();
            if (field.startsWith("console="))
                _ports.console = port;
            else if (field.startsWith("identity="))
                _ports.identity = port;
            else if (field.startsWith("control="))
                _ports.control = port;
        }
        return _ports.console > 0 && _ports.identity > 0 && _ports.control > 0
                   ? true
                   : fail("the devserver's ready line lacks a port: " + line.toStdString());
    }

    // Asks the server to end and kills it only if it is still there after 10 s. The second wait
    // lets a killed process be collected, so that `_server` is not destroyed while it runs.
    void stopServer()
    {
        _server.terminate();
        if (!_server.waitForFinished(10'000))
            _server.kill();
        _server.waitForFinished(5000);
    }

    // One round trip: a GetTenant on a warm connection.
    bool measureRoundTrip()
    {
        BareClient bare(_ports.console);
        if (!bare.connect() || !bare.login("owner"))
            return fail("the bare client cannot sign in");
        // Checks that the devserver made as many tenants as requested; later scenarios wait for
        // tables with exactly `_o.tenants` rows and would otherwise time out without a hint.
        const auto list = bare.listTenants();
        if (!list || list->tenants_size() != _o.tenants)
            return fail("the bare client's list is not the registry");
        _firstTenantId = list->tenants(0).id();
        std::vector<double> times;
        // An odd number of samples makes the median a measured value instead of a mean of two. The
        // modulo goes round again when there are fewer than 21 tenants.
        for (int i = 0; i < 21; ++i) {
            const auto start = Clock::now();
            if (!bare.getTenant(list->tenants(i % list->tenants_size()).id()))
                return fail("GetTenant failed");
            times.push_back(msSince(start));
        }
        // Kept for the limits of later scenarios, which allow 200 ms plus one or two of these
        // round trips.
        _roundTrip = statsOf(times).median;
        _rows.push_back(
            {"round trip (GetTenant, warm)", format("%.2f ms", _roundTrip), "—", "—", "—", "—"});
        return true;
    }

    // The bare client's cold list: connect, ListTenants, decode.
    std::optional<double> bareColdList(const std::string &token)
    {
        const auto start = Clock::now();
        // A new client brings a new connection, because its channel does not share the subchannels
        // of earlier ones. Each repeat is thus as cold as the first.
        BareClient bare(_ports.console);
        bare.setToken(token);
        const auto list = bare.listTenants();
        // An incomplete list would arrive sooner and make the reference look better than it is, so
        // it gives no figure at all.
        if (!list || list->tenants_size() != _o.tenants)
            return std::nullopt;
        return msSince(start);
    }

    // The same in a process of its own, started for it: a new process pays for its first
    // heap pages and first calls too, as the app's cold start does; not judged.
    std::optional<double> bareColdListInChild(const std::string &token)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The suite starts its own executable again. With `--child` main() goes to runChild()
        // before it looks at the suite's options, and `--bare-list` ends that child after the one
        // list.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--child", "--bare-list", "--console-port", QString::number(_ports.console),
                     "--token", QString::fromStdString(token), "--tenants",
                     QString::number(_o.tenants)});
        if (!child.waitForFinished(60'000) || child.exitCode() != 0)
            return std::nullopt;
        // Looks for the single line this child prints and turns nanoseconds into milliseconds:
        // "bare-list 84500000" gives 84.5.
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2 && parts[0] == "bare-list")
                return double(parts[1].toLongLong()) / 1e6;
        }
        return std::nullopt;
    }

    // The reference for signIn(): a login and a list over one new connection, timed from before
    // the channel exists.
    std::optional<double> bareSignInAndList()
    {
        const auto start = Clock::now();
        BareClient bare(_ports.console);
        if (!bare.login("owner"))
            return std::nullopt;
        const auto list = bare.listTenants();
        if (!list || list->tenants_size() != _o.tenants)
            return std::nullopt;
        return msSince(start);
    }

    bool coldStart()
    {
        // One login provides the token for the whole scenario. The bare clients and the app's
        // children all use it, so none of the timings contains a login.
        BareClient login(_ports.console);
        const auto token = login.login("owner");
        if (!token)
            return fail("no token for the saved session");
        std::vector<double> firstFrame, table, fromStart, bare, bareFresh;
        // -1 stands for a memory figure that the child did not report; the rows built on it are
        // then left out.
        long rssLoaded = -1, rssAfter = -1, rssTrimmed = -1, held = 0, heldAfter = 0;
        std::map<std::string, qint64> parts; // where the loaded memory goes
        // Each round measures the bare client, the bare client in a fresh process and the app one
        // after another, so a change in the machine's load affects all three alike.
        for (int i = 0; i < _o.repeat; ++i) {
            const auto reference = bareColdList(*token);
            if (!reference)
                return fail("the bare client's cold list failed");
            bare.push_back(*reference);
            const auto fresh = bareColdListInChild(*token);
            if (!fresh)
                return fail("the bare client's cold list in a child process failed");
            bareFresh.push_back(*fresh);
            // Only the last child receives the memory options. The cold start is measured in every
            // round, while loading thousands of gateways and running the memory storm happens
            // once.
            const bool last = i + 1 == _o.repeat;
            QProcess child;
            QStringList args{"--child",
                             "--console-port",
                             QString::number(_ports.console),
                             "--identity-port",
                             QString::number(_ports.identity),
                             "--control-port",
                             QString::number(_ports.control),
                             "--user",
                             "owner",
                             "--token",
                             QString::fromStdString(*token),
                             "--tenants",
                             QString::number(_o.tenants)};
            if (last) {
                args << "--gateways-held" << QString::number(_o.gatewaysHeld)
                     << "--memory-storm-seconds" << QString::number(_o.memoryStormSeconds);
            }
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Taken before the process is started, so that spawning it is part of the figure.
            // Under a wrapper the wrapper's own start is in it as well.
            const qint64 spawned = monotonicNs();
            // The memory run under a tool of the caller's (heaptrack, say), to find where the
            // memory goes: QUARROW_BENCH_MEMORY_WRAPPER="heaptrack -o /tmp/app".
            const QStringList wrapper = last ? qEnvironmentVariable("QUARROW_BENCH_MEMORY_WRAPPER")
                                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                             : QStringList();
            if (wrapper.isEmpty()) {
                child.start(QCoreApplication::applicationFilePath(), args);
            } else {
                // The wrapper's first word becomes the program, its other words come next, then
                // this executable with its arguments. "heaptrack -o /tmp/app" thus runs heaptrack
                // with -o, /tmp/app, the suite's path, --child and so on.
                args.prepend(QCoreApplication::applicationFilePath());
                args = wrapper.mid(1) + args;
                child.start(wrapper.first(), args);
            }
            std::map<std::string, qint64> said;
            QByteArray buffer;
            const bool done = spinUntil(
                [&] {
                    // Complete lines are cut off the front of the buffer and an unfinished one
                    // stays for the next tick. Lines that are not exactly two words are ignored,
                    // so other output of the child cannot be mistaken for a figure.
                    buffer += child.readAllStandardOutput();
                    int nl;
                    while ((nl = buffer.indexOf('\n')) >= 0) {
                        const QList<QByteArray> parts = buffer.left(nl).split(' ');
                        buffer.remove(0, nl + 1);
                        if (parts.size() == 2)
                            said[parts[0].toStdString()] = parts[1].toLongLong();
                    }
                    // The state is looked at after reading, so the last lines of a child that has
                    // just ended are still taken in by the same tick.
                    return child.state() == QProcess::NotRunning;
                },
                std::chrono::seconds(300 + _o.memoryStormSeconds));
            // "live" is demanded as well as a clean exit, because the map's operator[] would
            // quietly supply 0 for a missing name. The child prints "first-frame" before it, so
            // that one is present too.
            if (!done || child.exitCode() != 0 || !said.count("live"))
                return fail("the cold-start child failed (exit " +
                            std::to_string(child.exitCode()) + ")");
            // Parent and child stamps come from the same clock. Spawned at 1,000 ms, first frame
            // at 1,300 and live at 1,900 give 300 ms to the first frame, 600 from there to live
            // and 900 in all.
            firstFrame.push_back(double(said["first-frame"] - spawned) / 1e6);
            // From the first frame, when the root view starts the restore: the app's own work,
            // as the bare client's figure holds no process start either.
            table.push_back(double(said["live"] - said["first-frame"]) / 1e6);
            fromStart.push_back(double(said["live"] - spawned) / 1e6);
            if (last) {
                rssLoaded = said.count("rss-loaded") ? long(said["rss-loaded"]) : -1;
                rssAfter = said.count("rss-after-storm") ? long(said["rss-after-storm"]) : -1;
                held = said.count("gateways-held") ? long(said["gateways-held"]) : 0;
                rssTrimmed = said.count("rss-after-trim") ? long(said["rss-after-trim"]) : -1;
                heldAfter =
                    said.count("gateways-held-after") ? long(said["gateways-held-after"]) : 0;
                // A part the child left out is stored as -1 and not as 0, which would be printed
                // as a real figure.
                for (const char *part :
                     {"kib-tenant-messages", "kib-gateway-messages", "kib-heap-in-use",
                      "kib-heap-held", "kib-tenant-messages-after", "kib-heap-in-use-after",
                      "kib-heap-held-after"})
                    parts[part] = said.count(part) ? said[part] : -1;
            }
        }
        const Stats ff = statsOf(firstFrame), tb = statsOf(table), br = statsOf(bare);
        // Runs only with --app. A binary that was named but reports no frame fails the scenario
        // instead of leaving a gap in the table.
        if (!_o.app.isEmpty()) {
            std::vector<double> binary;
            for (int i = 0; i < _o.repeat; ++i) {
                const auto t = binaryFirstFrame();
                if (!t)
                    return fail("the Quarrow binary reported no first frame");
                binary.push_back(*t);
            }
            const Stats bf = statsOf(binary);
            _rows.push_back({"cold start, Quarrow binary: process start → first frame", timed(bf),
                             "limit 500 ms", format("%.2f", bf.median / 500), "≤ 500 ms",
                             verdict(bf.median <= 500)});
        }
        _rows.push_back({"cold start, suite's child: process start → first frame", timed(ff),
                         "limit 500 ms", format("%.2f", ff.median / 500), "≤ 500 ms",
                         verdict(ff.median <= 500)});
        _rows.push_back({format("cold start, suite's child: process start → \"Live\", %.0f "
                                "tenants drawn",
                                _o.tenants),
                         timed(statsOf(fromStart)), "—", "—", "—", "—"});
        // Judged against the bare client measured in the same rounds: a bare median of 400 ms
        // allows the app 480.
        _rows.push_back(
            {format("cold start, suite's child: first frame → \"Live\", %.0f tenants drawn",
                    _o.tenants),
             timed(tb), "bare " + timed(br), format("%.2f ×", tb.median / br.median), "≤ 1.2 ×",
             verdict(tb.median <= 1.2 * br.median)});
        const Stats bc = statsOf(bareFresh);
        _rows.push_back({"cold start, bare client in a fresh process: connect, ListTenants, decode",
                         timed(bc), "app " + timed(tb), format("%.2f ×", tb.median / bc.median),
                         "—", "—"});
        if (rssLoaded > 0) {
            // The child reports KiB, and 112,640 of them are 110 MB in the unit of the limit.
            const double mb = double(rssLoaded) / 1024.0;
            _rows.push_back(
                {format("memory: %.0f tenants + %.0f gateways loaded", _o.tenants, double(held)),
                 format("%.0f MB RSS", mb), "limit 120 MB", format("%.2f", mb / 120), "≤ 120 MB",
                 verdict(mb <= 120)});
        }
        // Rows not judged: what a memory figure is made of, for each part the child said.
        const auto addShares =
            [&](std::initializer_list<std::pair<const char *, const char *>> shares) {
                for (const auto &[key, label] : shares) {
                    // Skips the parts marked -1; a real 0 is still shown.
                    if (parts[key] >= 0)
                        _rows.push_back({label, format("%.1f MB", double(parts[key]) / 1024), "—",
                                         "—", "—", "—"});
                }
            };
        if (rssLoaded > 0)
            addShares({{"kib-heap-held", "memory, loaded: heap taken from the system (the rest "
                                         "of the RSS is code, stacks, fonts)"},
                       {"kib-heap-in-use", "memory, loaded: heap in use"},
                       {"kib-tenant-messages", "memory, loaded: the tenants store's messages"},
                       {"kib-gateway-messages", "memory, loaded: the gateways store's messages"}});
        if (rssAfter > 0 && rssLoaded > 0) {
            // Relative to the memory right after loading: from 100 MB to 104 is +4.0 %, within the
            // target. A process that shrank has a negative growth and passes.
            const double growth = 100.0 * double(rssAfter - rssLoaded) / double(rssLoaded);
            _rows.push_back(
                {format("memory: after a %.0f s storm of %.0f changes/s (%.0f gateways held)",
                        _o.memoryStormSeconds, _o.stormRate, double(heldAfter)),
                 format("%.0f MB RSS (%+.1f %%)", double(rssAfter) / 1024.0, growth),
                 format("loaded %.0f MB", double(rssLoaded) / 1024.0), format("%+.1f %%", growth),
                 "growth ≤ 5 %", verdict(growth <= 5.0)});
            // Whether the growth is memory held or heap the allocator keeps.
            addShares(
                {{"kib-heap-held-after", "memory, after the storm: heap taken from the system"},
                 {"kib-heap-in-use-after", "memory, after the storm: heap in use"},
                 {"kib-tenant-messages-after",
                  "memory, after the storm: the tenants store's messages"}});
            if (rssTrimmed > 0) {
                // Uses the same base as the growth above, so the difference between the two
                // percentages is what the allocator kept rather than what the app holds.
                const double kept = 100.0 * double(rssTrimmed - rssLoaded) / double(rssLoaded);
                _rows.push_back(
                    {"memory: the same, freed heap returned (malloc_trim)",
                     format("%.0f MB RSS (%+.1f %%)", double(rssTrimmed) / 1024.0, kept), "—", "—",
                     "—", "—"});
            }
        }
        return true;
    }

    // The real executable, started as a user would, until its root view first paints. Its
    // endpoints are compiled in, so it only gets as far as its restore: the first frame.
    std::optional<double> binaryFirstFrame()
    {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes the executable print "first-frame" and a monotonic stamp on its standard output,
        // which is what the code below waits for and parses.
        env.insert("QUARROW_REPORT_FIRST_FRAME", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", _home.path()); // nothing of a real user's profile is touched
        // A Quarrow the user has open would take this start over: a runtime folder of its own.
        env.insert("XDG_RUNTIME_DIR", _home.path());
        // The session bus can be found through this variable or in the runtime folder. With both
        // changed, the process does not join the bus of the desktop the suite runs on.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        app.setProcessEnvironment(env);
        app.setStandardErrorFile(QProcess::nullDevice()); // the platform's warnings
        const qint64 spawned = monotonicNs();
        app.start(_o.app, {});
        QByteArray out;
        const bool said = spinUntil(
            [&] {
                out += app.readAllStandardOutput();
                // Also ends when the process is gone, so a crash at start is noticed at once and
                // not after 30 s. The missing line then leads to an empty result.
                return out.contains('\n') || app.state() == QProcess::NotRunning;
            },
            30s);
        // Nothing after the first frame matters here, so the process is killed and not asked to
        // quit.
        app.kill();
        app.waitForFinished(5000);
        const int at = int(out.indexOf("first-frame "));
        if (!said || at < 0)
            return std::nullopt;
        // The word and its blank take 12 characters and the number runs from there to the line
        // end. With the word at 0 and the line end at 27, 27 − 0 − 12 leaves 15 digits.
        const qint64 ns = out.mid(at + 12, out.indexOf('\n', at) - at - 12).toLongLong();
        return double(ns - spawned) / 1e6;
    }

    // A signed-in window for the scenarios that follow; sign-in is measured on the way.
    bool signIn()
    {
        // Unlike the child's keychain, this one is given no saved session, so the app comes up on
        // its login page.
        _session = makeSession(_ports, _keychain);
        _app = std::make_unique<TenantApp>(*_session);
        _app->resize(1320, 820);
        _app->show();
        std::vector<double> app, bare;
        for (int i = 0; i < _o.repeat; ++i) {
            const auto reference = bareSignInAndList();
            if (!reference)
                return fail("the bare sign-in failed");
            bare.push_back(*reference);
            if (!spinUntil([&] { return _app->page() == TenantApp::Page::login; }, 30s))
                return fail("no login screen");
            auto field = [&](const char *name) {
                return _app->currentPage()->findChild<WendrelTextField *>(
                    QString::fromLatin1(name));
            };
            WendrelTextField *user = field("login-user");
            WendrelTextField *password = field("login-password");
            if (!user || !password)
                return fail("the login fields are missing");
            // The fields are emptied first, since the key events that follow append to whatever is
            // there.
            user->setText(QString());
            QTest::keyClicks(user, "owner");
            password->setText(QString());
            QTest::keyClicks(password, "quarrow-dev");
            // Lets the work set off by the typing finish before the clock starts, so that only the
            // sign-in itself is timed.
            spinFor(50ms);
            _paints.arm([this](QWidget *w) {
                TenantsScreen *screen = tenantsScreenOf(*_app);
                return screen && within(w, screen->table()) && tableFull(*_app, _o.tenants);
            });
            // The watch is armed already, and the end of the timing is the recorded paint. The
            // return from waitDrawn() would be later, by up to a tick of its polling timer or
            // more.
            const auto start = Clock::now();
            QTest::keyClick(password, Qt::Key_Return);
            if (!_paints.waitDrawn(120s))
                return fail("the table never showed after sign-in");
            app.push_back(msSince(start, *_paints.at()));
            // Every round but the last signs out again to bring the login page back. The last one
            // leaves the window signed in for the scenarios that follow.
            if (i + 1 < _o.repeat) {
                bool out = false;
                signOut(out);
                if (!spinUntil([&] { return out; }, 30s))
                    return fail("sign-out hung");
            }
        }
        const Stats a = statsOf(app), b = statsOf(bare);
        _rows.push_back({"sign-in: Return → table shown", timed(a), "bare " + timed(b),
                         format("%.2f ×", a.median / b.median), "≤ 1.2 ×",
                         verdict(a.median <= 1.2 * b.median)});
        // The table can be complete before the watch is open. The next scenarios depend on changes
        // being delivered, so the sign-in is finished only when the footer says "Live".
        return spinUntil([&] { return statusCaption(*_app) == "Live"; }, 30s)
                   ? true
                   : fail("the watch never went live");
    }

    // Runs as a coroutine and reports its end through `done`. The caller has to keep that variable
    // alive and the event loop turning until it is set, which spinUntil() does.
    QCoro::Task<> signOut(bool &done)
    {
        co_await _session->signOut();
        done = true;
    }

    // One server edit of the tenant in the first row → that row drawn with the edit.
    bool changeToScreen()
    {
        TenantsScreen *screen = tenantsScreenOf(*_app);
        if (!screen)
            return fail("no tenants screen");
        TenantsTable *table = screen->table();
        std::vector<double> times, inStore;
        for (int i = 0; i < _o.repeat; ++i) {
            spinFor(300ms); // a batch of the calm simulation may be on its way
            const QString id = table->keyAt(0);
            // The round and a part of the clock make each name a new one, so a repaint of the row
            // with an earlier edit cannot be taken for this one.
            const std::string name =
                "Edited-" + std::to_string(i) + "-" + std::to_string(monotonicNs() % 100000);
            _paints.arm([table, id, name](QWidget *w) {
                if (!within(w, table))
                    return false;
                // Looked up by key again, because a new name may move the row in a table sorted by
                // name. Only the first 20 rows are accepted: further down the row may be out of
                // view, and a paint of the table would not show it.
                const int row = table->rowOfKey(id);
                const auto t = row >= 0 ? table->tenantAt(row) : std::nullopt;
                return t && t->name() == name && row < 20;
            });
            const QString query =
                QStringLiteral("/edit?tenant=%1&name=%2").arg(id, QString::fromStdString(name));
            // When the store holds the edit: the part of the figure before the screen's.
            std::optional<Clock::time_point> stored;
            // The connection below belongs to this object. It is destroyed at the end of the
            // round, before `stored`, so the lambda is never called with references to a round
            // that is over.
            QObject watcher;
            TenantsStore &store = _session->workspace()->tenants();
            QObject::connect(&store, &TenantsStore::changed, &watcher, [&] {
                // Other tenants change too, so the signal alone proves nothing: the edited tenant
                // is looked up each time, and the first moment it carries the new name is kept.
                const auto t = store.byId(id);
                if (!stored && t && t->name() == name)
                    stored = Clock::now();
            });
            // Started before the request, so the figure contains the control call. That call
            // blocks the event loop, and the store and the screen can react only after it has
            // returned.
            const auto start = Clock::now();
            if (!control(_ports.control, query))
                return fail("the edit was refused");
            if (!_paints.waitDrawn(10s) || !stored)
                return fail("the edited row was never drawn");
            times.push_back(msSince(start, *_paints.at()));
            inStore.push_back(msSince(start, *stored));
        }
        _rows.push_back({"change → screen: one edit → in the store", timed(statsOf(inStore)), "—",
                         "—", "—", "—"});
        const Stats s = statsOf(times);
        // The batch window of 200 ms and one round trip for re-reading the tenant: with a round
        // trip of 0.8 ms the limit is 200.8. The worst run is judged and not the median, with 10
        // ms of tolerance.
        const double limit = 200 + _roundTrip;
        _rows.push_back({"change → screen: one edit → row drawn", timed(s),
                         format("limit %.0f ms (200 + 1 RTT)", limit),
                         format("%.2f", s.worst / limit), "every run ≤ limit + 10 ms",
                         verdict(s.worst <= limit + 10)});
        return true;
    }

    // Clicks the sidebar item of `section` and waits for the section's screen to be drawn
    // with its data.
    std::optional<double> switchTo(Section section)
    {
        // The result is empty when the shell, its sidebar or the section's item is missing, or
        // when the screen was not drawn within 20 s.
        Shell *shell = shellOf(*_app);
        auto *sidebar = shell ? shell->findChild<WendrelSidebar *>("shell-sidebar") : nullptr;
        QWidget *item = sidebar ? sidebar->row(sectionName(section)) : nullptr;
        if (!item)
            return std::nullopt;
        const QString name = QStringLiteral("section-") + sectionName(section);
        // Read from the store before the click. The tenants screen counts as drawn only when its
        // table has a row for each of these; for the other sections the first paint of the right
        // screen is enough.
        const int tenants = int(_session->workspace()->tenants().tenants().size());
        _paints.arm([shell, name, section, tenants](QWidget *w) {
            QWidget *screen = shell->screen();
            if (!screen || screen->objectName() != name || !within(w, screen))
                return false;
            if (section == Section::tenants) {
                auto *list = screen->findChild<TenantsScreen *>();
                return list && list->table()->rowCount() == tenants;
            }
            return true;
        });
        const auto start = Clock::now();
        QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        if (!_paints.waitDrawn(20s))
            return std::nullopt;
        return msSince(start, *_paints.at());
    }

    std::optional<std::vector<double>> switchRounds(int rounds)
    {
        std::vector<double> times;
        // Tenants stand last because the window starts there: each click then leads to a section
        // other than the current one, in the first round and in those after it. Five rounds give
        // 15 times.
        const Section order[] = {Section::gateways, Section::relays, Section::tenants};
        for (int i = 0; i < rounds; ++i) {
            for (Section s : order) {
                // A pause between clicks, so that work left over from one switch does not run into
                // the timing of the next.
                spinFor(400ms);
                const auto t = switchTo(s);
                if (!t)
                    return std::nullopt;
                times.push_back(*t);
            }
        }
        return times;
    }

    bool sectionSwitchCalm()
    {
        // Once first, so that every section has loaded (the first visit loads its lists).
        if (!switchRounds(1))
            return fail("a section switch failed");
        const auto times = switchRounds(_o.repeat);
        if (!times)
            return fail("a section switch failed");
        const Stats s = statsOf(*times);
        _rows.push_back({"section switch, calm: click → drawn", timed(s), "limit 50 ms",
                         format("%.2f", s.median / 50), "≤ 50 ms", verdict(s.median <= 50)});
        return true;
    }

    // Where the 200 ms batch window stands when a storm stops moves the time to catch up by up
    // to a window, for the app and the bare client alike: one stop says little. After the long
    // storm, as many short ones as make `stormStops` stops, each followed by 2 s without a change
    // (`last` is when the last one came); their catch-up times join `caughtUp`.
    bool moreStormStops(std::vector<double> &caughtUp,
                        const std::function<Clock::time_point()> &last)
    {
        // `caughtUp` arrives with the long storm's value already in it, so 11 wanted stops mean
        // ten short storms here.
        while (int(caughtUp.size()) < _o.stormStops) {
            if (!control(_ports.control, QStringLiteral("/simulation?burst=1")))
                return fail("a short storm did not start");
            // At most 3 s each, and no longer than the main storm: a smoke run with 2 s uses 2.
            spinFor(std::chrono::seconds(std::min(3, _o.stormSeconds)));
            // The calm rate goes to 0 along with the burst. Its occasional changes would keep
            // moving `last()`, and the wait for two quiet seconds would run to its limit.
            if (!control(_ports.control, QStringLiteral("/simulation?burst=0&rate=0")))
                return fail("a short storm did not stop");
            const auto end = Clock::now();
            spinUntil([&] { return msSince(last()) > 2000; }, 60s);
            // The two quiet seconds only detect the end and are not part of the result, which runs
            // from the stop to the last change. A last change 130 ms after the stop gives 130; one
            // that came before it gives 0, not a negative time.
            caughtUp.push_back(std::max(0.0, msSince(end, last())));
        }
        // Every stop on stderr: the median hides how far they spread.
        std::string each;
        for (const double ms : caughtUp)
            each += format(" %.0f", ms);
        std::fprintf(stderr, "caught up after each stop (ms):%s\n", each.c_str());
        return true;
    }

    // The storm with only the bare client watching, before the app signs in: what the same job
    // costs without the app, against the same server in the same run.
    bool bareStorm()
    {
        BareClient bare(_ports.console);
        const auto token = bare.login("owner");
        if (!token)
            return fail("the bare client cannot sign in");
        BareStorm storm(_ports.console, *token);
        // Uses the workspace's own batch delay and call limit, so that the bare client and the app
        // do the job under the same rules and their figures can be compared.
        if (!storm.start(Workspace::kBatchDelay, Workspace::kMaxUnderWay))
            return fail("the bare client's watch did not open");
        if (!control(_ports.control, QStringLiteral("/simulation?burst=1")))
            return fail("the storm did not start");
        const long before = storm.refreshes();
        spinFor(std::chrono::seconds(_o.stormSeconds));
        if (!control(_ports.control, QStringLiteral("/simulation?burst=0&rate=0")))
            return fail("the storm did not stop");
        const auto stormEnd = Clock::now();
        const long inStorm = storm.refreshes() - before;
        spinUntil([&] { return msSince(storm.lastDone()) > 2000; }, 60s);
        // With 100 refreshes before the storm, 6,100 at its end and 6,250 once quiet, a storm of
        // 30 s gives 200 per second and 150 afterwards.
        _bare.perSecond = double(inStorm) / _o.stormSeconds;
        _bare.after = double(storm.refreshes() - before - inStorm);
        std::vector<double> caughtUp{std::max(0.0, msSince(stormEnd, storm.lastDone()))};
        if (!moreStormStops(caughtUp, [&storm] { return storm.lastDone(); }))
            return false;
        _bare.caughtUp = statsOf(caughtUp);
        const std::optional<std::string> endedEarly = storm.endedEarly();
        storm.stop();
        // A watch that ended early or calls that failed would leave refreshes out of the count and
        // set the app too low a reference. The scenario gives up rather than record such figures.
        if (endedEarly)
            return fail("the bare client's watch ended in the storm: " + *endedEarly);
        if (storm.failures() > 0)
            return fail(
                format("the bare client's calls failed %.0f times", double(storm.failures())));
        // The last stop left the server without any changes; the app's scenarios begin with the
        // calm rate again.
        if (!control(_ports.control, QStringLiteral("/simulation?rate=2")))
            return fail("the devserver's changes did not resume");
        return true;
    }

    bool storm()
    {
        Workspace *ws = _session->workspace();
        Clock::time_point lastChange = Clock::now();
        // The connections below end with this object, so on whichever path the function is left,
        // no lambda runs later with references to its locals.
        QObject tracker;
        auto touched = [&lastChange] { lastChange = Clock::now(); };
        // Every single-tenant refresh that lands tells the store's listeners once.
        long tenantChanges = 0;
        QObject::connect(&ws->tenants(), &TenantsStore::changed, &tracker,
                         [&tenantChanges] { ++tenantChanges; });
        QObject::connect(&ws->tenants(), &TenantsStore::changed, &tracker, touched);
        QObject::connect(&ws->edge(), &EdgeStore::changed, &tracker, touched);
        // A change in any of the three counts as activity for the quiet test, whereas only the
        // tenants store's signal is counted as a refreshed tenant.
        QObject::connect(&ws->edge().allGateways(), &GatewayPager::changed, &tracker, touched);

        const long rssBefore = residentMemory().nowKiB;
        // The probe runs only between the control calls: they block this thread while the
        // devserver answers, which is the suite's waiting, not the app's.
        if (!control(_ports.control, QStringLiteral("/simulation?burst=1")))
            return fail("the storm did not start");
        _probe.start();
        const long changesBefore = tenantChanges;
        spinFor(std::chrono::seconds(_o.stormSeconds));
        _probe.stop();
        const long changesInStorm = tenantChanges - changesBefore;
        if (!control(_ports.control, QStringLiteral("/simulation?burst=0&rate=0")))
            return fail("the storm did not stop");
        const auto stormEnd = Clock::now(); // the server has stopped it
        const double worstStall = _probe.worst();
        const int stalls = _probe.over50();
        // Quiet: no store change for 2 s (at most 60 s).
        spinUntil([&] { return msSince(lastChange) > 2000; }, 60s);
        std::vector<double> caughtUpAt{std::max(0.0, msSince(stormEnd, lastChange))};
        // Taken before the short storms that follow; their refreshes would otherwise be added to
        // the tail of this one.
        const long changesAfter = tenantChanges - changesBefore - changesInStorm;
        if (!moreStormStops(caughtUpAt, [&lastChange] { return lastChange; }))
            return false;
        const Stats caughtUp = statsOf(caughtUpAt);

        // Every row against the server, which changes no more now.
        BareClient bare(_ports.console);
        if (!bare.login("owner"))
            return fail("the bare client cannot sign in");
        const auto truth = bare.listTenants();
        if (!truth)
            return fail("the server's list failed");
        // The pointers lead into `truth`, which has to outlive the map. Matching by id makes the
        // comparison independent of the order in which either side lists its tenants.
        std::map<std::string, const cv1::Tenant *> server;
        for (const cv1::Tenant &t : truth->tenants())
            server[t.id()] = &t;
        int differing = 0;
        const QList<cv1::Tenant> &held = ws->tenants().tenants();
        for (const cv1::Tenant &t : held) {
            // The store holds its tenants packed, so withDetails() restores the whole message
            // before the field-by-field comparison. A tenant that the server does not know counts
            // as differing too.
            const auto it = server.find(t.id());
            if (it == server.end() ||
                !google::protobuf::util::MessageDifferencer::Equals(withDetails(t), *it->second))
                ++differing;
        }
        // Tenants the store lacks cannot turn up in the loop above and show only in the counts:
        // 10,000 on the server and 9,998 held add 2. The lower bound of 0 keeps surplus ones,
        // counted in the loop already, from being subtracted.
        differing += int(std::max<qsizetype>(0, qsizetype(server.size()) - held.size()));
        TenantsScreen *screen = tenantsScreenOf(*_app);
        int rowsDiffering = 0;
        if (screen) {
            TenantsTable *table = screen->table();
            for (int row = 0; row < table->rowCount(); ++row) {
                // A row holds what the list shows of its tenant.
                const auto t = table->tenantAt(row);
                const auto it = t ? server.find(t->id()) : server.end();
                if (it == server.end() || !TenantRows::sameInList(*t, *it->second))
                    ++rowsDiffering;
            }
            rowsDiffering += std::abs(table->rowCount() - int(server.size()));
        }
        // Unlike a missed target, a difference here makes the whole run exit with 1. An earlier
        // divergence is never cleared.
        _diverged = _diverged || differing > 0 || rowsDiffering > 0;

        // Serves as the catch-up limit only when the bare client has no figure to compare with.
        const double limit = 200 + 2 * _roundTrip;
        const std::string storm = format("storm %.0f s × %.0f/s", _o.stormSeconds, _o.stormRate);
        _rows.push_back({storm + ": longest event-loop stall", format("%.0f ms", worstStall),
                         "limit 50 ms", format("%.2f", worstStall / 50), "no stall > 50 ms",
                         verdict(worstStall <= 50)});
        _rows.push_back({storm + ": stalls over 50 ms", format("%.0f", stalls), "—", "—", "0",
                         verdict(stalls == 0)});
        _rows.push_back({storm + ": rows equal to the server after",
                         format("%.0f of %.0f tenants differ", differing + rowsDiffering,
                                double(server.size())),
                         "—", "—", "0 differ", verdict(differing + rowsDiffering == 0)});
        const double perSecond = double(changesInStorm) / _o.stormSeconds;
        const bool haveBare = _bare.perSecond > 0;
        // Gives a dash where there is no bare figure, which also avoids a division by zero.
        auto ratio = [haveBare](double app, double bare) {
            return haveBare && bare > 0 ? format("%.2f", app / bare) : std::string("—");
        };
        _rows.push_back({storm + ": tenants refreshed per second, in the storm",
                         format("%.0f /s", perSecond),
                         haveBare ? format("bare client %.0f /s", _bare.perSecond) : "—",
                         ratio(perSecond, _bare.perSecond), "≥ 0.8 × bare",
                         haveBare ? verdict(perSecond >= 0.8 * _bare.perSecond) : "—"});
        _rows.push_back({storm + ": tenants refreshed after its end",
                         format("%.0f", double(changesAfter)),
                         haveBare ? format("bare client %.0f", _bare.after) : "—", "—", "—", "—"});
        const bool bareCaughtUp = haveBare && _bare.caughtUp.median > 0;
        const double bareMedian = _bare.caughtUp.median;
        // With a bare median of 160 ms the app may take 200. A bare median of 0 would allow
        // nothing and cannot be divided by, so the fixed limit takes its place.
        const double catchUpLimit = bareCaughtUp ? 1.25 * bareMedian : limit;
        const auto stops = [this](const Stats &st) {
            return format("%.0f ms (median of %.0f stops, worst %.0f)", st.median,
                          double(_o.stormStops), st.worst);
        };
        _rows.push_back({storm + ": stores caught up after its end", stops(caughtUp),
                         bareCaughtUp ? "bare client " + stops(_bare.caughtUp)
                                      : format("limit %.0f ms (200 + 2 RTT)", limit),
                         format("%.2f", caughtUp.median / (bareCaughtUp ? bareMedian : limit)),
                         bareCaughtUp ? "≤ 1.25 × bare" : "≤ limit",
                         verdict(caughtUp.median <= catchUpLimit)});
        _rows.push_back({storm + ": RSS of the suite process",
                         format("%.0f → %.0f MB", double(rssBefore) / 1024,
                                double(residentMemory().nowKiB) / 1024),
                         "—", "—", "—", "—"});

        // Section switches while a storm runs.
        if (!control(_ports.control, QStringLiteral("/simulation?burst=1")))
            return fail("the storm did not start again");
        // Lets the storm's changes reach the app before the first click is timed.
        spinFor(2s);
        const auto times = switchRounds(_o.repeat);
        // Stopped before the result is looked at, so that a failed switch does not leave the storm
        // running on the server.
        control(_ports.control, QStringLiteral("/simulation?burst=0&rate=0"));
        if (!times)
            return fail("a section switch in the storm failed");
        const Stats s = statsOf(*times);
        _rows.push_back({"section switch, in the storm", timed(s), "limit 100 ms",
                         format("%.2f", s.median / 100), "≤ 100 ms", verdict(s.median <= 100)});
        spinFor(2s);
        return true;
    }

    // Search and sort on the tenants screen at 10,000 and 100,000 tenants: the server's tenants
    // (copied under further ids up to the count) in a store over the in-memory console.
    bool filterAndSort()
    {
        BareClient bare(_ports.console);
        if (!bare.login("owner"))
            return fail("the bare client cannot sign in");
        const auto truth = bare.listTenants();
        if (!truth || truth->tenants_size() == 0)
            return fail("the server's list failed");
        // The signed-in window is not needed any more; it would only add noise.
        bool out = false;
        signOut(out);
        spinUntil([&] { return out; }, 30s);
        // The window was built on the session, so it is destroyed first.
        _app.reset();
        _session.reset();
        spinFor(500ms);

        // The larger scale is ten times the smaller one, in a smoke run too, so the rows show how
        // each figure grows with the number of tenants.
        const int scales[] = {_o.smoke ? 600 : 10'000, _o.smoke ? 6'000 : 100'000};
        for (const int n : scales) {
            cv1::ListTenantsResponse registry;
            for (int i = 0; i < n; ++i) {
                // Goes round the server's tenants as often as needed. With 10,000 of them, index
                // 10,005 is tenant 5 again with "-1" added to its id; the first round keeps the
                // ids as they are. The suffix keeps the copies apart, as rows and refreshes go by
                // id.
                cv1::Tenant t = truth->tenants(i % truth->tenants_size());
                if (i >= truth->tenants_size())
                    t.set_id(t.id() + "-" + std::to_string(i / truth->tenants_size()));
                *registry.add_tenants() = std::move(t);
            }
            if (!measureScreens(n, registry))
                return false;
        }
        return true;
    }

    bool measureScreens(int n, const cv1::ListTenantsResponse &registry)
    {
        auto fake = std::make_unique<FakeTenantApi>();
        // The workspace takes ownership in the next line. This plain pointer stays behind to
        // answer the calls by hand and is valid only as long as the workspace holds the object.
        FakeTenantApi *api = fake.get();
        Workspace ws(std::move(fake), [] {});
        // The fake leaves a call open until resolve(), so the load finishes when the suite says so
        // and no network time enters the figures.
        auto load = ws.tenants().reload();
        api->listTenantsCalls.back()->resolve(registry);
        QCoro::waitFor(load);
        Navigation navigation;
        AppCommands commands;
        auto root = std::make_unique<TenantsRoot>(navigation, ws, commands);
        root->resize(1200, 800);
        root->show();
        QImage frame(root->size(), QImage::Format_ARGB32_Premultiplied);
        // Handles the queued events first, so that the screen has taken in the last change, and
        // then renders all of it into an image. A figure that ends with this contains a complete
        // repaint, not just the part that changed.
        auto draw = [&] {
            QApplication::processEvents();
            frame.fill(Qt::transparent);
            root->render(&frame);
        };
        draw();
        auto *list = qobject_cast<TenantsScreen *>(root->current());
        if (!list || list->table()->rowCount() != n)
            return fail("the tenants screen did not show the list");
        const std::string scale = format("%.0f", n);

        // Search keystrokes: typing a letter after "e" and deleting it again.
        WendrelSearchField *search = list->searchField();
        search->setFocus();
        QTest::keyClick(search, Qt::Key_E);
        draw();
        std::vector<double> keys;
        for (int i = 0; i < 4 * _o.repeat; ++i) {
            const auto start = Clock::now();
            // Even rounds type "a" and odd ones delete it, so the query alternates between "ea"
            // and "e" and half of the samples are of each kind.
            if (i % 2)
                QTest::keyClick(search, Qt::Key_Backspace);
            else
                QTest::keyClick(search, Qt::Key_A);
            draw();
            keys.push_back(msSince(start));
        }
        // The number of strokes above is even, so "e" is left in the field. Removing it brings the
        // whole list back for the measurements that follow.
        QTest::keyClick(search, Qt::Key_Backspace);
        draw();
        // Exactly 10,000 tenants still fall under the strict limit; only larger lists get the 50
        // ms.
        const double keyLimit = n > 10'000 ? 50 : 16;
        const Stats k = statsOf(keys);
        _rows.push_back({"search keystroke, " + scale + " tenants", timed(k),
                         format("limit %.0f ms", keyLimit), format("%.2f", k.median / keyLimit),
                         format("≤ %.0f ms", keyLimit), verdict(k.median <= keyLimit)});

        // Header-click sorts on a table that has had no idle time to prepare orders.
        std::vector<double> sorts;
        const char *columns[] = {"id", "name", "status", "relays", "gateways"};
        for (int i = 0; i < _o.repeat; ++i) {
            for (const char *column : columns) {
                // Rows and table are made anew for each column, so that no order kept from an
                // earlier sort can shorten this one.
                TenantRows rows;
                rows.update(ws.tenants().tenants());
                TenantsTable table;
                table.resize(1200, 700);
                table.showRows(&rows);
                table.show();
                QApplication::processEvents();
                QImage image(table.size(), QImage::Format_ARGB32_Premultiplied);
                // Filling the rows and showing the table happen before the clock starts. What is
                // timed is the sort and one complete render.
                const auto start = Clock::now();
                table.sortBy(QString::fromLatin1(column));
                image.fill(Qt::transparent);
                table.render(&image);
                sorts.push_back(msSince(start));
            }
        }
        const Stats s = statsOf(sorts);
        _rows.push_back({"header sort, cold, " + scale + " tenants (5 columns)", timed(s),
                         "limit 30 ms", format("%.2f", s.median / 30), "≤ 30 ms",
                         verdict(s.median <= 30)});

        // A burst of 1,000 changed tenants in one batch, as the workspace's flush makes it: a
        // single-tenant refresh each, their answers landing together, then the window drawn.
        std::vector<double> bursts;
        // Spreads the changed tenants over the list: of 100,000 every hundredth is taken. A list
        // of 600 has a step of 1, and the burst then covers its 600 tenants instead of 1,000.
        const int step = std::max(1, n / 1000);
        for (int i = 0; i < _o.repeat; ++i) {
            std::vector<QCoro::Task<>> refreshes;
            // The fake keeps the calls of earlier rounds in its list, so each round notes where
            // its own begin.
            const size_t first = api->getTenantCalls.size();
            for (int k = 0; k < 1000 && k * step < n; ++k)
                refreshes.push_back(ws.tenants().refreshOne(
                    QString::fromStdString(registry.tenants(k * step).id())));
            // The requests are made before this point. Timed are the answers, what the store does
            // with them and the drawing.
            const auto start = Clock::now();
            for (size_t c = first; c < api->getTenantCalls.size(); ++c) {
                // The calls stand in the order in which the refreshes were started, so the
                // position leads back to the tenant: call 7 with a step of 100 is tenant 700.
                const int k = int(c - first);
                cv1::Tenant changed = registry.tenants(k * step);
                // A version that rises with each round and a value that flips between 1 and 0 make
                // every answer differ from what the store holds. An answer equal to it could be
                // passed over and cost nothing.
                changed.set_version(1'000'000 + i);
                changed.mutable_live()->set_receivers_reporting(i % 2 ? 0 : 1);
                api->getTenantCalls[c]->resolve(std::move(changed));
            }
            for (auto &refresh : refreshes)
                QCoro::waitFor(refresh);
            draw();
            bursts.push_back(msSince(start));
        }
        const Stats b = statsOf(bursts);
        // The larger scale has no target here; its row is printed as a mere figure.
        const bool targeted = n <= 10'000;
        _rows.push_back({"burst of 1,000 changes, " + scale + " tenants", timed(b),
                         targeted ? "limit 50 ms" : "—",
                         targeted ? format("%.2f", b.median / 50) : "—", targeted ? "≤ 50 ms" : "—",
                         targeted ? verdict(b.median <= 50) : "—"});

        if (!measurePickers(n, ws, *api))
            return false;

        // The order counts: the view goes first, as it was built on the workspace, and calls still
        // open are failed next, so that nothing is left waiting for an answer when the workspace
        // is disposed of.
        root.reset();
        QApplication::processEvents();
        api->failPending();
        QCoro::waitFor(ws.dispose());
        return true;
    }

    // The jump-to palette over every tenant and 12,000 relays, and the gateways' tenant select.
    bool measurePickers(int n, Workspace &ws, FakeTenantApi &api)
    {
        const int relayCount = _o.smoke ? 1'200 : 12'000;
        const std::string scale = format("%.0f", n);
        cv1::ListRelaysResponse relays;
        for (int i = 0; i < relayCount; ++i) {
            cv1::Relay *r = relays.add_relays();
            r->set_id("relay-" + std::to_string(i));
            // Deals the relays out in turn: with 10,000 tenants, relay 10,003 belongs to tenant 3
            // again.
            r->set_tenant(ws.tenants().tenants()[i % n].id());
            r->set_host("edge-" + std::to_string(i) + ".example.net");
        }
        auto loadRelays = ws.edge().reloadRelays();
        api.listRelaysCalls.back()->resolve(relays);
        QCoro::waitFor(loadRelays);
        if (ws.edge().relays().size() != relayCount)
            return fail("the relays did not load");

        QWidget window;
        window.resize(1200, 800);
        window.show();
        QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
        auto draw = [&] {
            QApplication::processEvents();
            frame.fill(Qt::transparent);
            window.render(&frame);
        };
        draw();

        // Keystrokes in the palette: a query typed a letter at a time and erased again, each
        // answered and drawn. Growing queries narrow the last answer; erasing searches all.
        // Opening: the entries read from the stores, the index folded, the palette drawn.
        const auto opening = Clock::now();
        // Shared ownership, because the palette uses the index while it is open and the ranking
        // below uses it again after the palette has closed.
        auto index = std::make_shared<const JumpIndex>(JumpPalette::entries({}, ws));
        WendrelMenuLayer *palette = JumpPalette::open(&window, index, {}, nullptr);
        WendrelSearchField *field = palette ? palette->findField() : nullptr;
        if (!field)
            return fail("the palette did not open");
        draw();
        const double opened = msSince(opening);
        // The start of a real id from the middle of the list, so the query still finds something
        // when all its letters are typed. An id shorter than six characters gives a shorter query.
        const QString query = QString::fromStdString(ws.tenants().tenants()[n / 2].id()).left(6);
        std::vector<double> keys;
        for (int round = 0; round < _o.repeat; ++round) {
            for (const QChar c : query) {
                const auto start = Clock::now();
                QTest::keyClick(field, c.toLatin1());
                draw();
                keys.push_back(msSince(start));
            }
            // As many deletions as there were letters, so each round begins with an empty field.
            for (int i = 0; i < query.size(); ++i) {
                const auto start = Clock::now();
                QTest::keyClick(field, Qt::Key_Backspace);
                draw();
                keys.push_back(msSince(start));
            }
        }
        palette->close();
        // The same keystrokes answered without drawing: what the ranking itself costs.
        std::vector<double> answers;
        for (int round = 0; round < _o.repeat; ++round) {
            // Prefixes of growing length and then, in the second loop, shrinking ones down to the
            // empty query: for six letters 1 to 6 and 5 to 0, the same queries that typing and
            // erasing go through.
            for (int i = 1; i <= query.size(); ++i) {
                const auto start = Clock::now();
                (void)index->find(query.left(i), JumpPalette::kShownMatches);
                answers.push_back(msSince(start));
            }
            for (int i = query.size() - 1; i >= 0; --i) {
                const auto start = Clock::now();
                (void)index->find(query.left(i), JumpPalette::kShownMatches);
                answers.push_back(msSince(start));
            }
        }
        const Stats a = statsOf(answers);
        const Stats k = statsOf(keys);
        _rows.push_back(
            {"palette keystroke, " + scale + " tenants, " + format("%.0f", relayCount) + " relays",
             format("%.1f ms (worst %.1f)", k.median, k.worst), "limit 16 ms",
             format("%.2f", k.median / 16), "≤ 16 ms", verdict(k.median <= 16)});
        _rows.push_back({"palette ranking alone, " + scale + " tenants",
                         format("%.1f ms (worst %.1f)", a.median, a.worst), "—", "—", "—", "—"});
        _rows.push_back(
            {"palette open, " + scale + " tenants", format("%.0f ms", opened), "—", "—", "—", "—"});

        // The tenant select: its options set as the gateways screen sets them, then opened
        // and drawn with the current tenant halfway down.
        WendrelSelect::Options options{{QString(), QStringLiteral("Any tenant")}};
        // One more than the tenants for "Any tenant", which is also why the opened menu must have
        // n + 1 rows.
        options.reserve(n + 1);
        for (const cv1::Tenant &t : ws.tenants().tenants())
            options.append({QString::fromStdString(t.id()), QString::fromStdString(t.id())});
        auto *select = new WendrelSelect({}, std::nullopt, QStringLiteral("Choose"), 160, &window);
        select->move(20, 20);
        select->show();
        std::vector<double> opens;
        for (int i = 0; i < _o.repeat; ++i) {
            const auto start = Clock::now();
            // The options are set again in every round, so that the figure includes handing over
            // the full list and not only opening the menu.
            select->setOptions(options);
            select->setValue(options[n / 2].first);
            WendrelMenuLayer *menu = select->open();
            draw();
            opens.push_back(msSince(start));
            if (!menu || menu->rowCount() != n + 1)
                return fail("the tenant select did not open on every tenant");
            menu->close();
            // Carries out the deletions that closing has left pending, so that the next round's
            // timing does not pay for them.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const Stats o = statsOf(opens);
        _rows.push_back({"tenant select open, " + scale + " tenants", timed(o), "limit 100 ms",
                         format("%.2f", o.median / 100), "≤ 100 ms", verdict(o.median <= 100)});
        return true;
    }

    SuiteOptions _o;
    // Home and runtime folder of the real executable; it is removed together with this object.
    QTemporaryDir _home;
    QProcess _server;
    Ports _ports;
    // Median in milliseconds, set by measureRoundTrip() before any scenario that derives a limit
    // from it.
    double _roundTrip = 0;
    // The bare client's storm, for the app's storm rows.
    struct
    {
        double perSecond = 0;
        double after = 0;
        Stats caughtUp;
    } _bare;
    std::string _firstTenantId;
    QDateTime _started = QDateTime::currentDateTimeUtc();
    std::vector<Row> _rows;
    std::string _failure;
    bool _diverged = false;
    // The order of these three matters. Members are destroyed from the last to the first, so the
    // window goes before the session it was built on, and the session before the keychain it holds
    // a pointer to.
    InMemorySecureStore _keychain;
    std::unique_ptr<SessionController> _session;
    std::unique_ptr<TenantApp> _app;
    PaintWatch _paints;
    StallProbe _probe;
};

} // namespace

// The offscreen platform warns on every window it sizes; nothing to act on here.
QtMessageHandler standardHandler = nullptr;

// Drops only messages with this text and passes the others to the handler that main() found in
// place.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    if (standardHandler)
        standardHandler(type, context, message);
}

// Serves both roles of the program: with `--child` it becomes the measured process, otherwise it
// runs the suite. Missing `--devserver` or asking for help prints the usage and exits with 2,
// apart from the suite's 0 and 1.
int main(int argc, char **argv)
{
    tuneHeap(); // as the app does
    // As the app's first channel does: the bare client runs with the same gRPC.
    rpc::keepGrpcAlive();
    // Installed before the application object is made, so that messages from the platform's start
    // pass through it as well.
    standardHandler = qInstallMessageHandler(quietOffscreen);
    // The platform is chosen while the QApplication is built, so this must come before it. A value
    // set by the caller is kept, and child processes inherit the result.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the word after the first occurrence of an option. The fallback is used when the option
    // is absent or is the last word and so has no value.
    auto value = [&](const char *name, const QString &fallback = {}) {
        const int at = int(args.indexOf(QString::fromLatin1(name)));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    auto number = [&](const char *name, int fallback) {
        return value(name, QString::number(fallback)).toInt();
    };

    // Decided before the suite's own options are read: a child is given no `--devserver` and would
    // otherwise end with the usage text.
    if (args.contains("--child")) {
        ChildOptions o;
        o.ports = {number("--console-port", 0), number("--identity-port", 0),
                   number("--control-port", 0)};
        o.user = value("--user");
        o.token = value("--token");
        o.tenants = number("--tenants", 0);
        o.gatewaysTarget = number("--gateways-held", 0);
        o.memoryStormSeconds = number("--memory-storm-seconds", 0);
        o.bareList = args.contains("--bare-list");
        return runChild(o);
    }

    SuiteOptions o;
    o.smoke = args.contains("--smoke");
    // Set before the options below are read, which take the current values as their fallbacks.
    // `--smoke --tenants 200` therefore runs with 200 tenants and keeps the other small numbers.
    if (o.smoke) {
        o.tenants = 60;
        o.gateways = 800;
        o.repeat = 1;
        o.stormSeconds = 2;
        o.stormRate = 300;
        o.memoryStormSeconds = 1;
        o.gatewaysHeld = 300;
        o.stormStops = 2;
    }
    o.devserver = value("--devserver");
    o.app = value("--app");
    o.json = value("--json");
    // "cold,storm" selects these two; without the option the list stays empty, which means all of
    // them.
    if (const QString only = value("--only"); !only.isEmpty())
        o.only = only.split(QLatin1Char(','));
    o.tenants = number("--tenants", o.tenants);
    o.gateways = number("--gateways", o.gateways);
    // At least one round: without samples the medians would be 0, and the ratios would be divided
    // by them.
    o.repeat = std::max(1, number("--repeat", o.repeat));
    o.stormSeconds = number("--storm-seconds", o.stormSeconds);
    o.stormRate = number("--storm-rate", o.stormRate);
    o.memoryStormSeconds = number("--memory-storm-seconds", o.memoryStormSeconds);
    o.gatewaysHeld = number("--gateways-held", o.gatewaysHeld);
    o.stormStops = std::max(1, number("--storm-stops", o.stormStops));
    if (o.devserver.isEmpty() || args.contains("--help")) {
        std::fprintf(stderr,
                     "usage: perf_suite --devserver PATH [--app QUARROW] [--smoke] [--tenants N] "
                     "[--gateways N] "
                     "[--repeat N] [--storm-seconds S] [--storm-rate N] "
                     "[--memory-storm-seconds S] [--gateways-held N] [--storm-stops N] "
                     "[--only cold,change,switch,storm,screens] [--json FILE]\n");
        return 2;
    }
    return Suite(o).run();
}
