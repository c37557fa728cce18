/*
 * Shows the link router's current notice as a banner and hides itself when there is none. The
 * router owns the state: Close only calls dismiss(), and the changed signal that follows leads
 * back to _render(), which hides the widget.
 */
#include "app/ui/link_notice.h"

#include "app/ui/link_router.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"

#include <QVBoxLayout>

LinkNotice::LinkNotice(LinkRouter &router, QWidget *parent) : QWidget(parent), _router(&router)
{
    setObjectName(QStringLiteral("link-notice"));
    // The button's handler holds a guarded pointer, so pressing Close after the router is gone
    // does nothing.
    QPointer<LinkRouter> r = _router;
    auto *close = new WendrelButton(QStringLiteral("Close"), WendrelButtonKind::secondary, [r] {
        if (r)
            r->dismiss();
    });
    close->setCompact(true);
    close->setObjectName(QStringLiteral("link-notice-close"));
    _banner = new WendrelBanner(QString(), WendrelTone::neutral, close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(_banner);
    connect(&router, &LinkRouter::changed, this, &LinkNotice::_render);
    // The router may already hold a notice from before this widget existed, and no signal would
    // announce that one.
    _render();
}

void LinkNotice::_render()
{
    const auto notice = _router ? _router->notice() : std::nullopt;
    if (!notice) {
        hide();
        return;
    }
    if (parentWidget())
        show(); // a widget without a parent would show as a window of its own
    _banner->setMessage(notice->message);
    switch (notice->kind) {
    case LinkRouter::NoticeKind::waiting:
        _banner->setTone(WendrelTone::accent);
        break;
    case LinkRouter::NoticeKind::refused:
        _banner->setTone(WendrelTone::danger);
        break;
    case LinkRouter::NoticeKind::notFound:
        _banner->setTone(WendrelTone::warning);
        break;
    }
}
