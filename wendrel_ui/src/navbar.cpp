/*
 * Lays out and paints a page's top bar as one horizontal row: a leading box, a stretching title
 * block and a trailing box. The constructor creates both boxes first and then feeds its lists
 * through the same add methods that later callers use, so views stand in the order they were
 * added. The fill and the bottom line are painted by hand from the current theme palette.
 */
#include "wendrel_ui/src/navbar.h"

#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/metrics.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

WendrelNavBar::WendrelNavBar(const QString &title, const QString &subtitle,
                             QList<QWidget *> leading, QList<QWidget *> trailing, QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(WendrelMetrics::NavBar::height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(WendrelMetrics::NavBar::padX, 0, WendrelMetrics::NavBar::padX,
                            1); // 1 px for the separator line
    row->setSpacing(WendrelMetrics::NavBar::gap);
    _leading = new QHBoxLayout;
    _leading->setSpacing(WendrelMetrics::NavBar::gap);
    _leading->setContentsMargins(0, 0, 0, 0);
    row->addLayout(_leading);
    auto *block = new QVBoxLayout;
    block->setSpacing(0);
    block->setContentsMargins(0, 0, 0, 0);
    // This stretch and its twin below the labels centre the text vertically; a hidden subtitle
    // takes no space, so a lone title sits in the middle.
    block->addStretch(1);
    _title = new WendrelLabel(title,
                              WendrelTextRole::body({}, WendrelMetrics::NavBar::titleWeight)
                                  .withSize(WendrelMetrics::NavBar::titleSize),
                              this);
    _subtitle = new WendrelLabel(subtitle, WendrelTextRole::caption(), this);
    _subtitle->setVisible(!subtitle.isEmpty());
    block->addWidget(_title);
    block->addWidget(_subtitle);
    block->addStretch(1);
    row->addLayout(block, 1);
    _trailing = new QHBoxLayout;
    _trailing->setSpacing(WendrelMetrics::NavBar::gap);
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
    // Reparenting hides a widget, so the show() at the end is needed even for a view that was
    // visible before.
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
    // Drawn after the fill because the separator colour is translucent and blends with the bar. It
    // covers the bottom pixel row that the layout's margin keeps free.
    p.fillRect(QRect(0, height() - 1, width(), 1), palette.separator);
}
