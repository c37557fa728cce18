// wendrel-gallery: every control of the kit in every state, in one window.
//
//   wendrel-gallery                 opens the gallery (follows the system appearance)
//   wendrel-gallery --png DIR       writes DIR/gallery-light.png and DIR/gallery-dark.png and exits
//                                   (uses the offscreen platform unless QT_QPA_PLATFORM is set)
#include "wendrel_ui/src/app.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/sidebar.h"
#include "wendrel_ui/src/switch_segmented.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/text_field.h"
#include "wendrel_ui/src/theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The width panel() gives each block, and so the width of one grid column. Content that spans two
// columns uses 2 * 430 + 16 = 876.
constexpr int kPanelWidth = 430;
// Serves both as the outer margin of the page and as the space between panels, which is why a
// two-column panel has to add one gap to its width.
constexpr int kGap = 16;

// A titled block of the gallery.
QWidget *panel(const QString &title, QWidget *content)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new WendrelLabel(title, WendrelTextRole::headline()));
    column->addWidget(content);
    // Takes up the spare height when a neighbour makes the grid row taller, so title and content
    // stay at the top.
    column->addStretch(1);
    box->setFixedWidth(kPanelWidth);
    return box;
}

// With a parent the new layout is installed on it at once, so the parent must not have a layout
// yet. Without one the caller has to add the row to another layout. The margins are set to zero
// because the style's defaults would indent nested rows against the rest of the panel.
QHBoxLayout *hrow(QWidget *parent = nullptr, int spacing = 8)
{
    auto *row = parent ? new QHBoxLayout(parent) : new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// Palette swatches: one per colour role, named.
class Swatches : public QWidget
{
public:
    // Two columns of 22 px rows: the 17 roles below need 9 rows, 198 px. There is room for 18; one
    // more role needs a larger factor here.
    Swatches() { setFixedSize(kPanelWidth, 9 * 22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Looked up at each paint and not kept, so a forced light or dark appearance shows with
        // the next repaint.
        const WendrelPalette &w = WendrelTheme::of(this);
        const std::pair<const char *, QColor> roles[] = {{"barBackground", w.barBackground},
                                                         {"sidebarBackground", w.sidebarBackground},
                                                         {"contentBackground", w.contentBackground},
                                                         {"groupBackground", w.groupBackground},
                                                         {"controlBackground", w.controlBackground},
                                                         {"separator", w.separator},
                                                         {"text", w.text},
                                                         {"secondaryText", w.secondaryText},
                                                         {"tertiaryText", w.tertiaryText},
                                                         {"accent", w.accent},
                                                         {"onAccent", w.onAccent},
                                                         {"hoverFill", w.hoverFill},
                                                         {"selectionFill", w.selectionFill},
                                                         {"pressedFill", w.pressedFill},
                                                         {"danger", w.danger},
                                                         {"success", w.success},
                                                         {"warning", w.warning}};
        const WendrelTextStyle caption = WendrelText::caption(this);
        int i = 0;
        for (const auto &[name, color] : roles) {
            // Roles fill from left to right, then downwards. For i = 5 that is column 1, row 2, so
            // the chip sits at x = 215, half the panel width, and y = 46.
            const int col = i % 2;
            const int row = i / 2;
            const QRectF chip(col * 215, row * 22 + 2, 18, 18);
            // The outline keeps a chip visible when its colour is close to the background it is
            // painted on.
            p.setPen(QPen(w.separator, 1));
            p.setBrush(color);
            p.drawRoundedRect(chip, 4, 4);
            // In the left column the name starts at 24 and may run to 204, which keeps it clear of
            // the second column at 215.
            wendrel::drawText(p, QRectF(chip.right() + 6, chip.top(), 180, 18),
                              QString::fromLatin1(name), caption);
            ++i;
        }
    }
};

QWidget *themePanel()
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new Swatches);
    column->addWidget(new WendrelLabel("Title 22 / 700", WendrelTextRole::title()));
    column->addWidget(new WendrelLabel("Headline 15 / 600", WendrelTextRole::headline()));
    column->addWidget(new WendrelLabel("Body 13, line height 1.25", WendrelTextRole::body()));
    column->addWidget(new WendrelLabel("Body 13 at weight 600", WendrelTextRole::body({}, 600)));
    column->addWidget(new WendrelLabel("Secondary 13", WendrelTextRole::secondary()));
    column->addWidget(new WendrelLabel("Caption 11", WendrelTextRole::caption()));
    auto *tones = new QWidget;
    auto *row = hrow(tones);
    for (auto [tone, name] :
         {std::pair{WendrelTone::neutral, "neutral"}, std::pair{WendrelTone::accent, "accent"},
          std::pair{WendrelTone::success, "success"}, std::pair{WendrelTone::warning, "warning"},
          std::pair{WendrelTone::danger, "danger"}})
        row->addWidget(new WendrelBadge(QString::fromLatin1(name), tone));
    row->addStretch(1);
    column->addWidget(tones);
    return w;
}

