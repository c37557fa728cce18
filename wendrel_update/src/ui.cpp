/*
 * Shows the updater's state over the application's content, as a card in the corner or as a screen
 * that covers everything when an update is mandatory. UpdateHost keeps the content in its layout
 * and places the overlay above it by hand. Whenever the updater or the appearance changes,
 * _rebuild discards the old overlay, builds a new one from the current state and calls _place. No
 * widget here stores update state; buttons call back into the Updater, whose changed signal leads
 * to the next rebuild.
 */
#include "wendrel_update/src/ui.h"

#include "wendrel_ui/src/appearance.h"
#include "wendrel_ui/src/focus.h"
#include "wendrel_update/src/updater.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The card's outer width. Its layout has margins of 14 on either side, which leaves 380 - 28 = 352
// pixels for text.
constexpr int kCardWidth = 380;
constexpr int kCardMargin = 16;
constexpr int kBlockingWidth = 460;

// Starts from the application font, then fixes size, weight and decoration, so a style set
// elsewhere does not leak in. Sizes are in pixels, to match the fixed widths used here.
QFont textFont(int size = 13, int weight = 400)
{
    QFont font = QApplication::font();
#ifdef Q_OS_MACOS
    font.setFamily(QStringLiteral(".AppleSystemUIFont"));
#endif
    font.setPixelSize(size);
    font.setWeight(QFont::Weight(weight));
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QLabel *text(const QString &content, const QColor &colour, int size = 13, int weight = 400,
             const QString &key = {})
{
    auto *label = new QLabel(content);
    label->setFont(textFont(size, weight));
    label->setWordWrap(true);
    // Notes and messages can come from outside the program; without this QLabel would guess the
    // format and could render markup in them.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb)));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The key becomes the object name, by which a widget can be found again after a rebuild.
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// Notes in a scrolling area no taller than `maxHeight`.
QWidget *notesArea(const QString &notes, const UpdatePalette &palette, int maxHeight, int width)
{
    auto *label = text(notes, palette.secondaryText);
    label->setObjectName(QStringLiteral("update-notes"));
    // The caller passes the width the text will really get, as the height is measured for it. With
    // a limit of 110, notes 60 pixels tall give an area of 62 and notes 300 tall give 110.
    auto *area = new QScrollArea;
    area->setWidget(label);
    // The label follows the viewport's width, so it wraps there; the horizontal scroll bar can
    // then stay off.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: "
                                       "transparent; }"));
    // As tall as the notes, up to the limit; longer notes scroll.
    area->setFixedHeight(std::min(maxHeight, label->heightForWidth(width) + 2));
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    return area;
}

// The card's box: fill, border and rounded corners.
class CardFrame final : public QWidget
{
public:
    explicit CardFrame(UpdatePalette palette) : _palette(palette) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_palette.border, 1));
        p.setBrush(_palette.card);
        // A one-pixel pen is centred on its path, so the half-pixel inset puts the border on whole
        // pixels and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    UpdatePalette _palette;
};

class BlockingFrame final : public QWidget
{
public:
    explicit BlockingFrame(UpdatePalette palette) : _palette(palette)
    {
        setAutoFillBackground(false);
    }

protected:
    // Paints the entire area, so the content beneath does not show through.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _palette.screen); }

private:
    UpdatePalette _palette;
};

// The stretch takes up the spare width: placed before the buttons it pushes them right, placed
// after them it pushes them left. The new box has no parent until the caller adds it to a layout.
QWidget *row(const QList<QWidget *> &buttons, Qt::Alignment alignment)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (alignment & Qt::AlignRight)
        layout->addStretch(1);
    for (QWidget *b : buttons)
        layout->addWidget(b);
    if (alignment & Qt::AlignLeft)
        layout->addStretch(1);
    return box;
}

} // namespace

