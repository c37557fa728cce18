/*
 * Builds and joins the widgets of a list with detail: the table, an optional "Load more" row, the
 * error note and the split pane. The constructor makes them and fill() then places them in a
 * screen. A selection, from the table or from code, goes through select(), which records it,
 * updates the table and then tells the screen, whose onSelect can redraw the detail side.
 */
#include "app/ui/record_list.h"

#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

RecordListParts::RecordListParts(WendrelTable *table, RecordListSetup setup)
    : _table(table), _setup(std::move(setup))
{
    _error = new ErrorNote;
    _error->hide();
    // Names are read from _setup, because the parameter has been moved from. The note and the
    // split pane have no parent until fill() places them.
    _error->setObjectName(_setup.name + QStringLiteral("-error"));

    _table->setObjectName(_setup.name + QStringLiteral("-table"));
    _table->setAccessibleName(_setup.title);
    _table->setInitialSort(_setup.sortColumn, _setup.ascending);
    _table->setRowHeight(WendrelMetrics::Table::rowHeight);
    _table->setOnSelectionChanged([this](const QSet<QString> &keys) { select(keys); });

    QWidget *list = _table;
    if (_setup.loadMore) {
        _more =
            new WendrelButton(QStringLiteral("Load more"), WendrelButtonKind::secondary, [this] {
                // A missing canLoadMore counts as yes.
                if (_setup.canLoadMore && !_setup.canLoadMore())
                    return;
                // The rows being read stay where they are while the new ones are sorted in.
                _table->keepReadingPosition();
                _setup.loadMore();
            });
        _more->setObjectName(_setup.name + QStringLiteral("-more"));
        _moreRow = new QWidget;
        auto *moreLayout = new QHBoxLayout(_moreRow);
        moreLayout->setContentsMargins(8, 8, 8, 8);
        moreLayout->addWidget(_more);
        if (_setup.besideMore)
            moreLayout->addWidget(_setup.besideMore);
        moreLayout->addStretch(1);
        list = new QWidget;
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(0);
        listLayout->addWidget(_table, 1);
        listLayout->addWidget(_moreRow);
    }
    _split = new WendrelSplitPane(list, new WendrelEmpty(_setup.placeholder), _setup.detailWidth,
                                  WendrelMetrics::SplitPane::minDetailWidth);
}

QWidget *RecordListParts::detail() const
{
    return _split->detail();
}

void RecordListParts::select(const QSet<QString> &keys)
{
    _selection = keys;
    _table->setSelected(keys);
    // Called last, so that the callback already sees the new selection(). It also runs when the
    // same keys are chosen again.
    if (_setup.onSelect)
        _setup.onSelect();
}

void RecordListParts::reveal(const QString &key)
{
    if (const int row = _table->rowOfKey(key); row >= 0)
        _table->reveal(row);
}

void RecordListParts::fill(QWidget *screen, WendrelNavBar *navBar, QWidget *above) const
{
    // Without a navigation bar the screen itself takes the layout, else an inner widget does and
    // the scaffold wraps it. The screen must not have a layout yet, as a widget holds one at a
    // time.
    QWidget *body = navBar ? new QWidget : screen;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    if (above)
        bodyLayout->addWidget(above);
    bodyLayout->addWidget(_error);
    bodyLayout->addWidget(_split, 1);
    if (!navBar)
        return;
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WendrelScaffold(body, navBar));
}

// For lists set up with loadMore: the row and its button are null otherwise.
void RecordListParts::showMore(bool pagesLeft, bool loading)
{
    _moreRow->setVisible(pagesLeft);
    _more->setBusy(loading);
}

void RecordListParts::showPlaceholder()
{
    if (!qobject_cast<WendrelEmpty *>(_split->detail()))
        _split->setDetail(new WendrelEmpty(_setup.placeholder));
}

void RecordListParts::_setDetail(QWidget *detail)
{
    _split->setDetail(detail);
}
