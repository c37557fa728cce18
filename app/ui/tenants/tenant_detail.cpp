/*
 * Draws the detail page of one tenant and the first two of its tabs. TenantDetailScreen looks the
 * tenant up in the store by id, shows a placeholder while there is none, and otherwise makes the
 * view of the open tab or hands it the new record. Navigation owns the open tab: clicks and
 * shortcuts write it there, and its change signal leads back to `_render`. The overview first
 * turns the record into a flat list of lines, then either updates the widgets it has or builds the
 * column again, depending on whether the lines kept their shape.
 */
#include "app/ui/tenants/tenant_detail.h"

#include "app/state/health.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/after_frame.h"
#include "app/ui/copy_link.h"
#include "app/ui/tenants/edge_tab.h"
#include "app/ui/tenants/history_tab.h"
#include "app/ui/tenants/settings_tab.h"
#include "app/ui/widgets/back_keys.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/switch_segmented.h"

#include <QApplication>
#include <QScrollArea>
#include <QShortcut>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shared by the form rows made here, so that their fields start at the same place.
constexpr int kDetailLabelWidth = 150;

// Protobuf returns a default stamp, the epoch, for an unset field, so the caller passes the
// presence bit and an unset time becomes empty text instead of a date in 1970.
QString stamp(bool present, const google::protobuf::Timestamp &time)
{
    return present ? formatTime(stampTime(time)) : QString();
}

// Like stamp(), but the text depends on the time of the call as well as on the record, so it has
// to be made again as time passes.
QString age(bool present, const google::protobuf::Timestamp &time)
{
    return present ? stampAge(stampTime(time)) : QString();
}

// A form row whose field takes the rest of the row.
WendrelFormRow *filledRow(const QString &label, QWidget *field)
{
    auto *row = new WendrelFormRow(label, field, kDetailLabelWidth);
    // An empty alignment lifts any alignment the row gave the field, and a layout then stretches
    // the field over its whole cell.
    if (row->layout())
        row->layout()->setAlignment(field, Qt::Alignment());
    return row;
}

// One line of the overview: what it is, its label and its value.
struct Line
{
    // The kind decides which widget setTenant() makes for the line, and the in-place update casts
    // that widget back by the same kind. A new kind needs a case where the widgets are built, and
    // one in the update if its content can change.
    enum Kind
    {
        fact,
        heading,
        status,
        health,
        key,
        showEdge
    };
    Kind kind;
    QString label;
    // Empty for headings, the button and the health line; the health is worked out apart and
    // handed straight to its label.
    QString value;
};