// Returns a copy of the colours, and the widgets keep theirs, so a change of appearance reaches
// them only through a rebuild. The values are positional and must stay in the order of the
// struct's members.
UpdatePalette UpdatePalette::current()
{
    // The app's appearance, which follows the platform's unless the user chose one.
    if (WendrelAppearance::instance().brightness() == WendrelBrightness::dark)
        return {QColor(0xFF2B2B2E), QColor(0xFF1E1E20), QColor(0xFFF2F2F7), QColor(0xFFAEAEB2),
                QColor(0xFF48484A), QColor(0xFF0A84FF), QColor(0xFFFF453A)};
    return {QColor(0xFFFFFFFF), QColor(0xFFF5F5F7), QColor(0xFF1C1C1E), QColor(0xFF6C6C70),
            QColor(0xFFD1D1D6), QColor(0xFF0A84FF), QColor(0xFFFF453A)};
}

UpdateButton::UpdateButton(const QString &label, std::function<void()> action, bool primary,
                           const UpdatePalette &palette, QWidget *parent)
    : QWidget(parent), _label(label), _action(std::move(action)), _primary(primary),
      _palette(palette)
{
    setFont(textFont(13, 500));
    // An empty action is how a button is disabled here: it gets no hand cursor and no focus, is
    // drawn faded and ignores clicks and keys. The widget itself stays enabled in Qt's sense.
    setCursor(_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Only Tab brings the focus here: a screen that opens by itself must not leave an install
    // one Space away from a user who cannot see where the focus is.
    setFocusPolicy(_action ? Qt::TabFocus : Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize UpdateButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 14 pixels on either side of the label and 6 above and below. With the fixed size
    // policy this is the button's actual size in a layout.
    return {metrics.horizontalAdvance(_label) + 28, metrics.height() + 12};
}

void UpdateButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!_action)
        p.setOpacity(0.45);
    const QColor fill = _primary ? _palette.accent : _palette.card;
    const QColor border = _primary ? _palette.accent : _palette.border;
    p.setPen(QPen(hasFocus() ? _palette.accent : border, hasFocus() ? 2 : 1));
    p.setBrush(fill);
    // The inset is half the pen's width, 1 for the two-pixel focus ring and 0.5 for the thin
    // border, so the outline is not clipped.
    const double edge = hasFocus() ? 1 : 0.5;
    p.drawRoundedRect(QRectF(rect()).adjusted(edge, edge, -edge, -edge), 6, 6);
    if (hasFocus() && _primary) {
        // An accent ring does not show on an accent fill: a white line inside it does.
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring outside covers the first 2 pixels. A 1.5 pixel pen centred at 2.75 covers 2 to
        // 3.5, so the white line touches the ring without overlapping it.
        p.drawRoundedRect(QRectF(rect()).adjusted(2.75, 2.75, -2.75, -2.75), 4.5, 4.5);
    }
    p.setPen(_primary ? QColor(Qt::white) : _palette.text);
    p.drawText(rect(), Qt::AlignCenter, _label);
}

void UpdateButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release and only if the pointer is still inside, so a press can be cancelled by
    // dragging away.
    if (_action && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        _action();
}

void UpdateButton::focusInEvent(QFocusEvent *event)
{
    // When the helper refuses the focus, the base handler and the repaint are skipped, so no ring
    // is drawn for it.
    if (wendrel::refuseAutomaticFocus(this, event))
        return;
    QWidget::focusInEvent(event);
    update();
}

void UpdateButton::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Repaints to remove the ring, which paintEvent draws from hasFocus.
    update();
}

void UpdateButton::keyPressEvent(QKeyEvent *event)
{
    if (_action && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                    event->key() == Qt::Key_Space)) {
        // Nothing touches the button after its action, because the action may make the host
        // replace the overlay this button sits in.
        _action();
        return;
    }
    // Other keys go to the base class, which passes them on to the parent; Tab has been handled
    // before this point.
    QWidget::keyPressEvent(event);
}

UpdateHost::UpdateHost(QWidget *content, QWidget *parent)
    : UpdateHost(content, Updater::instance(), parent)
{
}

