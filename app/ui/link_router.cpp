#include "app/ui/link_router.h"

#include "app/api/errors.h"
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/workspace.h"

namespace {

QCoro::Task<> read(TenantApi &api, DeepLink link)
{
    switch (link.target) {
    case LinkTarget::tenant:
        (void)co_await api.getTenant(link.id);
        co_return;
    case LinkTarget::relay:
        (void)co_await api.getRelay(link.id);
        co_return;
    case LinkTarget::gateway:
        (void)co_await api.getGateway(link.id);
        co_return;
    }
}

} // namespace

void LinkRouter::attach(SessionController &session, Navigation &navigation)
{
    _session = &session;
    _navigation = &navigation;
    connect(&session, &SessionController::changed, this, &LinkRouter::_sessionChanged);
    connect(&navigation, &Navigation::changed, this, &LinkRouter::_navigationChanged);
    if (_pending) {
        _openPending();
        emit changed();
    }
}

void LinkRouter::receive(const QString &text)
{
    if (!text.isEmpty()) {
        _forgetOpened();
        const ParsedLink parsed = parseDeepLink(text);
        if (parsed.link) {
            _pending = parsed.link;
            _notice.reset();
            _openPending();
        } else {
            _pending.reset();
            _notice = Notice{NoticeKind::refused,
                             QStringLiteral("Quarrow cannot open this link. ") + parsed.error};
        }
        emit changed();
    }
    emit activationRequested();
}

void LinkRouter::dismiss()
{
    if (!_notice && !_pending)
        return;
    _forgetOpened();
    _pending.reset();
    _notice.reset();
    emit changed();
}

bool LinkRouter::_signedIn() const
{
    return _session && _session->workspace() && _session->user();
}

void LinkRouter::_forgetOpened()
{
    ++_generation;
    _opened.reset();
}

void LinkRouter::_sessionChanged()
{
    if (_signedIn()) {
        if (_pending) {
            _openPending();
            emit changed();
        }
        return;
    }
    // Signed out: what the server said was missing belongs to the session that ended.
    _forgetOpened();
    if (_notice && _notice->kind == NoticeKind::notFound) {
        _notice.reset();
        emit changed();
    }
}

void LinkRouter::_navigationChanged()
{
    // The user has moved on from the view the link opened: its notice no longer applies.
    if (!_opened || !_navigation || navigationShows(*_navigation, *_opened))
        return;
    _forgetOpened();
    if (_notice && _notice->kind == NoticeKind::notFound) {
        _notice.reset();
        emit changed();
    }
}

// Opens the waiting link when someone is signed in, else says that it waits. Callers notify.
void LinkRouter::_openPending()
{
    if (!_pending)
        return;
    if (!_signedIn() || !_navigation) {
        _notice = Notice{NoticeKind::waiting,
                         QStringLiteral("Sign in to open %1.").arg(deepLinkText(*_pending))};
        return;
    }
    const DeepLink link = *std::exchange(_pending, std::nullopt);
    _notice.reset();
    openDeepLink(*_navigation, link);
    _opened = link; // after opening: the navigation's notification must not take it back
    _check(link, _generation);
}

// The screens show their own loading and failures; only the server can tell that an id names
// nothing at all.
QCoro::Task<> LinkRouter::_check(DeepLink link, quint64 generation)
{
    QPointer<LinkRouter> self(this);
    QPointer<Workspace> workspace = _session ? _session->workspace() : nullptr;
    if (!workspace)
        co_return;
    bool missing = false;
    try {
        co_await read(workspace->api(), link);
    } catch (const ApiError &e) {
        missing = e.isNotFound();
    } catch (...) {
        // Anything else is the screen's to show.
    }
    if (!self || generation != _generation || !missing)
        co_return;
    _notice = Notice{NoticeKind::notFound, QStringLiteral("Not found: no %1 has the id “%2”.")
                                               .arg(linkTargetName(link.target), link.id)};
    emit changed();
}