QWidget *iconPanel()
{
    auto *w = new QWidget;
    auto *grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    // Walks the enum by number, so the glyphs from people to checkmark must have consecutive
    // values. One added outside that range does not appear here.
    for (int g = int(WendrelGlyph::people); g <= int(WendrelGlyph::checkmark); ++g) {
        const auto glyph = WendrelGlyph(g);
        // Each glyph takes a block of two columns by two rows, eight blocks to a line. Value 10
        // lands in column 4, row 2.
        const int col = (g % 8) * 2;
        const int row = g / 8 * 2;
        // The large icon spans both columns of its block and the two small ones share the row
        // beneath. The ink names a palette member instead of a colour, so the result depends on
        // the palette it is read from.
        grid->addWidget(new WendrelIcon(glyph, 24, &WendrelPalette::text), row, col, 1, 2,
                        Qt::AlignCenter);
        grid->addWidget(new WendrelIcon(glyph, 15, &WendrelPalette::accent), row + 1, col,
                        Qt::AlignCenter);
        grid->addWidget(new WendrelIcon(glyph, 11, &WendrelPalette::secondaryText), row + 1,
                        col + 1, Qt::AlignCenter);
    }
    return w;
}

WendrelButton *button(const QString &label, WendrelButtonKind kind, bool enabled = true)
{
    auto *b = new WendrelButton(label, kind);
    // A button becomes disabled here by having no press handler; setEnabled() is not called. The
    // empty handler is therefore what makes the other buttons look usable.
    if (enabled)
        b->setOnPressed([] {});
    return b;
}

QWidget *buttonPanel()
{
    auto *w = new QWidget;
    auto *grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // The order matters: the loop below tests these positions by number, with 1 for hovered, 2 for
    // pressed, 3 for focus and 4 for disabled. Column 0 of the grid belongs to the kind names,
    // hence the s + 1.
    const QStringList states{"normal", "hovered", "pressed", "focus", "disabled"};
    for (int s = 0; s < states.size(); ++s)
        grid->addWidget(new WendrelLabel(states[s], WendrelTextRole::caption()), 0, s + 1);
    const std::pair<WendrelButtonKind, const char *> kinds[] = {
        {WendrelButtonKind::primary, "primary"},
        {WendrelButtonKind::secondary, "secondary"},
        {WendrelButtonKind::destructive, "destructive"},
        {WendrelButtonKind::plain, "plain"}};
    int r = 1;
    for (const auto &[kind, name] : kinds) {
        auto *kindLabel = new WendrelLabel(QString::fromLatin1(name), WendrelTextRole::caption());
        kindLabel->setMinimumWidth(62);
        grid->addWidget(kindLabel, r, 0);
        for (int s = 0; s < states.size(); ++s) {
            WendrelButton *b = button("Save", kind, s != 4);
            // Forces the look without a real pointer or focus, which only one button could have at
            // a time. For s = 2 the flags are false, true, false; for "normal" and "disabled" all
            // three are false, and the missing handler makes the difference.
            b->preview(s == 1, s == 2, s == 3);
            grid->addWidget(b, r, s + 1);
        }
        ++r;
    }
    auto *variantsLabel = new WendrelLabel("variants", WendrelTextRole::caption());
    variantsLabel->setMinimumWidth(62);
    grid->addWidget(variantsLabel, r, 0);
    auto *variants = new QWidget;
    auto *row = hrow(variants);
    WendrelButton *glyphOnly = button({}, WendrelButtonKind::secondary);
    glyphOnly->setGlyph(WendrelGlyph::refresh);
    WendrelButton *glyphLabel = button("Refresh", WendrelButtonKind::secondary);
    glyphLabel->setGlyph(WendrelGlyph::refresh);
    WendrelButton *compact = button({}, WendrelButtonKind::secondary);
    compact->setGlyph(WendrelGlyph::copy);
    compact->setCompact(true);
    WendrelButton *busy = button("Signing in", WendrelButtonKind::primary);
    busy->setBusy(true);
    WendrelButton *back = button("< tenant-7", WendrelButtonKind::secondary);
    for (QWidget *b : {static_cast<QWidget *>(glyphOnly), static_cast<QWidget *>(glyphLabel),
                       static_cast<QWidget *>(compact), static_cast<QWidget *>(busy),
                       static_cast<QWidget *>(back)})
        row->addWidget(b);
    row->addStretch(1);
    // After the four kinds r is 5, the row below them. The variants span columns 1 to 5, the width
    // of all the states, so they do not stretch the "normal" column.
    grid->addWidget(variants, r, 1, 1, 5);
    return w;
}

