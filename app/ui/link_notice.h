#pragma once

#include <QPointer>
#include <QWidget>

class LinkRouter;
class WendrelBanner;

// The link router's notice above the page: a link waiting for sign-in, a link refused, or one
// to something that does not exist. Hidden while there is nothing to say; Close dismisses it.
class LinkNotice final : public QWidget
{
    Q_OBJECT
public:
    explicit LinkNotice(LinkRouter &router, QWidget *parent = nullptr);

    WendrelBanner *banner() const { return _banner; }

private:
    void _render();

    QPointer<LinkRouter> _router;
    WendrelBanner *_banner;
};
