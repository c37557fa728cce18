/*
 * Shows a tenant's audit entries in a sortable table beside a detail of the chosen one. Showing
 * the tab opens the workspace's history store and connects its changes to the redraw, which feeds
 * the record list, the table's texts and the detail; hiding it from the app closes the store
 * again. The detail keeps its own copy of the entry and shows both JSON texts, raw or indented,
 * under a list of the members that differ. Whether they are indented is remembered by the tab and
 * handed to each new detail.
 */
#include "app/ui/tenants/history_tab.h"

#include "app/state/history_store.h"
#include "app/state/workspace.h"
#include "app/ui/widgets/detail_parts.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/table.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>

#include <google/protobuf/util/message_differencer.h>

#include <set>

namespace {

QString objectText(const cv1::AuditEntry *e)
{
    return qs(e->object_type()) + QLatin1Char(' ') + qs(e->object_id());
}

std::vector<WendrelColumn<const cv1::AuditEntry *>> historyColumns()
{
    using E = const cv1::AuditEntry *;
    std::vector<WendrelColumn<E>> columns;
    // Sorts by sequence number rather than by the displayed text, so entries that show the same
    // time still have a definite order.
    columns.push_back({.id = QStringLiteral("time"),
                       .title = QStringLiteral("Time"),
                       .cell = [](E e) { return WendrelCell(formatTime(stampTime(e->time()))); },
                       .sortKey = [](E e) { return WendrelSortKey(e->seq()); },
                       .flex = 3});
    columns.push_back(textColumn<E>(
        QStringLiteral("user"), QStringLiteral("Who"), [](E e) { return qs(e->user()); }, 2));
    columns.push_back(textColumn<E>(
        QStringLiteral("action"), QStringLiteral("Action"), [](E e) { return qs(e->action()); },
        2));
    columns.push_back(
        textColumn<E>(QStringLiteral("object"), QStringLiteral("Object"), objectText, 3));
    return columns;
}

// Beside "Load more" while the sort is not newest first.
WendrelLabel *sortedAmongLabel()
{
    // Starts empty and hidden; _renderSortedAmong gives it text once the table has some.
    auto *label = new WendrelLabel(QString(), WendrelTextRole::secondary());
    label->setObjectName(QStringLiteral("history-sorted-among"));
    label->hide();
    return label;
}

// Menlo where it exists (macOS), else the platform's fixed-pitch font: JSON reads best
// monospaced.
QString monospaceFamily()
{
    // Looked up on the first call and kept, since the font database need not be asked for each
    // text. The application object must exist by then.
    static const QString family =
        QFontDatabase::hasFamily(QStringLiteral("Menlo"))
            ? QStringLiteral("Menlo")
            : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

// Walks both values side by side and appends the dotted path of each difference. Before
// {"a":{"x":1,"y":2}} and after {"a":{"x":1,"y":3},"b":[1]} give "a.y" and "b".
void collectChanges(const QJsonValue &before, const QJsonValue &after, const QString &path,
                    QStringList &out)
{
    // Descends only where both sides are objects. Arrays are compared whole, so [1,2] against
    // [1,3] reports the array's own path without an index, and an object replaced by a number
    // reports just the object's path.
    if (before.isObject() && after.isObject()) {
        const QJsonObject b = before.toObject();
        const QJsonObject a = after.toObject();
        // The union of both sides' keys; the set visits a shared key once and puts the paths in
        // key order.
        std::set<QString> keys;
        for (auto it = b.begin(); it != b.end(); ++it)
            keys.insert(it.key());
        for (auto it = a.begin(); it != a.end(); ++it)
            keys.insert(it.key());
        for (const QString &key : keys) {
            const QString sub = path.isEmpty() ? key : path + QLatin1Char('.') + key;
            // A key missing on one side yields an undefined value there, which differs even from
            // null, so added and removed members are reported too. An object found on one side
            // only is reported as a whole, not member by member.
            collectChanges(b.value(key), a.value(key), sub, out);
        }
        return;
    }
    if (before != after)
        out.append(path);
}

// One side of the entry: its caption with a copy button, then the JSON as received, or
// "(none)". Copy always copies the text as received, whichever way it is shown.
QWidget *jsonSide(const QString &caption, const QString &json, const QString &key,
                  WendrelSelectableText **textOut)
{
    auto *side = new QWidget;
    auto *column = new QVBoxLayout(side);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(4);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(8);
    head->addWidget(new WendrelLabel(caption, WendrelTextRole::caption()), 1, Qt::AlignBottom);
    // With no text there is nothing to copy, so the caption stands alone above "(none)".
    if (!json.isEmpty()) {
        auto *copy = new WendrelButton(QStringLiteral("Copy"), WendrelButtonKind::secondary);
        copy->setGlyph(WendrelGlyph::copy);
        copy->setCompact(true);
        copy->setObjectName(QStringLiteral("history-copy-%1").arg(key));
        copy->setAccessibleName(QStringLiteral("Copy %1").arg(caption));
        QPointer<WendrelButton> button(copy);
        // The text is captured by value, so the button copies what was received even while the
        // indented form is displayed.
        copy->setOnPressed([button, json] {
            QGuiApplication::clipboard()->setText(json);
            if (!button)
                return;
            button->setLabel(QStringLiteral("Copied"));
            // The label goes back after a second and a half. With the button as context, the
            // timer's call is dropped if the detail is deleted first.
            QTimer::singleShot(1500, button, [button] {
                if (button)
                    button->setLabel(QStringLiteral("Copy"));
            });
        });
        head->addWidget(copy, 0, Qt::AlignBottom);
    }
    column->addLayout(head);
    // The raw text is only a start; AuditDetail sets it again through the returned pointer once
    // both sides exist.
    auto *text = new WendrelSelectableText(
        json.isEmpty() ? QStringLiteral("(none)") : json,
        WendrelTextRole::body().withFamily(monospaceFamily()).withSize(11));
    text->setObjectName(QStringLiteral("history-%1").arg(key));
    column->addWidget(text);
    *textOut = text;
    return side;
}

} // namespace

QString prettyJson(const QString &json)
{
    // Parsing serves only as a check, and its result is thrown away. The scan below relies on it:
    // in valid JSON the brackets match, so the depth can't fall below zero, and each string has an
    // end.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return json;
    // Re-indents the text itself rather than writing the parsed document back, which would
    // sort the members and rewrite numbers: the order and the digits stay as received.
    QString out;
    out.reserve(json.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    auto newline = [&out, &depth] {
        out += QLatin1Char('\n');
        out += QString(depth * 2, QLatin1Char(' '));
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        // Inside a string everything is copied untouched, so braces, commas and spaces in a value
        // don't affect the layout.
        if (inString) {
            out += c;
            // A backslash covers exactly one following character. In "a\"b" the inner quote is
            // therefore skipped as an end, while in "a\\" the second backslash is used up and the
            // quote after it closes the string.
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        // Whitespace between tokens is dropped because the scan writes its own; text that was
        // already indented comes out the same as compact text.
        if (c.isSpace())
            continue;
        // {"a":[1,2],"b":{}} becomes seven lines: the opening brace, "a": [ indented by two, 1,
        // and 2 each indented by four, the closing bracket with its comma back at two, "b": {} at
        // two, and the closing brace at the margin.
        switch (c.unicode()) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[': {
            out += c;
            // An empty object or array stays on its line.
            qsizetype next = i + 1;
            // Looks past spaces for the closing bracket, so "{ }" is written as "{}".
            while (next < json.size() && json[next].isSpace())
                ++next;
            if (next < json.size() &&
                (json[next] == QLatin1Char('}') || json[next] == QLatin1Char(']'))) {
                out += json[next];
                // Moves on to the closing bracket, which has just been written. The depth was
                // never raised for it, so its own case must not run.
                i = next;
                break;
            }
            ++depth;
            newline();
            break;
        }
        case '}':
        case ']':
            // Lowered before the line break, so that the closing bracket lines up with the line
            // that opened it.
            --depth;
            newline();
            out += c;
            break;
        case ',':
            out += c;
            newline();
            break;
        case ':':
            out += QStringLiteral(": ");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QStringList changedKeys(const QString &beforeJson, const QString &afterJson)
{
    // Text that is empty or fails to parse gives a document that is no object, so an entry with
    // only one side returns an empty list and gets no "Changed" line.
    const QJsonDocument before = QJsonDocument::fromJson(beforeJson.toUtf8());
    const QJsonDocument after = QJsonDocument::fromJson(afterJson.toUtf8());
    if (!before.isObject() || !after.isObject())
        return {};
    QStringList out;
    collectChanges(before.object(), after.object(), QString(), out);
    return out;
}

AuditDetail::AuditDetail(const cv1::AuditEntry &entry, bool formatted,
                         std::function<void(bool)> onFormatted, QWidget *parent)
    : QWidget(parent), _entry(entry), _onFormatted(std::move(onFormatted))
{
    setObjectName(QStringLiteral("history-detail-%1").arg(entry.seq()));
    QList<QWidget *> lines;
    auto *headline = new WendrelLabel(
        QStringLiteral("%1 %2 %3")
            .arg(qs(entry.action()), qs(entry.object_type()), qs(entry.object_id())),
        WendrelTextRole::headline());
    headline->setObjectName(QStringLiteral("history-detail-title"));
    headline->setWrap(true);
    lines << headline;
    const QStringList changed = changedKeys(qs(entry.before_json()), qs(entry.after_json()));
    if (!changed.isEmpty()) {
        auto *keys =
            new WendrelLabel(QStringLiteral("Changed: ") + changed.join(QStringLiteral(", ")),
                             WendrelTextRole::body(WendrelTone::accent));
        keys->setObjectName(QStringLiteral("history-changed"));
        keys->setWrap(true);
        lines << keys;
    }
    // Shown as received; indenting is the reader's choice, and it changes no character of
    // what Copy takes.
    _formatted = new WendrelButton(QStringLiteral("Formatted"), WendrelButtonKind::secondary);
    _formatted->setObjectName(QStringLiteral("history-formatted"));
    _formatted->setCompact(true);
    _formatted->setCheckable(true);
    _formatted->setOnPressed([this] { // a click has turned the check already
        _show(_formatted->isChecked());
        if (_onFormatted)
            _onFormatted(_formatted->isChecked());
    });
    auto *toggleRow = new QWidget;
    auto *toggleLayout = new QHBoxLayout(toggleRow);
    toggleLayout->setContentsMargins(0, 8, 0, 0);
    toggleLayout->addWidget(_formatted);
    toggleLayout->addStretch(1);
    lines << toggleRow;
    // jsonSide also stores its text widget in the member passed last; both must be set before
    // _show runs at the end.
    lines << jsonSide(QStringLiteral("Before"), qs(entry.before_json()), QStringLiteral("before"),
                      &_before);
    lines << jsonSide(QStringLiteral("After"), qs(entry.after_json()), QStringLiteral("after"),
                      &_after);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detailColumn(lines));
    // The starting state comes from the caller, so it is applied here without calling
    // _onFormatted.
    _formatted->setChecked(formatted);
    _show(formatted);
}

bool AuditDetail::formatted() const
{
    return _formatted->isChecked();
}

// Does from code what a click does. The check has to be set by hand here, and asking for the state
// already shown changes nothing and calls nobody.
void AuditDetail::setFormatted(bool formatted)
{
    if (formatted == this->formatted())
        return;
    _formatted->setChecked(formatted);
    _show(formatted);
    if (_onFormatted)
        _onFormatted(formatted);
}

void AuditDetail::_show(bool formatted)
{
    // The checked look: the accent fill, as a pressed-in switch.
    _formatted->setKind(formatted ? WendrelButtonKind::primary : WendrelButtonKind::secondary);
    // Works from the stored entry each time and not from the text on display, so turning the
    // toggle off brings back the received text exactly.
    const auto shown = [formatted](const std::string &json) {
        if (json.empty())
            return QStringLiteral("(none)");
        return formatted ? prettyJson(qs(json)) : qs(json);
    };
    _before->setText(shown(_entry.before_json()));
    _after->setText(shown(_entry.after_json()));
}

HistoryTab::HistoryTab(Workspace &workspace, const cv1::Tenant &tenant, QWidget *parent)
    : TenantTabView(parent), _ws(&workspace), _tenantId(qs(tenant.id())),
      _sortedAmong(sortedAmongLabel()),
      _list(historyColumns(),
            {.name = QStringLiteral("history"),
             .title = QStringLiteral("History"),
             .sortColumn = QStringLiteral("time"),
             .ascending = false,
             .placeholder = QStringLiteral("Select an entry to see before and after"),
             .onSelect = [this] { _renderDetail(); },
             .canLoadMore = [this] { return bool(_store); },
             .loadMore = [this] { _store->loadMore(); },
             .besideMore = _sortedAmong},
            [](const cv1::AuditEntry &e) { return QString::number(e.seq()); })
{
    setObjectName(QStringLiteral("history-tab"));
    // Another sort order changes only the note beside "Load more"; the store's entries stay as
    // they are.
    connect(_list.table(), &WendrelTable::sortChanged, this, &HistoryTab::_renderSortedAmong);
    _list.fill(this);
    // No store is open yet, so this first draw just sets the "Loading…" text.
    _render();
}

HistoryTab::~HistoryTab()
{
    // Covers a tab deleted while its store is still open; after an ordinary hide the pointer is
    // already null and this does nothing.
    _close();
}

void HistoryTab::_open()
{
    // A tab that comes back from a minimised window still has its store, so it keeps it along with
    // the pages loaded so far.
    if (_store || !_ws)
        return;
    _store = &_ws->openHistory(_tenantId);
    connect(_store, &HistoryStore::changed, this, &HistoryTab::_render);
    // Draws what the store holds at once, as its next change signal may come later.
    _render();
}

// The tab that replaces this one may be made before this one is deleted, so the store is
// closed when the tab is hidden by the app (the tab or the section is left), and only if it is
// still the open one: another tab or tenant may have opened its own history meanwhile, and
// that one stays.
void HistoryTab::_close()
{
    if (!_store)
        return;
    // Cut off first, so that nothing the store signals while closing can redraw this tab.
    disconnect(_store, nullptr, this, nullptr);
    if (_ws && _ws->history() == _store.data())
        _ws->closeHistory();
    // Lets the next show open a store anew.
    _store = nullptr;
}

HistoryStore *HistoryTab::store() const
{
    return _store.data();
}

void HistoryTab::showEvent(QShowEvent *event)
{
    TenantTabView::showEvent(event);
    _open();
    // The load waits for the next turn of the event loop, so a tab that is merely passed through
    // asks for nothing. Everything is checked again then, because the tab may have been hidden or
    // the store loaded in between.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && _store && !_store->loaded() && !_store->loading())
            _store->reload();
    });
}

void HistoryTab::hideEvent(QHideEvent *event)
{
    TenantTabView::hideEvent(event);
    // The window system's hides (a minimised window, another virtual desktop) leave the tab
    // where it is: the pages fetched with "Load more" stay. Leaving the tab hides it from here.
    if (!event->spontaneous())
        _close();
}

void HistoryTab::_render()
{
    Table *table = _list.table();
    if (!_store) {
        table->setEmptyText(QStringLiteral("Loading…"));
        return;
    }
    showError(_list.error(), _store->error());
    // The table gets new rows only when the list reports that the entries changed; the texts below
    // are refreshed either way.
    if (_list.take(_store->entries()))
        _list.setRows();
    table->setEmptyText(_store->loading() ? QStringLiteral("Loading…")
                                          : QStringLiteral("No history yet"));
    _list.showMore(_store->hasMore(), _store->loading());
    // The pages come newest first: sorted so, the loaded entries are the latest ones.
    table->setPartialRows(_store->hasMore() ? std::optional<WendrelPartialRows>(
                                                  {std::nullopt, QStringLiteral("time"), false})
                                            : std::nullopt);
    // Asks the table for its text, so it comes after the rows and the partial state have been set.
    _renderSortedAmong();
    _renderDetail();
}

void HistoryTab::_renderSortedAmong()
{
    const QString among = _list.table()->sortedAmongText();
    _sortedAmong->setText(among);
    _sortedAmong->setVisible(!among.isEmpty());
}

// Runs after a new selection as well as after each store change, so the detail follows both.
void HistoryTab::_renderDetail()
{
    const cv1::AuditEntry *selected = _list.selected();
    QPointer<HistoryTab> self(this);
    // The two callbacks read through local variables captured by reference, so they may be used
    // only during this call and with an entry chosen. The innermost one lives on in the detail and
    // therefore holds a guarded pointer to the tab.
    _list.showDetail<AuditDetail>(
        selected,
        [&](const AuditDetail &current) {
            // Compares contents, not addresses: a reload that brings the same entry again leaves
            // the open detail in place.
            return google::protobuf::util::MessageDifferencer::Equals(current.entry(), *selected);
        },
        [&] {
            return new AuditDetail(*selected, _formatted, [self](bool formatted) {
                if (self)
                    self->_formatted = formatted; // the next entry chosen is shown the same way
            });
        });
}