QWidget *fieldPanel()
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    // The form rows sit directly on one another; the gaps between the groups further down are
    // added one by one with addSpacing().
    column->setSpacing(0);
    auto *empty = new WendrelTextField;
    empty->setPlaceholder("User name");
    auto *filled = new WendrelTextField;
    filled->setText("operator");
    auto *secret = new WendrelTextField;
    secret->setObscure(true);
    secret->setText("hunter22");
    auto *disabled = new WendrelTextField;
    disabled->setText("not editable");
    disabled->setEnabled(false);
    column->addWidget(new WendrelFormRow("Placeholder", empty, 110));
    column->addWidget(new WendrelFormRow("Text", filled, 110));
    column->addWidget(new WendrelFormRow("Obscured", secret, 110));
    column->addWidget(new WendrelFormRow("Disabled", disabled, 110));
    auto *searches = new QWidget;
    auto *row = hrow(searches);
    row->addWidget(new WendrelSearchField("Search tenants", 200));
    auto *withText = new WendrelSearchField("Search tenants", 200);
    withText->setText("acme");
    row->addWidget(withText);
    row->addStretch(1);
    column->addSpacing(6);
    column->addWidget(searches);
    auto *selects = new QWidget;
    auto *srow = hrow(selects);
    // Pairs of id and label. The first select is given the id "t1" and starts on "Acme Streaming";
    // the second gets no id and shows the control with nothing chosen.
    const WendrelSelect::Options options{{"t1", "Acme Streaming"}, {"t2", "Borealis"}};
    srow->addWidget(new WendrelSelect(options, QString("t1"), "Choose", 160));
    srow->addWidget(new WendrelSelect(options, std::nullopt, "Choose", 160));
    srow->addStretch(1);
    column->addSpacing(8);
    column->addWidget(selects);
    auto *segs = new QWidget;
    auto *grow = hrow(segs);
    const WendrelSegmented::Segments tabs{{"overview", "Overview"},
                                          {"lineup", "Line-up"},
                                          {"edge", "Edge"},
                                          {"settings", "Settings"},
                                          {"history", "History"}};
    grow->addWidget(new WendrelSegmented(tabs, QString("edge")));
    grow->addStretch(1);
    column->addSpacing(8);
    column->addWidget(segs);
    auto *outside = new QWidget;
    auto *orow = hrow(outside);
    // No segment has the id "none", so this one shows the control with no segment selected.
    orow->addWidget(new WendrelSegmented(tabs, QString("none")));
    orow->addStretch(1);
    column->addSpacing(6);
    column->addWidget(outside);
    return w;
}