// The order here is the order on screen. Some lines depend on the record, so a change of the
// record can add or remove lines and not just alter their values.
std::vector<Line> overviewLines(const cv1::Tenant &t)
{
    // An unset submessage reads as its default instance, so the zeros below need no null check.
    const cv1::TenantLive &live = t.live();
    const cv1::TenantQuotas &quotas = t.quotas();
    // The live count wins once it is at least 1; before that the record's own count stands in. A
    // live count of 0 with 12 gateways in the record gives 12, a live count of 10 gives 10.
    const qint64 registered =
        live.gateways_registered() >= 1 ? live.gateways_registered() : t.gateway_count();
    const qint64 stopped = live.gateways_stopped();
    // Gateways stopped on purpose are not expected to report: 12 registered and 2 stopped leave
    // 10, and with 9 reporting the line below reads "9 of 10".
    const qint64 expected = registered - stopped;

    std::vector<Line> lines;
    const auto fact = [&](const QString &label, const QString &value) {
        lines.push_back({Line::fact, label, value});
    };
    const auto heading = [&](const QString &text) { lines.push_back({Line::heading, text, {}}); };

    lines.push_back({Line::status, QStringLiteral("Status"), qs(t.status())});
    lines.push_back({Line::health, QStringLiteral("Health"), {}});
    fact(QStringLiteral("Id"), qs(t.id()));
    fact(QStringLiteral("Name"), qs(t.name()));
    fact(QStringLiteral("Certificate name"), qs(t.cert_cn()));
    fact(QStringLiteral("Region"), qs(t.region()));
    fact(QStringLiteral("Max devices"), QString::number(t.max_devices()));
    fact(QStringLiteral("Gateway host"), qs(t.gateway_host()));
    fact(QStringLiteral("Gateway ports"), QStringLiteral("origin %1, DVB-I %2")
                                              .arg(t.gateway_origin_port())
                                              .arg(t.gateway_dvbi_port()));
    // The overview writes its numbers plain, without grouping; only the nouns follow the count.
    fact(QStringLiteral("Relays, gateways"),
         QStringLiteral("%1 %2, %3 %4")
             .arg(QString::number(t.relay_count()),
                  pluralNoun(t.relay_count(), QStringLiteral("relay"), QStringLiteral("relays")),
                  QString::number(t.gateway_count()),
                  pluralNoun(t.gateway_count(), QStringLiteral("gateway"),
                             QStringLiteral("gateways"))));

    heading(QStringLiteral("Quotas"));
    fact(QStringLiteral("Tenant layer"), QStringLiteral("%1 KB").arg(quotas.layer_kb()));
    fact(QStringLiteral("Branding"), QStringLiteral("%1 KB").arg(quotas.branding_kb()));
    fact(QStringLiteral("Messages"), QString::number(quotas.messages()));

    heading(QStringLiteral("Key"));
    // The line carries the full key. It is shortened only where it is drawn, so that the copy
    // button can still give the whole value.
    lines.push_back({Line::key, QStringLiteral("KEM public key"), qs(t.kem_public_key())});

    // The heading needs at least one of the four to hold something, so it does not stand over an
    // empty section.
    if (!t.service_area().empty() || !t.company().empty() || !t.commercial().empty() ||
        !t.policies().empty()) {
        heading(QStringLiteral("Records"));
        if (!t.service_area().empty()) {
            QStringList areas;
            for (const std::string &a : t.service_area())
                areas.append(qs(a));
            fact(QStringLiteral("Service area"), areas.join(QStringLiteral(", ")));
        }
        if (!t.company().empty())
            fact(QStringLiteral("Company"), mapText(t.company()));
        if (!t.commercial().empty())
            fact(QStringLiteral("Commercial"), mapText(t.commercial()));
        if (!t.policies().empty())
            fact(QStringLiteral("Policies"), mapText(t.policies()));
    }

    // Live numbers are left out altogether while they are off or stale. Going in or out of that
    // state therefore changes the list of lines and makes the overview build its column again.
    if (!live.off() && !live.stale()) {
        heading(QStringLiteral("Live"));
        // Every state other than up and down keeps this text.
        QString relay = QStringLiteral("Unknown");
        if (live.relay() == cv1::RELAY_LIVE_STATE_UP)
            relay = QStringLiteral("Up");
        else if (live.relay() == cv1::RELAY_LIVE_STATE_DOWN)
            relay = QStringLiteral("Down");
        fact(QStringLiteral("Relay"), relay);
        fact(QStringLiteral("Receivers reporting"),
             QStringLiteral("%1 of %2").arg(live.receivers_reporting()).arg(expected));
        // Present only above zero, so the first gateway stopped adds a line and the last one
        // started again takes it away.
        if (stopped > 0)
            fact(QStringLiteral("Stopped on purpose"),
                 QStringLiteral("%1 of %2 gateways").arg(stopped).arg(registered));
        // Without an expected receiver there is no button: 3 registered and 3 stopped give 0.
        if (expected > 0)
            lines.push_back({Line::showEdge, QString(), {}});
        fact(QStringLiteral("Last heard"), age(live.has_last_seen(), live.last_seen()));
        fact(QStringLiteral("Refusals"), QString::number(live.refusals()));
        fact(QStringLiteral("Hub receivers"), QStringLiteral("%1 up of %2 known")
                                                  .arg(live.hub_receivers_up())
                                                  .arg(live.hub_receivers_known()));
        fact(QStringLiteral("As of"), age(live.has_as_of(), live.as_of()));
    }

    heading(QStringLiteral("Record"));
    fact(QStringLiteral("Version"), QString::number(t.version()));
    // The author is appended even when the time is unset and the text before it is empty.
    QString updated = stamp(t.has_updated_at(), t.updated_at());
    if (!t.updated_by().empty())
        updated += QStringLiteral("  by ") + qs(t.updated_by());
    fact(QStringLiteral("Updated"), updated);
    return lines;
}

