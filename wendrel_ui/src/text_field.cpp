/*
 * Implements the kit's single-line inputs and the labelled form row. The base line edit leaves
 * editing and text drawing to QLineEdit, and paints a box and focus ring beneath the text and a
 * caret above it. The caret's state lives in one flag and one timer, restarted by focus, cursor
 * moves and text changes, and stopped when the focus leaves. The text field and search field
 * supply their own box, margins and size, and report submitted or edited text through a callback
 * first and then a signal.
 */
#include "wendrel_ui/src/text_field.h"

#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/metrics.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Draws no caret of its own (the kit draws it) and obscures with "•".
class LineEditStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        // No delay means a typed character is obscured at once instead of showing briefly.
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// One style instance serves all these fields. QWidget::setStyle does not take ownership, so the
// application owns it; the QPointer turns null when the application deletes it, and the next call
// then builds a new one.
QStyle *lineEditStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new LineEditStyle();
        style->setParent(qApp);
    }
    return style;
}

void paintRoundedBox(QPainter &p, const QRectF &r, const QColor &fill, const QColor &border)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1 px stroke is centred on its path, so the half-pixel inset makes the border fill the
    // outermost pixel: a path at 0.5 covers 0 to 1.
    shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), WendrelMetrics::TextField::radius,
                         WendrelMetrics::TextField::radius);
    p.fillPath(shape, fill);
    p.strokePath(shape, QPen(border, 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Line edit base

WendrelLineEdit::WendrelLineEdit(QWidget *parent) : QLineEdit(parent), _blink(new QTimer(this))
{
    setStyle(lineEditStyle());
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusPolicy(Qt::StrongFocus);
    setClearButtonEnabled(false);
    // cursorFlashTime() is a whole on-and-off cycle, so each phase gets half: 1000 ms gives 500. A
    // flash time of 0 means no blinking; the interval is then 100 but _restartCaret() does not
    // start the timer.
    _blink->setInterval(qMax(100, QApplication::cursorFlashTime() / 2));
    connect(_blink, &QTimer::timeout, this, [this] {
        _caretOn = !_caretOn;
        update();
    });
    // Typing or moving the cursor brings the caret back at once, even in the middle of an off
    // phase.
    connect(this, &QLineEdit::cursorPositionChanged, this, &WendrelLineEdit::_restartCaret);
    connect(this, &QLineEdit::textChanged, this, &WendrelLineEdit::_restartCaret);
    wendrelOnAppearance(this, [this] { restyle(); });
}

void WendrelLineEdit::restyle()
{
    const WendrelPalette &p = WendrelTheme::of(this);
    QPalette pal = WendrelTheme::qtPalette(p);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // QLineEdit would otherwise fill its background over the box that paintEvent() has already
        // drawn. All three groups are set, so this holds for inactive and disabled fields too.
        pal.setColor(group, QPalette::Base, Qt::transparent);
        pal.setColor(group, QPalette::Window, Qt::transparent);
    }
    setPalette(pal);
    setFont(WendrelText::body(this).font);
}

void WendrelLineEdit::_restartCaret()
{
    // Text can be set from code while the focus is elsewhere; the blink timer must not start then.
    if (!hasFocus())
        return;
    _caretOn = true;
    // Starting a running timer restarts its interval, so the caret stays solid for a full phase
    // after the last keystroke. Without blinking it simply stays on.
    if (QApplication::cursorFlashTime() > 0)
        _blink->start();
    update();
}

void WendrelLineEdit::paintEvent(QPaintEvent *event)
{
    {
        // This painter's scope ends before QLineEdit::paintEvent() opens its own, because a widget
        // can have only one active painter at a time. The order also matters: box, ring, text,
        // caret.
        QPainter p(this);
        paintBox(p);
        if (hasFocus()) {
            // The focus ring over the box's border: a field with the focus shows it from afar.
            p.setRenderHint(QPainter::Antialiasing);
            // Half the stroke lies on each side of the path. A ring of 2 is inset by 1 and covers
            // the outer 2 px without being clipped, and the radius shrinks by the same amount to
            // keep the outer corner in line with the box.
            const double in = WendrelMetrics::TextField::focusRing / 2;
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in),
                                WendrelMetrics::TextField::radius - in,
                                WendrelMetrics::TextField::radius - in);
            p.strokePath(ring,
                         QPen(WendrelTheme::of(this).accent, WendrelMetrics::TextField::focusRing));
        }
    }
    QLineEdit::paintEvent(event);
    // A selection or a read-only field shows no caret, though the timer may still be running.
    if (!hasFocus() || !_caretOn || hasSelectedText() || isReadOnly())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect c = cursorRect();
    const QFontMetricsF fm(font());
    const double h = fm.ascent() + fm.descent();
    // QRect::center() names a whole pixel, and adding 0.5 aims at its middle. With a centre y of
    // 14 and a font height of 15, the caret runs from 7 to 22, around 14.5.
    const QRectF caret(c.center().x() - WendrelMetrics::TextField::caretWidth / 2 + 0.5,
                       c.center().y() - h / 2 + 0.5, WendrelMetrics::TextField::caretWidth, h);
    QPainterPath path;
    path.addRoundedRect(caret, WendrelMetrics::TextField::caretRadius,
                        WendrelMetrics::TextField::caretRadius);
    p.fillPath(path, WendrelTheme::of(this).accent);
}