QWidget *feedbackPanel()
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        new WendrelBanner("Live updates paused. Reconnecting; what is shown may be out of date.",
                          WendrelTone::warning));
    // A banner can carry a widget for its action; the plain warning above has none.
    column->addWidget(new WendrelBanner("Permission denied.", WendrelTone::danger,
                                        button("Retry", WendrelButtonKind::secondary)));
    column->addWidget(new WendrelBanner("A newer build is ready.", WendrelTone::accent,
                                        button("Update", WendrelButtonKind::primary)));
    auto *facts = new WendrelSection(
        "Tenant",
        {new WendrelFormRow("Company", new WendrelSelectableText("Acme Streaming"), 110),
         new WendrelFormRow("Certificate", new WendrelSelectableText("acme-edge-01"), 110),
         new WendrelFormRow("Status", new WendrelBadge("enforcing", WendrelTone::success), 110)},
        "Facts can be selected and copied.");
    column->addWidget(facts);
    // A lone row is first and last at once, a case the three-row section above does not show.
    column->addWidget(new WendrelSection("Single child", {new WendrelRow("Only one row")}));
    auto *empties = new QWidget;
    empties->setFixedHeight(80);
    auto *row = hrow(empties);
    row->addWidget(new WendrelEmpty("Loading…", true));
    row->addWidget(new WendrelEmpty("Select a relay"));
    column->addWidget(empties);
    return w;
}

// One sample row. The table uses `id` as the row's key, so it must be unique, and `health` is used
// as an array index, so it must stay within 0 to 3.
struct Tenant
{
    QString id;
    QString name;
    QString status;
    int gateways;
    int health; // 0 green, 1 amber, 2 red, 3 grey
};

// Builds a table of `rows` made-up tenants; 0 rows gives the empty state. Each column has one
// function for what is drawn and another for the sort key, so a column can sort by something other
// than its text: health sorts by its number, not by "Healthy" or "Down". The table has no parent
// yet and the caller must put it into a layout.
WendrelTableOf<Tenant> *tenantTable(int rows, bool withSelection)
{
    std::vector<WendrelColumn<Tenant>> columns;
    columns.push_back({.id = "name",
                       .title = "Tenant",
                       .cell = [](const Tenant &t) { return WendrelCell(t.name); },
                       .sortKey = [](const Tenant &t) { return WendrelSortKey(t.name); },
                       .flex = 2});
    columns.push_back(
        {.id = "health",
         .title = "Health",
         .cell =
             [](const Tenant &t) {
                 // Dots and labels are both looked up by `health`, so the two arrays must keep the
                 // same order and length: 0 is success and "Healthy", 3 is tertiary text and
                 // "Unknown". A new health value needs an entry in each.
                 static const WendrelInk dots[] = {
                     &WendrelPalette::success, &WendrelPalette::warning, &WendrelPalette::danger,
                     &WendrelPalette::tertiaryText};
                 static const char *labels[] = {"Healthy", "Degraded", "Down", "Unknown"};
                 // The additional text goes with the degraded state alone; the other states pass
                 // an empty string.
                 return WendrelCell::dotCell(QString::fromLatin1(labels[t.health]), dots[t.health],
                                             t.health == 1 ? "  ·  1 relay down" : QString());
             },
         .sortKey = [](const Tenant &t) { return WendrelSortKey(t.health); },
         .flex = 2});
    columns.push_back({.id = "status",
                       .title = "Status",
                       .cell =
                           [](const Tenant &t) {
                               // Every status other than "enforcing" and "shadow" falls through to
                               // the warning tone, here "onboarding" and "suspended".
                               const WendrelTone tone =
                                   t.status == "enforcing" ? WendrelTone::success
                                   : t.status == "shadow"  ? WendrelTone::accent
                                                           : WendrelTone::warning;
                               return WendrelCell::badgeCell(t.status, tone);
                           },
                       .sortKey = [](const Tenant &t) { return WendrelSortKey(t.status); },
                       .width = 110});
    columns.push_back(
        {.id = "gateways",
         .title = "Gateways",
         .cell = [](const Tenant &t) { return WendrelCell(QString::number(t.gateways)); },
         .sortKey = [](const Tenant &t) { return WendrelSortKey(t.gateways); },
         .width = 80,
         .align = Qt::AlignRight});
    // The second argument gives each row its key. Selections are sets of these keys and not of row
    // numbers, so a selected tenant stays selected wherever sorting puts it.
    auto *table =
        new WendrelTableOf<Tenant>(std::move(columns), [](const Tenant &t) { return t.id; });
    const char *names[] = {"Acme Streaming", "Borealis Media", "Cobalt TV",      "delta-live",
                           "Echo Broadcast", "Fjord Networks", "Glacier Sports", "Halcyon"};
    const char *statuses[] = {"enforcing", "shadow", "onboarding", "suspended"};
    std::vector<Tenant> data;
    // Everything follows from the index, so each run shows the same data. Row 10 is "t10", "Cobalt
    // TV 2", onboarding, with 70 % 23 = 1 gateway and health 2. The number after the name goes up
    // every eight rows and keeps the names distinct.
    for (int i = 0; i < rows; ++i)
        data.push_back(
            {QStringLiteral("t%1").arg(i),
             QStringLiteral("%1 %2").arg(QString::fromLatin1(names[i % 8])).arg(i / 8 + 1),
             QString::fromLatin1(statuses[i % 4]), (i * 7) % 23, i % 4});
    table->setEmptyText("No tenants match the search.");
    // The sort column is named by its id, so this text must match the `.id` of the first column
    // above.
    table->setInitialSort(QString("name"), true);
    table->setRows(std::move(data));
    // Hands the reported keys straight back to the table, as a page that owns the selection would.
    // The captured pointer is the table the handler is set on, so it is valid whenever that table
    // calls it.
    table->setOnSelectionChanged([table](const QSet<QString> &keys) { table->setSelected(keys); });
    table->setOnOpen([](const Tenant &) {});
    // "t8" is "Acme Streaming 2", so sorting by name puts it next to "t0". The key exists only
    // when the table has at least nine rows.
    if (withSelection)
        table->setSelected({"t8"});
    return table;
}

