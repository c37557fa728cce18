/*
 * Builds the pieces that detail panes are put together from, and keeps the way back to a tenant in
 * step with the navigation. The functions hold no state of their own: widgets come back without a
 * parent, for the caller to place. The slot starts empty and hidden, so updateBackToTenant() has
 * to run on it at first and again whenever the remembered tenant changes, while the keys follow
 * Navigation::changed by themselves.
 */
#include "app/ui/widgets/detail_parts.h"

#include "app/state/navigation.h"
#include "app/ui/widgets/back_keys.h"
#include "app/ui/widgets/back_to_tenant.h"
#include "app/ui/widgets/format.h"
#include "app/ui/widgets/widgets.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/focus.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/text_field.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A detail's scrolling column. Tab stops on it, so that the keyboard can scroll a detail
// taller than the window; it then draws the focus ring along its edge.
class DetailScroll final : public QScrollArea
{
public:
    DetailScroll() { setFocusPolicy(Qt::TabFocus); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QScrollArea::paintEvent(event);
        if (!hasFocus())
            return;
        // A scroll area's paint events are those of its viewport, so the painter has to open on
        // the viewport and not on `this`.
        QPainter p(viewport());
        p.setPen(QPen(WendrelTheme::of(this).accent, 2));
        // The 2 px pen is centred on the line, so an inset of 1 keeps the whole stroke inside: in
        // a viewport 200 wide the sides run at 1 and 199. The column lies above the ring, which
        // shows only because the column paints no background.
        p.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    }
    void focusInEvent(QFocusEvent *event) override
    {
        // A refused focus ends here, before the base handler and the repaint that would show the
        // ring.
        if (wendrel::refuseAutomaticFocus(this, event))
            return;
        QScrollArea::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QScrollArea::focusOutEvent(event);
        viewport()->update();
    }
};

} // namespace

QWidget *detailColumn(const QList<QWidget *> &children)
{
    auto *scroll = new DetailScroll;
    scroll->setFrameShape(QFrame::NoFrame);
    // The column takes the viewport's width, which is why it can do without a horizontal scroll
    // bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);
    for (QWidget *child : children)
        layout->addWidget(child);
    // Takes up the spare height, so that a few short children stay at the top instead of spreading
    // out.
    layout->addStretch(1);
    scroll->setWidget(column);
    column->setAutoFillBackground(false); // setWidget() turns it on; the page paints the fill
    wendrelOnAppearance(scroll, [scroll] {
        scroll->verticalScrollBar()->setStyleSheet(
            WendrelTheme::scrollBarStyleSheet(WendrelTheme::of(scroll)));
    });
    return scroll;
}

QString updatedText(bool hasUpdatedAt, const google::protobuf::Timestamp &updatedAt,
                    const std::string &updatedBy)
{
    // With only a user the text keeps its two leading spaces, as in "  by ana".
    QString text = hasUpdatedAt ? formatTime(stampTime(updatedAt)) : QString();
    if (!updatedBy.empty())
        text += QStringLiteral("  by ") + QString::fromStdString(updatedBy);
    return text;
}

QList<QWidget *> settingsRows(const google::protobuf::Map<std::string, std::string> &settings)
{
    if (settings.empty()) {
        auto *none = new WendrelLabel(QStringLiteral("No settings"), WendrelTextRole::secondary());
        none->setObjectName(QStringLiteral("no-settings"));
        return {none};
    }
    // A protobuf map has no defined order, so the entries are copied out to be sorted. Keys
    // compare byte by byte, which puts "Zone" before "area"; they are unique, so the values never
    // decide.
    std::vector<std::pair<std::string, std::string>> sorted(settings.begin(), settings.end());
    std::sort(sorted.begin(), sorted.end());
    QList<QWidget *> rows;
    for (const auto &[key, value] : sorted)
        rows.append(new FactRow(QString::fromStdString(key), QString::fromStdString(value)));
    return rows;
}

WendrelCell healthCell(const Health &health, bool showDetail)
{
    WendrelCell cell(health.label);
    cell.dot = healthInk(health.level());
    cell.dotSize = 10;
    if (showDetail && !health.detail.isEmpty() && health.detail != health.label)
        cell.detail = QStringLiteral("  ·  ") + health.detail;
    return cell;
}

void showError(ErrorNote *note, const std::optional<ApiError> &error)
{
    // Without an error the note keeps its last message and is only hidden.
    if (error)
        note->setError(*error);
    note->setVisible(error.has_value());
}

QWidget *linkedFactRow(const QString &label, const QString &value, const QString &valueKey,
                       const QString &buttonLabel, const QString &buttonKey,
                       std::function<void()> open)
{
    auto *field = new QWidget;
    auto *row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *text = new WendrelSelectableText(value.isEmpty() ? QStringLiteral("-") : value,
                                           WendrelTextRole::body());
    text->setObjectName(valueKey);
    text->setAccessibleName(label);
    row->addWidget(text, 1);
    if (open) {
        auto *button =
            new WendrelButton(buttonLabel, WendrelButtonKind::secondary, std::move(open));
        button->setCompact(true);
        button->setObjectName(buttonKey);
        row->addWidget(button, 0, Qt::AlignTop);
    }
    // The same label width as FactRow uses, so that the values of both kinds of row line up.
    return new WendrelFormRow(label, field, 150);
}

QWidget *backToTenantSlot()
{
    auto *slot = new QWidget;
    auto *layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    slot->hide();
    return slot;
}

void updateBackToTenant(QWidget *slot, Navigation &navigation)
{
    const auto &tenantId = navigation.returnTenantId();
    auto *current = slot->findChild<BackToTenant *>(QString(), Qt::FindDirectChildrenOnly);
    // Going from tenant "a" to "b" replaces the button, since its id is fixed when it is made.
    // With the same tenant the button stays, along with any focus it has.
    if (current && (!tenantId || current->tenantId() != *tenantId)) {
        delete current;
        current = nullptr;
    }
    // Adding it to the layout makes the slot its parent, which is how the next call finds it among
    // the direct children.
    if (tenantId && !current)
        slot->layout()->addWidget(new BackToTenant(navigation, *tenantId));
    slot->setVisible(tenantId.has_value());
}

BackKeys *backToTenantKeys(QWidget *screen, Navigation &navigation)
{
    QPointer<Navigation> nav(&navigation);
    auto *keys = new BackKeys(screen, [nav] {
        if (nav)
            nav->backToTenant();
    });
    // Run once by hand for the present state, since the signal reports only later changes. With
    // `keys` as the context, the connection ends when the keys are destroyed.
    const auto follow = [keys, nav] { keys->setEnabled(nav && nav->returnTenantId().has_value()); };
    follow();
    QObject::connect(&navigation, &Navigation::changed, keys, follow);
    return keys;
}
