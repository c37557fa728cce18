#pragma once

#include "app/api/tenant_api.h"
#include "app/state/edge_store.h"
#include "app/state/history_store.h"
#include "app/state/tenants_store.h"
#include "app/state/watcher.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the user is looking at; written by the root view, read when events are routed.
struct WorkspaceView
{
    // The tenant open in the tenants section; none while another section is shown.
    std::optional<QString> tenantId;
    bool gatewaysVisible = false;
};

// The live data hub of one signed-in session: owns the console client, the stores and the
// watch stream, and turns change events into targeted store refreshes. Made by the session
// controller when a session opens, disposed when it closes. GUI thread only.
class Workspace final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kBatchDelay{200};
    // How many refreshes a flush starts before it lets the event loop turn.
    static constexpr size_t kStartsPerTurn = 50;
    // How many objects' refreshes may be under way at once. More in flight share the
    // transport's writes and wake-ups (a storm's refreshes keep up better), but a request made
    // meanwhile by a screen queues behind them.
    static constexpr int kMaxUnderWay = 512;
    // After this many refreshes, or objects brought by whole lists and pages, the first calm
    // second (none under way) hands the heap's freed pages back to the system: a storm of
    // changes or a long list loaded leaves megabytes of them, which the allocator would
    // otherwise keep for the rest of the session.
    static constexpr int kCalmAfterRefreshes = 1000;
    static constexpr std::chrono::milliseconds kCalmDelay{1000};

    Workspace(std::unique_ptr<TenantApi> api, std::function<void()> onExpired,
              std::chrono::milliseconds batchDelay = kBatchDelay, WatchTimings watchTimings = {},
              QObject *parent = nullptr);
    ~Workspace() override;

    // Starts the watch stream; the stores load when screens ask for them.
    void start();
    // Loads the tenants list as soon as the stream is first ready, whoever asks for it; asked
    // for sooner, it waits for that. A list fetched before the stream was ready may predate
    // changes the stream never sends, so the ready would fetch it a second time. It waits at
    // most kFirstListWait, and no longer once the stream has failed.
    void loadTenantsWhenReady();
    static constexpr std::chrono::milliseconds kFirstListWait{2000};
    // Drops pending events, stops the stream, disposes every store and closes the client.
    QCoro::Task<> dispose();

    TenantApi &api() { return *_api; }
    TenantsStore &tenants() { return _tenants; }
    EdgeStore &edge() { return _edge; }
    WatchController &watcher() { return _watcher; }
    WatchStatus status() const { return _watcher.status(); }
    bool paused() const { return _watcher.paused(); }
    // Since when live changes have not been followed (the stream paused), none while they are:
    // what the stores hold is as of then.
    const std::optional<QDateTime> &pausedSince() const { return _pausedSince; }
    WorkspaceView &view() { return _view; }

    // The tenant's history store, kept open; another tenant's open one is disposed. Not loaded.
    HistoryStore &openHistory(const QString &tenantId);
    void closeHistory();
    // The open history store, if any.
    HistoryStore *history() const { return _history.data(); }

    // Replaces what runs once the refreshes calm down after a burst (the heap's hand-back),
    // and how long the calm must last.
    void setOnCalm(std::function<void()> onCalm, std::chrono::milliseconds after = kCalmDelay);

private:
    // The events collected for one object in this batch.
    struct Pending
    {
        ChangeKind kind;
        // Every event of the batch for this object was a live-state update.
        bool liveOnly;
    };

    struct ObjectKey
    {
        ObjectType type;
        QString id;
        bool operator==(const ObjectKey &) const = default;
        friend size_t qHash(const ObjectKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, int(key.type), key.id);
        }
    };

    // What one handler found out about its object.
    struct Outcome
    {
        Outcome(bool historyMayHaveChanged, bool deletedOwnerUnknown)
            : historyMayHaveChanged(historyMayHaveChanged), deletedOwnerUnknown(deletedOwnerUnknown)
        {
        }
        bool historyMayHaveChanged;
        // A deletion of an object no store held: some tenant's counts changed.
        bool deletedOwnerUnknown;
    };

    static void _join(Pending &pending, ChangeKind kind, bool live);
    void _collect(const Change &change);
    QCoro::Task<> _flushNow();
    // Counts a handler as under way for as long as it lives.
    class UnderWay
    {
    public:
        explicit UnderWay(Workspace *workspace) : _workspace(workspace)
        {
            ++workspace->_underWay;
            ++workspace->_refreshesSinceCalm;
            workspace->_calmTimer.stop();
        }
        ~UnderWay()
        {
            if (_workspace && --_workspace->_underWay == 0)
                _workspace->_maybeCalm();
        }
        UnderWay(const UnderWay &) = delete;
        UnderWay &operator=(const UnderWay &) = delete;

    private:
        QPointer<Workspace> _workspace;
    };

    QCoro::Task<Outcome> _tenantHandler(QString id, Pending pending);
    QCoro::Task<Outcome> _ownedHandler(ObjectType type, QString id, ChangeKind kind);
    QCoro::Task<> _ready();
    void _releaseTenants();
    void _maybeCalm();

    std::unique_ptr<TenantApi> _api; // first: the stores below hold references to it
    TenantsStore _tenants;
    EdgeStore _edge;
    WatchController _watcher;
    QPointer<HistoryStore> _history; // a child of this workspace
    WorkspaceView _view;
    // Insertion-ordered: the batch flushes objects in the order their first event arrived.
    std::vector<std::pair<ObjectKey, Pending>> _pending;
    QHash<ObjectKey, std::size_t> _pendingIndex;
    // Objects of flushes still starting their refreshes, whose own refresh has not started: a
    // new event for one joins it as if it had come in that batch, since that refresh starts
    // after the event anyway. A storm then costs what the app can do, not one refresh per
    // object per batch.
    QHash<ObjectKey, Pending *> _unstarted;
    QTimer _flushTimer;
    std::chrono::milliseconds _batchDelay;
    int _underWay = 0; // handlers started and not finished
    int _refreshesSinceCalm = 0;
    QTimer _calmTimer;
    std::function<void()> _onCalm;
    bool _disposed = false;
    bool _tenantsHeld = false; // the first list load waits for the stream's first ready
    std::optional<QDateTime> _pausedSince;
};