// Both out pointers receive the first table, so stage() puts focus and hover on the same one while
// the second table keeps its unfocused look. They are written without a check and must not be
// null.
QWidget *tablePanel(WendrelTable **focusedTable, WendrelTable **hoverTable)
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *focused = tenantTable(40, true);
    // Comes to 195 px, far too little for forty tenants, so this table has to scroll. The two
    // below use the same sum with smaller factors: 111 px and 83 px.
    focused->setFixedHeight(26 + 1 + 6 * 28);
    column->addWidget(
        new WendrelLabel("Focused, with a selected and a hovered row", WendrelTextRole::caption()));
    column->addWidget(focused);
    // Nine is the smallest number of rows that still includes the selected key "t8".
    auto *unfocused = tenantTable(9, true);
    unfocused->setFixedHeight(26 + 1 + 3 * 28);
    column->addWidget(new WendrelLabel("Without focus", WendrelTextRole::caption()));
    column->addWidget(unfocused);
    auto *empty = tenantTable(0, false);
    empty->setFixedHeight(26 + 1 + 2 * 28);
    column->addWidget(new WendrelLabel("Empty", WendrelTextRole::caption()));
    column->addWidget(empty);
    *focusedTable = focused;
    *hoverTable = focused;
    return w;
}

// Puts together a small but complete application page: the sidebar on one side, and on the other a
// navigation bar above a list with its detail pane.
QWidget *layoutPanel()
{
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // An empty widget that only keeps 14 px free above the sidebar's entries.
    auto *header = new QWidget;
    header->setFixedHeight(14);
    auto *footer = new QWidget;
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(12, 8, 12, 10);
    footerColumn->setSpacing(2);
    auto *status = new QWidget;
    auto *statusRow = hrow(status, 6);
    statusRow->addWidget(new WendrelBadge("Live", WendrelTone::success));
    statusRow->addStretch(1);
    footerColumn->addWidget(status);
    footerColumn->addWidget(new WendrelLabel("operator", WendrelTextRole::body({}, 600)));
    footerColumn->addWidget(new WendrelLabel("Tenant owner, Engineer", WendrelTextRole::caption()));
    auto *sidebarBox = new QWidget;
    auto *sidebarColumn = new QVBoxLayout(sidebarBox);
    sidebarColumn->setContentsMargins(0, 0, 0, 0);
    sidebarColumn->setSpacing(0);
    auto *sidebar = new WendrelSidebar({{"tenants", "Tenants", WendrelGlyph::people, QString("12")},
                                        {"relays", "Relays", WendrelGlyph::box},
                                        {"gateways", "Gateways", WendrelGlyph::television},
                                        {"datasets", "Data sets", WendrelGlyph::squareStack},
                                        {"certificates", "Certificates", WendrelGlyph::shieldLock},
                                        {"flows", "Flows", WendrelGlyph::cloudUpload}},
                                       "tenants", header, footer);
    // Feeds the chosen id back to the sidebar, as a page would do on navigation. The ids are the
    // first texts of the entries above.
    sidebar->setOnSelect([sidebar](const QString &id) { sidebar->setSelectedId(id); });

    auto *leading = button("< Tenants", WendrelButtonKind::secondary);
    auto *refresh = button({}, WendrelButtonKind::secondary);
    refresh->setGlyph(WendrelGlyph::refresh);
    auto *bar = new WendrelNavBar("Acme Streaming", "tenant-7 · enforcing", {leading},
                                  {new WendrelSearchField("Search", 120), refresh});
    auto *rows = new QWidget;
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(8, 8, 8, 8);
    rowsColumn->setSpacing(0);
    // Makes a new icon on each call, because a widget has one parent and the same icon could not
    // sit in two rows.
    auto chevron = [] {
        return new WendrelIcon(WendrelGlyph::chevronRight, 12, &WendrelPalette::tertiaryText);
    };
    auto *hovered =
        new WendrelRow("relay-eu-1", "10.0.0.1:7000  ·  hub", nullptr, chevron(), [] {});
    rowsColumn->addWidget(hovered);
    rowsColumn->addWidget(new WendrelRow("relay-eu-2", "10.0.0.2:7000  ·  tenant relay state up",
                                         nullptr, chevron(), [] {}));
    // Given no callback, unlike the two rows above, to show a row that does not react.
    rowsColumn->addWidget(new WendrelRow("Inert row (no action)", {}));
    rowsColumn->addStretch(1);
    auto *detail = new WendrelEmpty("Select a relay");
    // Nested from the inside out: list and detail share the split pane, the scaffold puts the bar
    // with it, and the split view sets that page beside the sidebar.
    auto *pane = new WendrelSplitPane(rows, detail, 150, 120);
    auto *page = new WendrelScaffold(pane, bar);
    auto *split = new WendrelSplitView(sidebar, page, true, 150);
    // 876 px, the width gallery() gives to this panel's box. The two must change together, or the
    // split view is cut off or leaves a gap.
    split->setFixedSize(kPanelWidth * 2 + kGap, 300);
    column->addWidget(split);
    // Waits for the first turn of the event loop, when the page has been assembled, and then
    // pretends that the pointer entered the row. Passing the row as context drops the call if the
    // row is destroyed first. When writing pictures, the first processEvents() in main() runs it.
    QTimer::singleShot(0, hovered, [hovered] {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(hovered, &enter);
    });
    return w;
}