bool WendrelLineEdit::event(QEvent *event)
{
    // Escape clears a field with text before any window shortcut (going back, say) sees it.
    if (event->type() == QEvent::ShortcutOverride && _clearOnEscape && !text().isEmpty() &&
        !isReadOnly()) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Accepting the override only claims the key; Qt then delivers it as an ordinary key
            // press and keyPressEvent() does the clearing. The conditions in both places must stay
            // the same. An empty field does not claim Escape here, which leaves it to the window's
            // shortcuts.
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void WendrelLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        _clearOnEscape && !text().isEmpty() && !isReadOnly()) {
        event->accept();
        // clear() emits textChanged but not textEdited, so the edit signal is sent by hand. The
        // search field depends on it, since its _report() is connected to textEdited.
        clear();
        emit textEdited(QString()); // as if the user had deleted it: listeners follow
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void WendrelLineEdit::focusInEvent(QFocusEvent *event)
{
    // When the focus is refused, neither QLineEdit nor the caret hears of it. A field with
    // autofocus skips this check, so that the focus it requests in showEvent() is not turned away.
    if (!_autofocus && wendrel::refuseAutomaticFocus(this, event))
        return;
    QLineEdit::focusInEvent(event);
    // Gaining the focus need not move the cursor or change the text, so the caret is started
    // explicitly.
    _restartCaret();
}

void WendrelLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    _blink->stop();
    _caretOn = false;
    // The repaint removes the focus ring as well as the caret.
    update();
}

void WendrelLineEdit::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    if (_autofocus && !_shownOnce && isEnabled()) {
        // The request waits until control returns to the event loop, after the current show
        // handling. By then the field may be hidden again, hence the visibility check.
        QPointer<WendrelLineEdit> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible())
                self->setFocus(Qt::OtherFocusReason);
        });
    }
    // Set on the first show whether or not the focus was requested: a field first shown disabled,
    // or given autofocus later, does not take the focus on a later show.
    _shownOnce = true;
}

// The text field's box takes its fill from the enabled state, so a change of that state needs a
// repaint.
void WendrelLineEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

// ---------------------------------------------------------------------------------------------
// Text field

WendrelTextField::WendrelTextField(QWidget *parent) : WendrelLineEdit(parent)
{
    setTextMargins(WendrelMetrics::TextField::padX, WendrelMetrics::TextField::padY,
                   WendrelMetrics::TextField::padX, WendrelMetrics::TextField::padY);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // The text is read once, so the callback and the signal carry the same value even if the
        // callback edits or clears the field.
        const QString value = text();
        if (_onSubmitted)
            _onSubmitted(value);
        emit submitted(value);
    });
}

void WendrelTextField::setPlaceholder(const QString &text)
{
    setPlaceholderText(text);
    if (accessibleName().isEmpty() || accessibleName() == placeholderText())
        setAccessibleName(text);
}

