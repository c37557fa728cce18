/*
 * Gathers what a user can jump to into one flat list and shows it as a searchable menu over the
 * window. entries() copies the usable commands and the loaded objects into plain entries; open()
 * takes an index of such entries and wraps it in a JumpSource, which the menu layer asks for
 * labels, icons and matches. Rows are numbered by their position in the index's entries, so the
 * start list, the search hits and the chosen row must all use that numbering.
 */
#include "app/ui/jump_palette.h"

#include "app/state/edge_store.h"
#include "app/state/gateway_pager.h"
#include "app/state/navigation.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"
#include "app/ui/shell.h"
#include "app/ui/widgets/format.h"
#include "wendrel_async/src/text_table.h"
#include "wendrel_ui/src/menu.h"

#include <QAction>
#include <QMenu>

namespace {

constexpr auto kKindWords = textTable<JumpKind>({
    {JumpKind::command, u"Command"},
    {JumpKind::tenant, u"Tenant"},
    {JumpKind::relay, u"Relay"},
    {JumpKind::gateway, u"Gateway"},
});

QString kindWord(JumpKind kind)
{
    return kKindWords.toText(kind);
}

// Shares ownership of the index, so the entries its rows refer to stay alive as long as the menu
// holds this source.
class JumpSource final : public WendrelMenuSource
{
public:
    JumpSource(std::shared_ptr<const JumpIndex> index, std::vector<int> start,
               std::function<void(const JumpEntry &)> onChoose)
        : _index(std::move(index)), _start(std::move(start)), _onChoose(std::move(onChoose))
    {
    }
    int size() const override { return int(_index->entries().size()); }
    QString label(int index) const override
    {
        const JumpEntry &e = _entry(index);
        // Commands carry no id and show their name; gateways carry no name and show their id. With
        // both set and different, say id "t7" and name "Acme", the row reads "t7  ·  Acme".
        if (e.id.isEmpty())
            return e.name;
        if (e.name.isEmpty() || e.name == e.id)
            return e.id;
        return e.id + QStringLiteral("  ·  ") + e.name;
    }
    std::optional<WendrelGlyph> icon(int index) const override
    {
        switch (_entry(index).kind) {
        case JumpKind::command:
            return WendrelGlyph::chevronRight;
        case JumpKind::tenant:
            return glyphOf(Section::tenants);
        case JumpKind::relay:
            return glyphOf(Section::relays);
        case JumpKind::gateway:
            return glyphOf(Section::gateways);
        }
        // Reached only by a value outside the four kinds. The switch has no default, so a compiler
        // that warns about unhandled enumerators can point here when a kind is added.
        return std::nullopt;
    }
    QString detail(int index) const override
    {
        const JumpEntry &e = _entry(index);
        return e.detail.isEmpty() ? kindWord(e.kind)
                                  : kindWord(e.kind) + QStringLiteral("  ") + e.detail;
    }
    void narrow(QStringView text, std::vector<int> &rows) const override
    {
        // Whatever rows held before is dropped. An empty query gives the start list in its own
        // order; any other gives the hits in the order find() returns them.
        rows.clear();
        if (text.isEmpty()) {
            rows = _start;
            return;
        }
        for (const JumpIndex::Hit &hit : _index->find(text, JumpPalette::kShownMatches))
            rows.push_back(hit.entry);
    }
    void run(int index) override
    {
        if (_onChoose)
            _onChoose(_entry(index));
    }

private:
    // Does no bounds check: index must lie between 0 and size() - 1, and that holds for the
    // positions in _start too.
    const JumpEntry &_entry(int index) const { return _index->entries()[size_t(index)]; }

    std::shared_ptr<const JumpIndex> _index;
    std::vector<int> _start;
    std::function<void(const JumpEntry &)> _onChoose;
};

} // namespace

std::vector<JumpEntry> JumpPalette::entries(const QList<QAction *> &commands, Workspace &workspace)
{
    std::vector<JumpEntry> out;
    const QList<cv1::Tenant> &tenants = workspace.tenants().tenants();
    const QList<cv1::Relay> &relays = workspace.edge().relays();
    const QList<cv1::Gateway> &gateways = workspace.edge().allGateways().items();
    out.reserve(size_t(commands.size() + tenants.size() + relays.size() + gateways.size()));
    for (const QAction *a : commands) {
        // Which commands are skipped depends on their state at this moment, and each skip shifts
        // the positions of all later entries. Positions for a start list must therefore come from
        // the same result, not from an earlier call.
        if (!a || a->isSeparator() || !a->isEnabled() || a->menu() || a->text().isEmpty())
            continue;
        out.push_back({JumpKind::command,
                       {},
                       QString(a->text()).remove(QLatin1Char('&')),
                       a->shortcut().toString(QKeySequence::NativeText)});
    }
    for (const cv1::Tenant &t : tenants)
        out.push_back({JumpKind::tenant, qs(t.id()), qs(t.name()), {}});
    for (const cv1::Relay &r : relays)
        out.push_back({JumpKind::relay, qs(r.id()), qs(r.host()), qs(r.tenant())});
    for (const cv1::Gateway &g : gateways)
        out.push_back({JumpKind::gateway, qs(g.id()), {}, qs(g.tenant())});
    return out;
}

WendrelMenuLayer *JumpPalette::open(QWidget *window, std::shared_ptr<const JumpIndex> index,
                                    std::vector<int> start,
                                    std::function<void(const JumpEntry &)> onChoose)
{
    if (!window || !index)
        return nullptr;
    constexpr int kWidth = 560;
    constexpr int kTop = 72;
    // A window 1000 wide gives the full 560 with the corner at x = 220; one 400 wide gives 384 at
    // x = 8, which keeps a margin of 8 on both sides.
    const int width = qMin(kWidth, window->width() - 16);
    const QPoint corner((window->width() - width) / 2, kTop);
    auto source = std::make_unique<JumpSource>(index, std::move(start), std::move(onChoose));
    auto *layer =
        new WendrelMenuLayer(window, std::move(source), corner,
                             WendrelMenuOptions{.minWidth = double(width),
                                                .maxWidth = double(width),
                                                .findField = true,
                                                .findPlaceholder = QStringLiteral(
                                                    "Go to a tenant, relay, gateway or command"),
                                                .maxRows = 12});
    layer->setObjectName(QStringLiteral("jump-palette"));
    // Return on the first row at once, whatever is listed.
    layer->setActiveRow(0);
    return layer;
}
