#pragma once

#include "app/ui/widgets/format.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/table.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <concepts>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ErrorNote;
class WendrelButton;
class WendrelNavBar;
class WendrelSplitPane;

// A column that shows a text and sorts by the same text.
template <class Row, class Text>
WendrelColumn<Row> textColumn(const QString &id, const QString &title, Text text, int flex)
{
    return {.id = id,
            .title = title,
            .cell = [text](const Row &r) { return WendrelCell(text(r)); },
            .sortKey = [text](const Row &r) { return WendrelSortKey(text(r)); },
            .flex = flex};
}

// How a RecordList looks and what it does beside showing records.
struct RecordListSetup
{
    QString name = {};  // the object names "{name}-table", "{name}-error" and "{name}-more"
    QString title = {}; // the table's accessible name
    QString sortColumn = {};
    bool ascending = true;
    QString placeholder = {}; // the detail side while nothing is selected
    double detailWidth = WendrelMetrics::SplitPane::detailWidth;
    std::function<void()> onSelect = {}; // after the user or the screen chose other rows
    // Given for a paged list: "Load more" under the table loads the next page, keeping the
    // rows being read where they are while the new ones are sorted in. It does nothing while
    // canLoadMore, when given, says no (the store has gone, or is closed).
    std::function<bool()> canLoadMore = {};
    std::function<void()> loadMore = {};
    QWidget *besideMore = nullptr; // shown right of "Load more"
};

// The part of a RecordList that does not depend on the kind of record.
class RecordListParts
{
public:
    RecordListParts(const RecordListParts &) = delete;
    RecordListParts &operator=(const RecordListParts &) = delete;

    ErrorNote *error() const { return _error; }
    // The detail side: the selected record's detail or the placeholder.
    QWidget *detail() const;
    const QSet<QString> &selection() const { return _selection; }
    void select(const QSet<QString> &keys);
    // Brings the row with `key` into view, if the table shows it.
    void reveal(const QString &key);

    // Fills `screen` with `above` (when given), the error note and the split pane, one under
    // the other; under `navBar` on a page when one is given.
    void fill(QWidget *screen, WendrelNavBar *navBar = nullptr, QWidget *above = nullptr) const;
    // The "Load more" row of a paged list: shown while pages are left, busy while one loads.
    void showMore(bool pagesLeft, bool loading);
    // The placeholder on the detail side, unless it is there already.
    void showPlaceholder();

protected:
    RecordListParts(WendrelTable *table, RecordListSetup setup);
    void _setDetail(QWidget *detail);

    WendrelTable *_table;
    QSet<QString> _selection;

private:
    RecordListSetup _setup;
    ErrorNote *_error;
    WendrelButton *_more = nullptr;
    QWidget *_moreRow = nullptr;
    WendrelSplitPane *_split;
};

// The list-with-detail of a screen over records of one kind: a table of the records (with
// "Load more" under it for a paged list) and beside it the selected record's detail or a
// placeholder, with an error note above both. The screen keeps it as a member, places it with
// fill() and redraws through it. Records are named in the table and the selection by their
// `id()` as text, or by `key` for records without one.
template <class Record> class RecordList final : public RecordListParts
{
public:
    using Table = WendrelTableOf<const Record *>;
    static constexpr bool kHasId = requires(const Record &r)
    {
        {
            r.id()
            } -> std::convertible_to<const std::string &>;
    };

    RecordList(std::vector<WendrelColumn<const Record *>> columns, RecordListSetup setup,
               std::function<QString(const Record &)> key = {})
        : RecordListParts(new Table(std::move(columns),
                                    [key](const Record *r) {
                                        if constexpr (kHasId)
                                            return qs(r->id());
                                        else
                                            return key(*r);
                                    }),
                          std::move(setup)),
          _key(std::move(key))
    {
    }

    Table *table() const { return static_cast<Table *>(_table); }
    // The records as last taken; the table's rows point into this copy, which stays as it is
    // because a store never changes a list it handed out.
    const QList<Record> &shown() const { return _shown; }

    // Takes `records` when they are another list than the one shown; whether they were.
    bool take(const QList<Record> &records)
    {
        if (_shown.constData() == records.constData() && _shown.size() == records.size())
            return false;
        _shown = records;
        return true;
    }

    // Shows the records that `keep` keeps, in their order; how many it kept.
    template <class Keep> int setRows(Keep keep)
    {
        std::vector<const Record *> rows;
        rows.reserve(size_t(_shown.size()));
        for (const Record &r : std::as_const(_shown)) {
            if (keep(r))
                rows.push_back(&r);
        }
        const int count = int(rows.size());
        table()->setRows(std::move(rows));
        return count;
    }
    int setRows()
    {
        return setRows([](const Record &) { return true; });
    }

    // The first record in the list's order that is selected, or null.
    const Record *selected() const
    {
        if (_selection.isEmpty())
            return nullptr;
        if constexpr (kHasId) {
            // The ids compared as they come, without making a text of each.
            std::vector<std::string> chosen;
            for (const QString &key : _selection)
                chosen.push_back(key.toStdString());
            for (const Record &r : _shown) {
                if (std::find(chosen.begin(), chosen.end(), r.id()) != chosen.end())
                    return &r;
            }
        } else {
            for (const Record &r : _shown) {
                if (_selection.contains(_key(r)))
                    return &r;
            }
        }
        return nullptr;
    }

    // The detail of `record` on the detail side, or the placeholder when it is null. A detail
    // of type `Detail` for which `same` holds stays, so a selection in its texts survives
    // updates; else `make` makes a new one.
    template <class Detail, class Same, class Make>
    void showDetail(const Record *record, Same same, Make make)
    {
        if (!record) {
            showPlaceholder();
            return;
        }
        if (auto *current = qobject_cast<Detail *>(detail()); current && same(*current))
            return;
        _setDetail(make());
    }

private:
    std::function<QString(const Record &)> _key;
    QList<Record> _shown;
};