// Tells whether a line can keep its widget: two lines with the same kind and label have the same
// shape, whatever their values. The "Id" fact gives "0", the separator, "Id", the separator and
// nothing more, so another id does not alter it. The separator is a control character, which keeps
// the three parts from running into each other.
QString shapeOf(const Line &line)
{
    // A key line is made again when the key changes: its copy button copies the value it got.
    const QString value = line.kind == Line::key ? line.value : QString();
    return QString::number(int(line.kind)) + QLatin1Char('\x1f') + line.label +
           QLatin1Char('\x1f') + value;
}

} // namespace

QString mapText(const google::protobuf::Map<std::string, std::string> &map)
{
    // Protobuf promises no order for walking a map, so the entries are copied out and sorted;
    // otherwise the same record could give a different text from one call to the next.
    std::vector<std::pair<QString, QString>> entries;
    entries.reserve(map.size());
    for (const auto &[k, v] : map)
        entries.emplace_back(qs(k), qs(v));
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    QStringList lines;
    for (const auto &[k, v] : entries)
        lines.append(k + QStringLiteral(": ") + v);
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------

TabScroll::TabScroll(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _area = new QScrollArea(this);
    _area->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, and with the horizontal bar off there is no sideways
    // scrolling: rows have to fit the width they get.
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->viewport()->setAutoFillBackground(false);
    _area->setAutoFillBackground(false);
    _content = new QWidget;
    _content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(_content);
    outer->setContentsMargins(20, 14, 20, 20);
    outer->setSpacing(0);
    // The rows get a layout of their own, ahead of the stretch that packs them at the top. clear()
    // can then empty this layout without taking the stretch away.
    _column = new QVBoxLayout;
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    outer->addLayout(_column);
    outer->addStretch(1);
    _area->setWidget(_content);
    layout->addWidget(_area);
    QScrollArea *area = _area;
    // The sheet is built from the theme at the moment it is set, so it is set through the
    // appearance hook and not once here.
    wendrelOnAppearance(this, [area] {
        area->verticalScrollBar()->setStyleSheet(
            WendrelTheme::scrollBarStyleSheet(WendrelTheme::of(area)));
    });
}

// Picks the topmost row in view as an anchor, notes its height in the viewport, runs the change
// and scrolls by the distance the anchor moved. If the anchor stood at 12 and two new rows of 50
// above it push it to 112, the bar goes from 300 to 400 and the anchor is back at 12.
void TabScroll::keepReadingPlace(const std::function<void()> &change)
{
    QScrollBar *bar = _area->verticalScrollBar();
    QWidget *viewport = _area->viewport();
    // A guarded pointer, because the change may delete this very row; it then reads null below.
    QPointer<WendrelRow> anchor;
    int anchorY = 0;
    // At the top, or in a tab that is not on screen, no anchor is chosen and the change simply
    // runs.
    if (bar->value() > 0 && isVisible()) {
        for (WendrelRow *row : _content->findChildren<WendrelRow *>()) {
            if (!row->isVisible())
                continue;
            const int top = row->mapTo(viewport, QPoint()).y();
            // A row counts once its lower edge is below the viewport's top. With a height of 50, a
            // row at -30 still shows 20 pixels and can be the anchor; one at -60 cannot.
            if (top + row->height() > 0 && (!anchor || top < anchorY)) {
                anchor = row;
                anchorY = top;
            }
        }
    }
    change();
    // Without the anchor there is nothing to measure from, so the scroll position stays as the
    // change left it. The visibility test also catches a row that clear() has hidden but that is
    // not deleted yet.
    if (!anchor || !anchor->isVisible())
        return;
    // Settle the layouts now, so the correction lands before anything is painted.
    for (int i = 0; i < 6; ++i) {
        // Settling an inner layout can ask its parent for another pass, so this repeats until the
        // size holds. The first pass does not end the loop, since the size may follow one pass
        // later, and six passes are the limit.
        const QSize before = _content->size();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (_content->size() == before && i > 0)
            break;
    }
    // Measured again in viewport coordinates with the bar still at its old value, so the
    // difference is just what the change added or removed above the anchor. The bar itself clamps
    // the result to its range.
    const int moved = anchor->mapTo(viewport, QPoint()).y() - anchorY;
    if (moved != 0)
        bar->setValue(bar->value() + moved);
}

void TabScroll::clear()
{
    // takeAt() passes ownership of the item to this loop, and deleting the item does not delete
    // its widget; the two are disposed of separately.
    while (QLayoutItem *item = _column->takeAt(0)) {
        // Later: the view may be running the action that asked for this redraw.
        if (QWidget *w = item->widget()) {
            // Hidden and taken out of the tree at once, so the old views neither show beside the
            // new ones nor turn up in a search for rows before the event loop deletes them.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// ---------------------------------------------------------------------------------------------

OverviewTab::OverviewTab(Navigation &navigation, const cv1::Tenant &tenant, QWidget *parent)
    : TenantTabView(parent), _navigation(&navigation)
{
    setObjectName(QStringLiteral("tab-overview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new TabScroll;
    layout->addWidget(_scroll);
    // Has to follow the making of `_scroll`, whose column it fills.
    setTenant(tenant);
    // "Last heard" and "As of" tell ages: told again in place.
    onAgeTick(this, [this] { setTenant(_tenant); });
}

// Compares the shape of the new lines with that of the lines on screen. An equal shape means new
// values in the same widgets; any other shape empties the column and builds it again, as when the
// count of stopped gateways goes from 0 to 1 and brings in a line.
void OverviewTab::setTenant(const cv1::Tenant &tenant)
{
    // The age tick passes `_tenant` itself, which is harmless because protobuf's assignment leaves
    // a message alone when it is assigned to itself. The copy is kept so that the ages can be told
    // again without asking the store.
    _tenant = tenant;
    const std::vector<Line> lines = overviewLines(tenant);
    const Health health = tenantHealth(tenant);
    QStringList shape;
    for (const Line &line : lines)
        shape.append(shapeOf(line));

    if (shape == _shape) {
        // Same lines: new values in place, so a selection inside a fact survives.
        for (size_t i = 0; i < lines.size(); ++i) {
            // `_lines` runs parallel to the lines, and an equal shape means an equal kind at each
            // place. The casts below rest on that.
            QWidget *w = _lines[qsizetype(i)];
            switch (lines[i].kind) {
            case Line::fact:
                static_cast<FactRow *>(w)->setValue(lines[i].value);
                break;
            case Line::status:
                static_cast<StatusBadge *>(static_cast<WendrelFormRow *>(w)->field())
                    ->setStatus(lines[i].value);
                break;
            case Line::health:
                static_cast<HealthLabel *>(static_cast<WendrelFormRow *>(w)->field())
                    ->setHealth(health);
                break;
            // Headings, the key and the button have nothing left to update: their labels, and the
            // key's value, are part of the shape and have just compared equal.
            default:
                break;
            }
        }
        return;
    }

    _scroll->clear();
    // The old widgets are on their way to deletion, so their pointers have to go before the new
    // ones are appended.
    _lines.clear();
    _shape = shape;
    QVBoxLayout *column = _scroll->column();
    for (const Line &line : lines) {
        QWidget *w = nullptr;
        switch (line.kind) {
        case Line::fact:
            w = new FactRow(line.label, line.value);
            break;
        case Line::heading:
            w = new FormHeading(line.label);
            break;
        case Line::status: {
            auto *badge = new StatusBadge(line.value);
            badge->setObjectName(QStringLiteral("overview-status"));
            w = new WendrelFormRow(line.label, badge, kDetailLabelWidth);
            break;
        }
        case Line::health: {
            auto *label = new HealthLabel(health, true, true);
            label->setObjectName(QStringLiteral("overview-health"));
            w = filledRow(line.label, label);
            break;
        }
        case Line::key:
            // With no key there is nothing to copy, so a plain dash takes the place of the copy
            // button. A key that arrives later changes the shape and brings the button in.
            if (line.value.isEmpty()) {
                auto *dash = new WendrelLabel(QStringLiteral("-"), WendrelTextRole::body());
                dash->setObjectName(QStringLiteral("overview-no-key"));
                w = new WendrelFormRow(line.label, dash, kDetailLabelWidth);
            } else {
                w = filledRow(line.label, new CopyValue(line.value, shorten(line.value),
                                                        QStringLiteral("copy-kem")));
            }
            break;
        case Line::showEdge: {
            // The button's action keeps a guarded pointer of its own and does nothing once the
            // navigation is gone.
            QPointer<Navigation> navigation = _navigation;
            auto *button = new WendrelButton(QStringLiteral("Show receivers"),
                                             WendrelButtonKind::secondary, [navigation] {
                                                 if (navigation)
                                                     navigation->setTab(TenantTab::edge);
                                             });
            button->setObjectName(QStringLiteral("overview-show-edge"));
            w = new WendrelFormRow(QString(), button, kDetailLabelWidth);
            break;
        }
        }
        column->addWidget(w);
        // Headings and the button are appended too, although they are not updated, because the
        // in-place update finds widgets by line index.
        _lines.append(w);
    }
}

// ---------------------------------------------------------------------------------------------

LineupTab::LineupTab(const cv1::Tenant &tenant, QWidget *parent) : TenantTabView(parent)
{
    setObjectName(QStringLiteral("tab-lineup"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    setTenant(tenant);
}

void LineupTab::setTenant(const cv1::Tenant &tenant)
{
    QStringList bundles;
    for (const std::string &b : tenant.bundles())
        bundles.append(qs(b));
    // Sorted before the comparison, so a record that only lists its bundles in another order does
    // not cause a redraw.
    std::sort(bundles.begin(), bundles.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    // `_bundles` starts empty, so without `_made` a tenant with no bundles would seem already
    // drawn and its tab would stay blank.
    if (_made && bundles == _bundles)
        return;
    _made = true;
    _bundles = bundles;
    // Null the first time, which delete accepts. Destroying the old view also takes it out of the
    // layout, so the layout holds one view after the new one is added below.
    delete _content;
    if (bundles.isEmpty()) {
        auto *empty = new WendrelEmpty(QStringLiteral("No bundle is licensed to this tenant"));
        empty->setObjectName(QStringLiteral("lineup-empty"));
        _content = empty;
    } else {
        // A new scroll area is made for each change of the bundles, so the list starts at the top
        // again.
        auto *scroll = new TabScroll;
        const qsizetype n = bundles.size();
        auto *section =
            new WendrelSection(QStringLiteral("%1 licensed %2")
                                   .arg(formatCount(n), pluralNoun(n, QStringLiteral("bundle"),
                                                                   QStringLiteral("bundles"))),
                               {}, QStringLiteral("Bundle names and channels are in Lumarch."));
        section->setObjectName(QStringLiteral("lineup-section"));
        for (const QString &b : bundles)
            section->addChild(new WendrelRow(b));
        scroll->column()->addWidget(section);
        _content = scroll;
    }
    _layout->addWidget(_content);
}

// ---------------------------------------------------------------------------------------------

TenantDetailScreen::TenantDetailScreen(Navigation &navigation, Workspace &workspace,
                                       const QString &tenantId, QWidget *parent)
    : QWidget(parent), _navigation(&navigation), _workspace(&workspace),
      _store(&workspace.tenants()), _tenantId(tenantId)
{
    setObjectName(QStringLiteral("tenant-detail"));
    _back = new WendrelButton(QStringLiteral("Tenants"), WendrelButtonKind::secondary, [this] {
        if (_navigation)
            _navigation->closeTenant();
    });
    _back->setObjectName(QStringLiteral("tenant-back"));
    _health = new HealthLabel(Health{HealthKind::off, QString(), QString()}, false, false);
    _health->setObjectName(QStringLiteral("tenant-health"));
    _health->hide();
    // The link names the tab shown when it is copied.
    QPointer<Navigation> nav(&navigation);
    _copyLink = copyLinkButton(
        [nav, tenantId] {
            return DeepLink{LinkTarget::tenant, tenantId, nav ? nav->tab() : TenantTab::overview};
        },
        QStringLiteral("tenant-copy-link"));
    // The id serves as the title until the record, and with it the name, is known.
    _navBar = new WendrelNavBar(tenantId, QString(), {_back}, {_copyLink, _health});

    WendrelSegmented::Segments segments;
    for (const TenantTab tab : kTenantTabs)
        segments.append({tenantTabName(tab), tenantTabLabel(tab)});
    _tabs = new WendrelSegmented(segments, tenantTabName(navigation.tab()));
    _tabs->setObjectName(QStringLiteral("tenant-tabs"));
    // The choice goes to the navigation and not to the view; the view follows when the navigation
    // announces the change. A name that matches no tab is ignored.
    _tabs->setOnChanged([this](const QString &value) {
        if (const auto tab = tenantTabNamed(value); tab && _navigation)
            _navigation->setTab(*tab);
    });
    new BackKeys(this, [this] {
        if (_navigation)
            _navigation->closeTenant();
    });
    // The next and previous tab from wherever the focus is, round the ends.
#ifdef Q_OS_MACOS
    const QList<QKeySequence> nextKeys{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight),
                                       QKeySequence(Qt::META | Qt::Key_Tab)};
    // On macOS Qt's CTRL is the Command key and META the Control key, so these are Command+Shift+[
    // and Control+Shift+Tab.
    const QList<QKeySequence> previousKeys{
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft),
        QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_Backtab)};
#else
    const QList<QKeySequence> nextKeys{QKeySequence(Qt::CTRL | Qt::Key_Tab)};
    // Qt may report Tab with Shift held as Backtab or as Tab, so both forms are bound.
    const QList<QKeySequence> previousKeys{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)};
#endif
    for (const bool forward : {true, false}) {
        for (const QKeySequence &key : forward ? nextKeys : previousKeys) {
            auto *shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, forward] { _stepTab(forward); });
        }
    }

    _tabPage = new QWidget;
    _tabLayout = new QVBoxLayout(_tabPage);
    _tabLayout->setContentsMargins(0, 0, 0, 0);
    _tabLayout->setSpacing(0);
    auto *tabsRow = new QHBoxLayout;
    tabsRow->setContentsMargins(20, 12, 20, 4);
    tabsRow->addWidget(_tabs);
    tabsRow->addStretch(1);
    _tabLayout->addLayout(tabsRow);

    _empty = new WendrelEmpty(QStringLiteral("Loading…"));
    _empty->setObjectName(QStringLiteral("tenant-detail-empty"));
    // Two pages: the tabs with the open view, and the placeholder for a tenant that is not there.
    _stack = new QStackedWidget;
    _stack->addWidget(_tabPage);
    _stack->addWidget(_empty);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WendrelScaffold(_stack, _navBar));

    // Every tenant refreshed notifies: the detail follows once per turn of the event loop.
    connect(_store, &TenantsStore::changed, this, [this] { _renderLater.request(); });
    // A change of tab or of the paused state is drawn at once, without the wait that gathers store
    // changes. The paused state matters here because the subtitle tells since when the data stands
    // still.
    connect(&navigation, &Navigation::changed, this, &TenantDetailScreen::_render);
    connect(&workspace.watcher(), &WatchController::pausedChanged, this,
            &TenantDetailScreen::_render);
    // Only the health label is renewed on the tick, since its text may tell an age; the record has
    // not changed, so the tab is left alone.
    onAgeTick(this, [this] {
        if (!_store)
            return;
        if (const std::optional<cv1::Tenant> tenant = _store->byId(_tenantId))
            _health->setHealth(tenantHealth(*tenant));
    });
    // Draws before any load is asked for: a tenant already in the store shows straight away, any
    // other gets the placeholder.
    _render();
    loadOnFirstShow(this, [this] {
        if (_store)
            _store->ensureLoaded();
    });
}

void TenantDetailScreen::_stepTab(bool forward)
{
    // Under the placeholder there is no tab in view to step from.
    if (!_navigation || _stack->currentWidget() != _tabPage)
        return;
    const int n = int(kTenantTabs.size());
    const auto at = std::find(kTenantTabs.begin(), kTenantTabs.end(), _navigation->tab());
    const int i = int(at - kTenantTabs.begin());
    // The open tab's view goes: a focus inside it moves to the tabs, not to a stranger.
    if (_tabView && _tabView->isAncestorOf(QApplication::focusWidget()))
        _tabs->setFocus(Qt::TabFocusReason);
    // Adding n - 1 steps back without going below zero. With five tabs, forward from index 4 gives
    // 5 % 5 = 0, and back from index 0 gives 4 % 5 = 4.
    _navigation->setTab(kTenantTabs[size_t((i + (forward ? 1 : n - 1)) % n)]);
}

// Expects `_navigation` and `_workspace` to be alive, which `_render` checks first. The view is
// made without a parent and gets one when it is added to the tab layout. History is made after the
// switch, so that every path returns a view.
TenantTabView *TenantDetailScreen::_makeTab(TenantTab tab, const cv1::Tenant &tenant)
{
    switch (tab) {
    case TenantTab::overview:
        return new OverviewTab(*_navigation, tenant);
    case TenantTab::lineup:
        return new LineupTab(tenant);
    case TenantTab::edge:
        return new EdgeTab(*_navigation, _workspace->edge(), tenant);
    case TenantTab::settings:
        return new SettingsTab(_workspace->edge(), tenant);
    case TenantTab::history:
        break;
    }
    return new HistoryTab(*_workspace, tenant);
}

// Brings the whole page in line with the store and the navigation, and may be called at any time.
// The view is replaced when the tab changes or there is none, redrawn in place when just the
// record changed, and otherwise left alone.
void TenantDetailScreen::_render()
{
    if (!_store || !_navigation || !_workspace)
        return;
    const std::optional<cv1::Tenant> tenant = _store->byId(_tenantId);
    if (!tenant) {
        _navBar->setTitle(_tenantId);
        _navBar->setSubtitle(QString());
        _health->hide();
        // A missing tenant is called unknown only once the store has loaded and is not loading
        // again; until then it may still arrive.
        const bool waiting = _store->loading() || !_store->loaded();
        _empty->setMessage(waiting ? QStringLiteral("Loading…")
                                   : QStringLiteral("This tenant is not in the registry"));
        _stack->setCurrentWidget(_empty);
        if (_tabView) {
            _tabView->hide();
            _tabView->deleteLater();
        }
        _tabView = nullptr;
        // With the view go the notes about it, so a tenant that comes back gets a fresh view.
        _shownTab.reset();
        _shownRecord.clear();
        return;
    }
    const QString id = qs(tenant->id());
    const QString name = qs(tenant->name());
    _navBar->setTitle(name.isEmpty() ? id : name);
    _navBar->setSubtitle(id + QStringLiteral("  \u00b7  ") + qs(tenant->status()) +
                         asOfSuffix(_workspace->pausedSince()));
    _health->setHealth(tenantHealth(*tenant));
    _health->show();
    const TenantTab tab = _navigation->tab();
    _tabs->setValue(tenantTabName(tab));
    _stack->setCurrentWidget(_tabPage);

    // The serialised bytes cover every field, so a change that any tab might show is noticed.
    // Protobuf promises no fixed order for map entries in them; a difference in order alone costs
    // one needless redraw.
    std::string record = tenant->SerializeAsString();
    if (!_tabView || _shownTab != tab) {
        // Deleted later and not here, because the old view may be the caller: its "Show receivers"
        // button sets the tab, and the navigation's signal leads straight to this point.
        if (_tabView) {
            _tabView->hide();
            _tabView->deleteLater();
        }
        _tabView = _makeTab(tab, *tenant);
        _tabLayout->addWidget(_tabView, 1);
        _shownTab = tab;
    } else if (record != _shownRecord) {
        _tabView->setTenant(*tenant);
    }
    // Kept after both branches, since a view just made has drawn this record as well.
    _shownRecord = std::move(record);
}