UpdateHost::UpdateHost(QWidget *content, Updater *updater, QWidget *parent)
    : QWidget(parent), _content(content), _updater(updater)
{
    setObjectName(QStringLiteral("update-host"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Without an updater the host remains a plain container: nothing is connected and no overlay
    // is created.
    if (!updater)
        return;
    // Horizontal layouts mirror in right-to-left locales, which would turn the button rows round,
    // as they are aligned by a leading or trailing stretch.
    setLayoutDirection(Qt::LeftToRight);
    connect(updater, &Updater::changed, this, &UpdateHost::_rebuild);
    connect(&WendrelAppearance::instance(), &WendrelAppearance::changed, this, [this] {
        // The card is drawn again in the other palette; the keyboard stays on the same button.
        QString focusKey;
        // Must be read before the rebuild, which hides the old overlay and so takes the focus from
        // its button.
        const QWidget *focus = QApplication::focusWidget();
        for (QWidget *shown : {_card, _blocking}) {
            if (shown && focus && shown->isAncestorOf(focus))
                focusKey = focus->objectName();
        }
        _rebuild();
        if (focusKey.isEmpty())
            return;
        // The pointers now lead to the new widgets. If the same object name is no longer there,
        // the focus is left alone.
        for (QWidget *shown : {_card, _blocking}) {
            if (QWidget *again = shown ? shown->findChild<QWidget *>(focusKey) : nullptr)
                again->setFocus(Qt::OtherFocusReason);
        }
    });
    _rebuild();
}

QString UpdateHost::title(const Updater &updater)
{
    const auto &release = updater.decision().release;
    // Without a known release there is no version to name, so the title falls back to the
    // application's name.
    if (!release)
        return updater.identity().name;
    return QStringLiteral("%1 %2 is available").arg(updater.identity().name, release->version);
}

QString UpdateHost::progressLine(const Updater &updater)
{
    switch (updater.phase()) {
    case UpdatePhase::idle:
        return {};
    case UpdatePhase::checking:
        return QStringLiteral("Checking…");
    // The fraction is rounded to a whole percentage: 0.426 shows as 43%. Before progress is known,
    // 0% is shown.
    case UpdatePhase::downloading:
        return QStringLiteral("Downloading… %1%")
            .arg(std::lround(updater.progress().value_or(0.0) * 100));
    case UpdatePhase::verifying:
        return QStringLiteral("Checking the update…");
    case UpdatePhase::installing:
        return QStringLiteral("Restarting…");
    }
    // Reached only if the phase holds a value outside the enumeration; the switch has no default,
    // so a compiler can warn about a phase added later.
    return {};
}

// Safe to call repeatedly, since it starts from the updater's state and not from the previous
// overlay. At most one of the card and the blocking screen exists afterwards.
void UpdateHost::_rebuild()
{
    if (!_updater)
        return;
    const Updater &u = *_updater;
    const UpdatePalette palette = UpdatePalette::current();
    const bool mandatory = u.decision().need == UpdateNeed::mandatory;

    _content->setEnabled(!mandatory); // no pointer input, no keyboard focus beneath the screen

    if (_card) {
        // Hidden at once but deleted later: this may be running inside the click handler of a
        // button on that very card, which must survive until the handler returns.
        _card->hide();
        _card->deleteLater();
        _card = nullptr;
    }
    if (_blocking) {
        _blocking->hide();
        _blocking->deleteLater();
        _blocking = nullptr;
    }
    // Three reasons bring up the card: an optional update not put off, an information text, or an
    // error once the updater is idle. After "Later", an optional update alone shows nothing, but a
    // new message still does.
    const bool showCard =
        !mandatory && ((u.decision().need == UpdateNeed::optional && !u.deferred()) || u.info() ||
                       (u.error() && u.phase() == UpdatePhase::idle));
    if (showCard) {
        _card = _makeCard(palette);
        _card->setParent(this);
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        _card->show();
        _card->raise();
    }
    if (mandatory) {
        _blocking = _makeBlocking(palette);
        _blocking->setParent(this);
        _blocking->show();
        _blocking->raise();
    }
    // The overlay is not part of the layout, so it has no useful geometry until this call.
    _place();
}

QWidget *UpdateHost::_makeCard(const UpdatePalette &palette)
{
    const Updater &u = *_updater;
    // The button handlers capture this guarded pointer, not the host, and do nothing once the
    // updater is gone.
    QPointer<Updater> target = _updater;
    auto *card = new CardFrame(palette);
    card->setObjectName(QStringLiteral("update-card"));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, 0x33));
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(16);
    // The card takes ownership of the effect, so it goes away with the card.
    card->setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);

    // Stricter than the test in _rebuild: the release must be known too, since its version and
    // notes are read below. An optional need without a release falls through to the message form
    // with its OK button.
    const bool offer = u.decision().need == UpdateNeed::optional && !u.deferred() &&
                       u.decision().release.has_value();
    // Asked only for an offer, because it explains why "Update now" is disabled.
    const std::optional<QString> location = offer ? u.locationProblem() : std::nullopt;
    if (offer) {
        column->addWidget(text(title(u), palette.text, 14, 600, QStringLiteral("update-title")));
        if (!u.decision().release->notes.isEmpty()) {
            column->addSpacing(6);
            // The width passed is the card's width less its two margins of 14, so the measured
            // height matches the wrapped text.
            column->addWidget(
                notesArea(u.decision().release->notes, palette, 110, kCardWidth - 28));
        }
        if (location) {
            column->addSpacing(8);
            column->addWidget(
                text(*location, palette.danger, 13, 400, QStringLiteral("update-location")));
        }
    } else if (u.info()) {
        column->addWidget(text(*u.info(), palette.text, 13, 400, QStringLiteral("update-info")));
    }
    // Independent of the branches above, so a failed installation shows its error beneath the
    // offer and the user can try again.
    if (u.error()) {
        column->addSpacing(8);
        column->addWidget(
            text(*u.error(), palette.danger, 13, 400, QStringLiteral("update-error")));
    }
    column->addSpacing(10);
    // Buttons exist only while idle. During a check, download or installation the progress line
    // takes their place, so no second action can be started from here.
    if (u.phase() == UpdatePhase::idle) {
        QList<QWidget *> buttons;
        if (offer) {
            auto *later = new UpdateButton(
                QStringLiteral("Later"),
                [target] {
                    if (target)
                        target->later();
                },
                false, palette);
            later->setObjectName(QStringLiteral("update-later"));
            // Left empty when the application's location prevents an update, which makes the
            // button below appear disabled.
            std::function<void()> install;
            if (!location) {
                install = [target] {
                    if (target)
                        target->installNow();
                };
            }
            auto *now = new UpdateButton(QStringLiteral("Update now"), install, true, palette);
            now->setObjectName(QStringLiteral("update-now"));
            buttons = {later, now};
        } else {
            // Clearing both texts removes the reason for this card, so the rebuild that follows
            // can drop it.
            auto *ok = new UpdateButton(
                QStringLiteral("OK"),
                [target] {
                    if (target)
                        target->clearInfoAndError();
                },
                false, palette);
            ok->setObjectName(QStringLiteral("update-ok"));
            buttons = {ok};
        }
        column->addWidget(row(buttons, Qt::AlignRight));
    } else {
        column->addWidget(text(progressLine(u), palette.secondaryText, 13, 400,
                               QStringLiteral("update-progress")));
    }
    return card;
}

