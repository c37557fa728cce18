#include "wendrel_ui/src/navbar.h"

#include "wendrel_ui/src/label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Metrics (the padding and gap are the kit's "small gap").
constexpr int kBarHeight = 46;
constexpr int kBarPadX = 12;
constexpr int kBarGap = 8;
constexpr int kBarTitleWeight = 600;
constexpr double kBarTitleSize = 14;

} // namespace

WendrelNavBar::WendrelNavBar(const QString &title, const QString &subtitle,
                             QList<QWidget *> leading, QList<QWidget *> trailing, QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kBarPadX, 0, kBarPadX, 1); // 1 px for the separator line
    row->setSpacing(kBarGap);
    _leading = new QHBoxLayout;
    _leading->setSpacing(kBarGap);
    _leading->setContentsMargins(0, 0, 0, 0);
    row->addLayout(_leading);
    auto *block = new QVBoxLayout;
    block->setSpacing(0);
    block->setContentsMargins(0, 0, 0, 0);
    block->addStretch(1);
    _title = new WendrelLabel(
        title, WendrelTextRole::body({}, kBarTitleWeight).withSize(kBarTitleSize), this);
    _subtitle = new WendrelLabel(subtitle, WendrelTextRole::caption(), this);
    _subtitle->setVisible(!subtitle.isEmpty());
    block->addWidget(_title);
    block->addWidget(_subtitle);
    block->addStretch(1);
    row->addLayout(block, 1);
    _trailing = new QHBoxLayout;
    _trailing->setSpacing(kBarGap);
    _trailing->setContentsMargins(0, 0, 0, 0);
    row->addLayout(_trailing);
    for (QWidget *w : leading)
        addLeading(w);
    for (QWidget *w : trailing)
        addTrailing(w);
    setAccessibleName(title);
}

void WendrelNavBar::setTitle(const QString &title)
{
    _title->setText(title);
    setAccessibleName(title);
}

void WendrelNavBar::setSubtitle(const QString &subtitle)
{
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
}

void WendrelNavBar::addLeading(QWidget *view)
{
    view->setParent(this);
    _leading->addWidget(view, 0, Qt::AlignVCenter);
    view->show();
}

void WendrelNavBar::addTrailing(QWidget *view)
{
    view->setParent(this);
    _trailing->addWidget(view, 0, Qt::AlignVCenter);
    view->show();
}

void WendrelNavBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const WendrelPalette &palette = WendrelTheme::of(this);
    p.fillRect(rect(), palette.barBackground);
    p.fillRect(QRect(0, height() - 1, width(), 1), palette.separator);
}