void WendrelTextField::setObscure(bool obscure)
{
    // In Password mode QLineEdit asks its style for the mask character, which LineEditStyle
    // answers. text() still returns the real text.
    setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

void WendrelTextField::setOnSubmitted(std::function<void(const QString &)> onSubmitted)
{
    _onSubmitted = std::move(onSubmitted);
}

// The height follows the body style's line box: a line box of 17 with a padY of 5 gives 27. The
// width is merely a preference, as the horizontal policy lets the field expand.
QSize WendrelTextField::sizeHint() const
{
    return {WendrelMetrics::TextField::defaultWidth,
            WendrelText::body(this).lineBox() + 2 * WendrelMetrics::TextField::padY};
}

QSize WendrelTextField::minimumSizeHint() const
{
    // Leaves 20 px for text between the two paddings.
    return {2 * WendrelMetrics::TextField::padX + 20, sizeHint().height()};
}

void WendrelTextField::paintBox(QPainter &p)
{
    const WendrelPalette &palette = WendrelTheme::of(this);
    // A disabled field takes the group background, so it no longer stands out as a control.
    paintRoundedBox(p, rect(), isEnabled() ? palette.controlBackground : palette.groupBackground,
                    palette.separator);
}

// ---------------------------------------------------------------------------------------------
// Search field

WendrelSearchField::WendrelSearchField(const QString &placeholder, int width, QWidget *parent)
    : WendrelLineEdit(parent), _width(width)
{
    setClearOnEscape(true);
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    // Text starts after the magnifying glass and its gap. The end margin is reserved even while
    // the field is empty, so the text area does not change when the clear glyph appears.
    const int start = WendrelMetrics::SearchField::glyphStart +
                      int(WendrelMetrics::SearchField::glyph) + WendrelMetrics::SearchField::padX;
    const int end = WendrelMetrics::SearchField::padX +
                    int(WendrelMetrics::SearchField::clearGlyph) +
                    WendrelMetrics::SearchField::clearGlyphEnd;
    setTextMargins(start, WendrelMetrics::SearchField::padY, end,
                   WendrelMetrics::SearchField::padY);
    // sizeHint() reads _width, which the initialiser list has already set.
    setFixedSize(sizeHint());
    // mouseMoveEvent() changes the pointer's shape, so it needs moves that come with no button
    // pressed.
    setMouseTracking(true);
    // textEdited leaves out setText(), so text set from code is not reported as a change. The
    // repaint hangs on textChanged instead, because the clear glyph must follow the text however
    // it was set.
    connect(this, &QLineEdit::textEdited, this, &WendrelSearchField::_report);
    connect(this, &QLineEdit::textChanged, this, [this] { update(); });
}

void WendrelSearchField::setOnChanged(std::function<void(const QString &)> onChanged)
{
    _onChanged = std::move(onChanged);
}

void WendrelSearchField::setFieldWidth(int width)
{
    // Must be stored before sizeHint() is called, which returns it as the width.
    _width = width;
    setFixedSize(sizeHint());
}

QSize WendrelSearchField::sizeHint() const
{
    const int text = WendrelText::body(this).lineBox() + 2 * WendrelMetrics::SearchField::padY;
    const int glyph =
        int(WendrelMetrics::SearchField::glyph) + 2 * WendrelMetrics::SearchField::glyphVertical;
    // The taller of the two wins: a text height of 25 and a glyph height of 26 give 26.
    return {_width, qMax(text, glyph)};
}

QRect WendrelSearchField::clearGlyphRect() const
{
    if (text().isEmpty())
        return {};
    const int side = int(WendrelMetrics::SearchField::clearGlyph);
    // Measured from the right edge and centred vertically. In a field of 200 × 28, a glyph of 14
    // with an end gap of 8 sits at x = 178, y = 7.
    return QRect(width() - WendrelMetrics::SearchField::clearGlyphEnd - side, (height() - side) / 2,
                 side, side);
}

// The common end of typing, Escape and a press on the clear glyph.
void WendrelSearchField::_report(const QString &text)
{
    if (_onChanged)
        _onChanged(text);
    emit changed(text);
}

void WendrelSearchField::paintBox(QPainter &p)
{
    const WendrelPalette &palette = WendrelTheme::of(this);
    paintRoundedBox(p, rect(), palette.controlBackground, palette.separator);
    // The glyph is placed by its centre: a start of 8 and a size of 14 put it at x = 15.
    WendrelIcon::paint(
        p, WendrelGlyph::magnifyingGlass,
        QPointF(WendrelMetrics::SearchField::glyphStart + WendrelMetrics::SearchField::glyph / 2,
                height() / 2.0),
        WendrelMetrics::SearchField::glyph, palette.tertiaryText);
}

void WendrelSearchField::paintEvent(QPaintEvent *event)
{
    // The base draws the box, text and caret first, so the clear glyph lands on top, with a
    // painter opened after the others have closed.
    WendrelLineEdit::paintEvent(event);
    const QRect clear = clearGlyphRect();
    if (clear.isEmpty())
        return;
    QPainter p(this);
    WendrelIcon::paint(p, WendrelGlyph::clear, QRectF(clear).center(),
                       WendrelMetrics::SearchField::clearGlyph,
                       WendrelKitColors::searchClearGlyph(WendrelTheme::of(this)));
}

void WendrelSearchField::mousePressEvent(QMouseEvent *event)
{
    // The target is 3 px larger on each side than the glyph: a drawn glyph of 14 reacts over 20.
    // mouseMoveEvent() uses the same margin, so the arrow pointer shows where a press clears.
    const QRect clear = clearGlyphRect().adjusted(-3, -3, 3, 3);
    if (event->button() == Qt::LeftButton && clear.contains(event->position().toPoint())) {
        event->accept();
        // The local rectangle hides the member function's name, hence the qualified call. clear()
        // does not emit textEdited, so _report() is called directly. The press is not passed on,
        // so it does not move the cursor or begin a selection.
        QLineEdit::clear();
        _report(QString());
        return;
    }
    WendrelLineEdit::mousePressEvent(event);
}

void WendrelSearchField::mouseMoveEvent(QMouseEvent *event)
{
    const QRect clear = clearGlyphRect().adjusted(-3, -3, 3, 3);
    if (clear.contains(event->position().toPoint()))
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::IBeamCursor);
    // Passed on in both cases, so dragging a selection keeps working across the glyph.
    WendrelLineEdit::mouseMoveEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Form row

WendrelFormRow::WendrelFormRow(const QString &label, QWidget *field, int labelWidth,
                               QWidget *parent)
    : QWidget(parent), _field(field)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, WendrelMetrics::FormRow::padY, 0, WendrelMetrics::FormRow::padY);
    row->setSpacing(0);
    // The fixed width includes the gap to the field, since the gap is a margin inside this box: a
    // labelWidth of 120 with a gap of 10 leaves 110 for the label.
    auto *labelBox = new QWidget(this);
    labelBox->setFixedWidth(labelWidth);
    auto *labelLayout = new QVBoxLayout(labelBox);
    labelLayout->setContentsMargins(0, WendrelMetrics::FormRow::labelTop,
                                    WendrelMetrics::FormRow::labelGap, 0);
    labelLayout->setSpacing(0);
    _label =
        new WendrelLabel(label, WendrelTextRole::body(&WendrelPalette::secondaryText), labelBox);
    _label->setAlignment(Qt::AlignRight);
    labelLayout->addWidget(_label);
    // Takes up the spare height, so the label stays level with the top of a tall field instead of
    // drifting to its middle.
    labelLayout->addStretch(1);
    row->addWidget(labelBox, 0);
    if (field) {
        // The row becomes the field's parent and deletes it along with itself. A null field leaves
        // a row with just the label.
        field->setParent(this);
        // A field that can grow (a text field) fills the rest of the row; anything else keeps
        // its natural width at the start.
        const bool grows = field->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        // Without a horizontal flag the layout stretches the field over its cell; AlignLeft holds
        // it to its preferred width. The stretch of 1 gives the cell the rest of the row either
        // way.
        row->addWidget(field, 1, grows ? Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
        // The visible label becomes the name that assistive technology reads, unless the field
        // brings its own, as a search field with a placeholder does.
        if (field->accessibleName().isEmpty())
            field->setAccessibleName(label);
    }
}