// The gallery page: every panel in a grid.
QWidget *gallery(WendrelTable **focusedTable, WendrelTable **hoverTable)
{
    auto *content = new QWidget;
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(kGap, kGap, kGap, kGap);
    grid->setHorizontalSpacing(kGap);
    grid->setVerticalSpacing(kGap);
    grid->addWidget(panel("Palette, text styles and tones", themePanel()), 0, 0);
    grid->addWidget(panel("Glyphs", iconPanel()), 1, 0);
    grid->addWidget(panel("Buttons", buttonPanel()), 0, 1);
    grid->addWidget(panel("Fields, selects, segmented", fieldPanel()), 1, 1);
    // Fills the third column beside the two upper rows, since this panel is taller than the
    // others.
    grid->addWidget(panel("Banners, sections, empty states", feedbackPanel()), 0, 2, 2, 1);
    grid->addWidget(panel("Table", tablePanel(focusedTable, hoverTable)), 2, 0);
    auto *layouts =
        panel("Split view, sidebar, scaffold, nav bar, split pane, rows", layoutPanel());
    // Overrides the single-column width set by panel(). It has to equal two columns and the gap
    // between them, because the box spans columns 1 and 2.
    layouts->setFixedWidth(kPanelWidth * 2 + kGap);
    grid->addWidget(layouts, 2, 1, 1, 2);
    return content;
}

// Puts the interactive states that need a pointer or the focus into place.
void stage(QWidget *window, WendrelTable *focused, WendrelTable *hover)
{
    // Takes effect only while the window is active, which is why main() activates it before taking
    // pictures.
    focused->setFocus(Qt::TabFocusReason);
    QWidget *viewport = hover->body()->viewport();
    // The row's rectangle is in the table's coordinates, but a mouse event needs those of the
    // widget that receives it. Without the conversion the point would be off by the viewport's
    // position inside the table, and could hit another row.
    const QPoint p = viewport->mapFrom(hover, hover->rowRect(4).center());
    // A move with no button held counts as hovering and not as a drag. sendEvent() delivers it
    // before returning, so the event can live on the stack, and the real pointer stays where it
    // is.
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(viewport->mapToGlobal(p)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    Q_UNUSED(window);
}

bool writePng(QWidget *content, const QString &path)
{
    const QPixmap pixmap = content->grab();
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), pixmap.width(), pixmap.height());
    return true;
}

} // namespace