// Built only for a mandatory update. It has no way to dismiss it, and as the content beneath is
// disabled it must itself offer updating, retrying and quitting.
QWidget *UpdateHost::_makeBlocking(const UpdatePalette &palette)
{
    const Updater &u = *_updater;
    QPointer<Updater> target = _updater;
    auto *screen = new BlockingFrame(palette);
    screen->setObjectName(QStringLiteral("update-required"));
    auto *outer = new QVBoxLayout(screen);
    // Equal stretches above and below, and left and right further down, keep the fixed-width
    // column in the centre at any window size.
    outer->addStretch(1);
    auto *columnBox = new QWidget;
    columnBox->setFixedWidth(kBlockingWidth);
    auto *column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(columnBox);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);

    const AppIdentity &identity = u.identity();
    const auto &release = u.decision().release;
    // Unlike on the card, this is asked even before a release is known, so the user can sort out
    // the location while the search goes on.
    const std::optional<QString> location = u.locationProblem();
    column->addWidget(text(QStringLiteral("Update required"), palette.text, 22, 600));
    column->addSpacing(8);
    column->addWidget(
        text(QStringLiteral("%1 %2 can no longer be used.").arg(identity.name, identity.label()),
             palette.text, 14));
    column->addSpacing(8);
    column->addWidget(text(u.decision().message, palette.secondaryText, 14, 400,
                           QStringLiteral("update-reason")));
    if (release && !release->notes.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(text(QStringLiteral("%1 %2").arg(identity.name, release->version),
                               palette.text, 13, 600));
        column->addSpacing(4);
        column->addWidget(notesArea(release->notes, palette, 140, kBlockingWidth));
    }
    // The minimum can be known before the release that satisfies it. The wording then depends on
    // whether the last attempt left an error; in other phases the progress line says what is
    // happening.
    if (!release && u.phase() == UpdatePhase::idle) {
        column->addSpacing(12);
        column->addWidget(
            text(u.error() ? QStringLiteral("The new version is not available from the update "
                                            "store yet.")
                           : QStringLiteral("Looking for the new version…"),
                 palette.secondaryText, 13, 400, QStringLiteral("update-looking")));
    }
    if (location) {
        column->addSpacing(12);
        column->addWidget(
            text(*location, palette.danger, 13, 400, QStringLiteral("update-location")));
    }
    if (u.error()) {
        column->addSpacing(12);
        column->addWidget(
            text(*u.error(), palette.danger, 13, 400, QStringLiteral("update-error")));
    }
    column->addSpacing(18);
    if (u.phase() == UpdatePhase::idle) {
        QList<QWidget *> buttons;
        std::function<void()> install;
        // Installing needs both a known release and a usable location. Otherwise the button is
        // still shown, but faded and without effect.
        if (release && !location) {
            install = [target] {
                if (target)
                    target->installNow();
            };
        }
        auto *now = new UpdateButton(QStringLiteral("Update now"), install, true, palette);
        now->setObjectName(QStringLiteral("update-now"));
        buttons.append(now);
        // Offered only while no release is known, because a new check is what could supply one.
        if (!release) {
            auto *retry = new UpdateButton(
                QStringLiteral("Try again"),
                [target] {
                    if (target)
                        target->checkNow();
                },
                false, palette);
            retry->setObjectName(QStringLiteral("update-retry"));
            buttons.append(retry);
        }
        // Available whenever the updater is idle, even if neither updating nor retrying is
        // possible.
        auto *quit = new UpdateButton(
            QStringLiteral("Quit"),
            [target] {
                if (target)
                    target->quit();
            },
            false, palette);
        quit->setObjectName(QStringLiteral("update-quit"));
        buttons.append(quit);
        column->addWidget(row(buttons, Qt::AlignLeft));
    } else {
        column->addWidget(text(progressLine(u), palette.secondaryText, 13, 400,
                               QStringLiteral("update-progress")));
    }
    return screen;
}

void UpdateHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay is positioned by hand, so it has to be moved with each change of size.
    _place();
}

void UpdateHost::_place()
{
    if (_card) {
        _card->setFixedWidth(kCardWidth);
        // Wrapped labels make the height depend on the width, so it is asked of the layout for the
        // final width. A result of 0 or less means the layout has no such dependence, and the size
        // hint is used.
        const int height = _card->layout()->heightForWidth(kCardWidth) > 0
                               ? _card->layout()->heightForWidth(kCardWidth)
                               : _card->sizeHint().height();
        _card->setFixedHeight(height);
        // Anchors the card to the bottom right corner. In a host of 1000 by 700, a card 150 tall
        // goes to x = 1000 - 380 - 16 = 604 and y = 700 - 150 - 16 = 534.
        _card->move(width() - kCardWidth - kCardMargin, this->height() - height - kCardMargin);
        _card->raise();
    }
    if (_blocking) {
        // Covers the whole host, including the margins around the content, and is raised so that
        // nothing lies above it.
        _blocking->setGeometry(rect());
        _blocking->raise();
    }
}