// Window and pictures use the same widget tree, built and shown in the same way; the two modes
// part only after show().
int main(int argc, char **argv)
{
    QString pngDir;
    // Looks for --png by hand because Qt picks its platform when QApplication is constructed,
    // before the parser below can run. The bound i + 1 < argc ensures that a value follows; a
    // --png at the very end is left for the parser to reject.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--png")
            pngDir = QString::fromLocal8Bit(argv[i + 1]);
    }
    // Has to happen before QApplication exists, as a later change has no effect. A platform
    // already chosen in the environment is kept.
    if (!pngDir.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wendrel-gallery"));
    WendrelApp::configureApplication(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Every control of the Wendrel kit."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("png"),
                      QStringLiteral("Write gallery-light.png and gallery-dark.png into <dir>."),
                      QStringLiteral("dir")});
    // Prints the help or reports a wrong option, and ends the program in both cases. The directory
    // itself was already read by the loop above.
    parser.process(app);

    WendrelTable *focused = nullptr;
    WendrelTable *hover = nullptr;
    QWidget *content = gallery(&focused, &hover);
    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    // setWidget() turns the content's background filling on, so this must come after it. With
    // filling off, the page's own background shows between the panels.
    content->setAutoFillBackground(false);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content keeps its own size, and scroll bars appear when the window is smaller than that.
    scroll->setWidgetResizable(false);
    auto *page = new WendrelScaffold(scroll);
    WendrelApp frame(page, QStringLiteral("Wendrel gallery"));
    // The window's size is derived from the content's, so the content has to settle first. Three
    // columns of 430 with four gaps of 16 make 1354, so the window becomes 1374 wide; the height
    // is capped at 1000 and the rest is scrolled to.
    content->adjustSize();
    frame.resize(qMin(content->width() + 20, 1600), qMin(content->height() + 20, 1000));
    frame.show();
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    if (pngDir.isEmpty()) {
        // Runs once the event loop has started, after the window is shown. Capturing locals by
        // reference works because exec() does not return before the application quits.
        QTimer::singleShot(0, &frame, [&] { stage(&frame, focused, hover); });
        return app.exec();
    }

    // Creates missing parent directories as well, and succeeds when the directory is already
    // there.
    QDir().mkpath(pngDir);
    // Without an active window the setFocus() in stage() would give no table the focus, and the
    // pictures would lack the focused state.
    QApplication::setActiveWindow(&frame);
    bool ok = true;
    for (auto [brightness, name] : {std::pair{WendrelBrightness::light, "gallery-light.png"},
                                    std::pair{WendrelBrightness::dark, "gallery-dark.png"}}) {
        WendrelAppearance::instance().force(brightness);
        // Lets the change of appearance and the queued hover of the sample row be handled before
        // stage() sends its events. The second call does the same for the updates that stage()
        // causes, so that they are in the picture.
        QApplication::processEvents();
        stage(&frame, focused, hover);
        QApplication::processEvents();
        // The page background behind the content, as the window shows it.
        QPixmap pixmap(content->size());
        // The content does not fill its own background and the rendering below leaves it out, so
        // without this the gaps between the panels would hold undefined pixels.
        pixmap.fill(WendrelTheme::of(content).contentBackground);
        // Draws the whole content at its full size, including what the scroll area has out of
        // view, so the picture is not bound to the window's 1000 px height.
        content->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString path = QDir(pngDir).filePath(QString::fromLatin1(name));
        // save() stands before && so that it runs even after a failure. If the light picture
        // cannot be written, the dark one is still tried and `ok` stays false, which makes the
        // exit code 1.
        ok = pixmap.save(path) && ok;
        std::printf("wrote %s (%dx%d)\n", qPrintable(path), pixmap.width(), pixmap.height());
    }
    Q_UNUSED(writePng);
    return ok ? 0 : 1;
}
