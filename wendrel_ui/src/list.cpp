/*
 * Builds the kit's list views: a titled group box, an empty-state message with a spinner, a
 * tappable row, and read-only text that can be selected. The group box paints its separator lines
 * from the section's own child list, so that list and the box's layout have to change together and
 * be followed by a repaint. Rows paint their fill and focus ring beneath their labels and keep
 * hover and press state between events. The text view keeps its string next to the editor's
 * document and measures it in scratch documents, so layouts can ask for a height at any width.
 */
#include "wendrel_ui/src/list.h"

#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/focus.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/metrics.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// ---------------------------------------------------------------------------------------------
// Section

class WendrelSection::Box : public QWidget
{
public:
    explicit Box(QWidget *parent) : QWidget(parent)
    {
        layout = new QVBoxLayout(this);
        // One pixel on each side keeps the children off the border stroked in paintEvent().
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(1); // room for the separator lines
    }

    QVBoxLayout *layout;
    // Points at the section's own list, so later edits show at the next paint; it must be set
    // before the first one.
    QList<QWidget *> *children = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const WendrelPalette &palette = WendrelTheme::of(this);
        QPainterPath shape;
        // Inset by half a pixel, the one-pixel pen covers whole pixels: centred at 0.5 it spans 0
        // to 1. Centred at 0 it would lose half its width over the edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                             WendrelMetrics::Section::radius, WendrelMetrics::Section::radius);
        p.fillPath(shape, palette.groupBackground);
        p.strokePath(shape, QPen(palette.separator, 1));
        p.setRenderHint(QPainter::Antialiasing, false);
        QWidget *previous = nullptr;
        for (QWidget *child : *children) {
            if (child->isHidden())
                continue;
            // A line is drawn once a second visible child turns up, so there is none above the
            // first or below the last, and hidden children leave no doubled lines.
            if (previous) {
                // QRect's bottom() is the last pixel row inside the child: one at y 1 with height
                // 30 has bottom 30, so the line takes y 31, the gap left by the layout's spacing.
                const int y = previous->geometry().bottom() + 1;
                p.fillRect(QRect(WendrelMetrics::Section::lineInset, y,
                                 width() - WendrelMetrics::Section::lineInset - 1, 1),
                           palette.separator);
            }
            previous = child;
        }
    }
};

WendrelSection::WendrelSection(const QString &title, QList<QWidget *> children,
                               const QString &footer, int marginBelow, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, marginBelow);
    column->setSpacing(0);
    _title = new WendrelLabel(
        title,
        WendrelTextRole::body(&WendrelPalette::secondaryText, WendrelMetrics::Section::titleWeight),
        this);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(WendrelMetrics::Section::indent, 0, 0,
                                 WendrelMetrics::Section::titleGap);
    titleRow->addWidget(_title);
    column->addLayout(titleRow);
    _box = new Box(this);
    _box->children = &_children;
    column->addWidget(_box);
    if (!footer.isEmpty()) {
        _footer = new WendrelLabel(footer, WendrelTextRole::caption(), this);
        _footer->setWrap(true);
        auto *footerRow = new QHBoxLayout;
        footerRow->setContentsMargins(WendrelMetrics::Section::indent,
                                      WendrelMetrics::Section::footerGap, 0, 0);
        footerRow->addWidget(_footer);
        column->addLayout(footerRow);
    }
    for (QWidget *child : children)
        addChild(child);
    setAccessibleName(title);
}

void WendrelSection::addChild(QWidget *child)
{
    child->setParent(_box);
    _box->layout->addWidget(child);
    _children.append(child);
    // Giving a widget a new parent hides it in Qt, so the child has to be shown again even if it
    // was visible before.
    child->show();
    _box->update();
}

// Takes each old child out of the layout and appends the wanted ones in turn, since addWidget()
// adds at the end. Going from A, B, C to C, A, D drops B, re-adds C and A under the same parent,
// and adopts D.
void WendrelSection::setChildren(const QList<QWidget *> &children)
{
    if (children == _children)
        return;
    const QSet<QWidget *> kept(children.cbegin(), children.cend());
    for (QWidget *old : std::as_const(_children)) {
        _box->layout->removeWidget(old);
        if (!kept.contains(old)) {
            // Hidden and detached at once so that it leaves the view now, while the object itself
            // lives until control is back in the event loop.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
    }
    _children.clear();
    for (QWidget *child : children) {
        if (child->parentWidget() != _box)
            child->setParent(_box);
        _box->layout->addWidget(child);
        _children.append(child);
        child->show();
    }
    _box->update();
}

// Deletes at once, unlike setChildren(), so it must not be reached from a handler of one of these
// children. The list is emptied before the next paint could follow its dead pointers.
void WendrelSection::clearChildren()
{
    for (QWidget *child : std::as_const(_children))
        delete child;
    _children.clear();
    _box->update();
}

// ---------------------------------------------------------------------------------------------
// Empty state

WendrelEmpty::WendrelEmpty(const QString &message, bool busy, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addStretch(1);
    _spinner = new WendrelActivityIndicator(WendrelMetrics::Empty::spinnerRadius, this);
    outer->addWidget(_spinner, 0, Qt::AlignHCenter);
    // A widget rather than layout spacing, so that setBusy() can hide the gap along with the
    // spinner.
    _gap = new QWidget(this);
    _gap->setFixedHeight(WendrelMetrics::Empty::gap);
    outer->addWidget(_gap);
    _message = new WendrelLabel(message, WendrelTextRole::secondary(), this);
    _message->setAlignment(Qt::AlignHCenter);
    _message->setWrap(true);
    outer->addWidget(_message);
    outer->addStretch(1);
    setBusy(busy);
    setAccessibleName(message);
}

QString WendrelEmpty::message() const
{
    return _message->text();
}

void WendrelEmpty::setMessage(const QString &message)
{
    _message->setText(message);
    setAccessibleName(message);
}

void WendrelEmpty::setBusy(bool busy)
{
    _busy = busy;
    _spinner->setVisible(busy);
    _gap->setVisible(busy);
}

// ---------------------------------------------------------------------------------------------
// Row

WendrelRow::WendrelRow(const QString &title, const QString &subtitle, QWidget *leading,
                       QWidget *trailing, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(WendrelMetrics::Row::padX, WendrelMetrics::Row::padY,
                            WendrelMetrics::Row::padX, WendrelMetrics::Row::padY);
    row->setSpacing(WendrelMetrics::Row::gap);
    if (leading) {
        leading->setParent(this);
        row->addWidget(leading, 0, Qt::AlignVCenter);
    }
    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    text->setContentsMargins(0, 0, 0, 0);
    _title = new WendrelLabel(title, WendrelTextRole::body(), this);
    _subtitle = new WendrelLabel(subtitle, WendrelTextRole::caption(), this);
    // A hidden label takes no room in the layout, so a row without a subtitle is one line shorter.
    _subtitle->setVisible(!subtitle.isEmpty());
    text->addWidget(_title);
    text->addWidget(_subtitle);
    row->addLayout(text, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    setOnTap(std::move(onTap));
    setAccessibleName(title);
}

void WendrelRow::setTitle(const QString &title)
{
    _title->setText(title);
    setAccessibleName(title);
}

void WendrelRow::setSubtitle(const QString &subtitle)
{
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
}

void WendrelRow::setOnTap(std::function<void()> onTap)
{
    _onTap = std::move(onTap);
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
        // Clearing the flag keeps an old hover fill from coming back if an action is set again
        // later.
        _hovered = false;
    }
    // A row that does something is a stop of Tab; Return or Space runs it.
    setFocusPolicy(_onTap ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void WendrelRow::paintEvent(QPaintEvent *)
{
    const bool focused = _onTap && hasFocus();
    if (!_onTap || (!_hovered && !focused))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), WendrelMetrics::Row::radius, WendrelMetrics::Row::radius);
    if (_hovered)
        p.fillPath(shape, WendrelTheme::of(this).hoverFill);
    if (focused) {
        QPainterPath ring;
        // A two-pixel pen centred one pixel in covers the outer two pixels, and the radius shrinks
        // by the same pixel to keep the ring parallel to the fill.
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), WendrelMetrics::Row::radius - 1,
                            WendrelMetrics::Row::radius - 1);
        p.strokePath(ring, QPen(WendrelTheme::of(this).accent, 2));
    }
}

void WendrelRow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (_onTap && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        auto tap = _onTap; // the action may rebuild this row
        // Running the copy matters, as replacing _onTap during the call would destroy the function
        // being run. Nothing of the row is touched afterwards.
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WendrelRow::focusInEvent(QFocusEvent *event)
{
    if (wendrel::refuseAutomaticFocus(this, event))
        return;
    QWidget::focusInEvent(event);
    update();
}

void WendrelRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void WendrelRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (_onTap && !_hovered) {
        _hovered = true;
        update();
    }
}

void WendrelRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (_hovered) {
        _hovered = false;
        update();
    }
}

void WendrelRow::mousePressEvent(QMouseEvent *event)
{
    if (!_onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressInside = true;
    event->accept();
}

// A tap is a left press and a left release that both fall inside the row; dragging out before
// letting go cancels it.
void WendrelRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (_onTap && _pressInside && inside && event->button() == Qt::LeftButton) {
        // Reset before the action runs, as the row may be gone when it returns.
        _pressInside = false;
        auto tap = _onTap; // the action may rebuild this row
        tap();
        return;
    }
    _pressInside = false;
    event->ignore();
}

// ---------------------------------------------------------------------------------------------
// Selectable text

WendrelSelectableText::WendrelSelectableText(const QString &text, WendrelTextRole style,
                                             QWidget *parent)
    : QTextEdit(parent), _text(text), _style(style), _blink(new QTimer(this))
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setCursorWidth(0); // the kit draws its own caret
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setPlainText(text);
    _applyLineHeight();
    // The flash time covers one on and one off phase, so each toggle takes half: 1000 ms gives
    // 500. At zero the floor of 100 just fills in an interval, as focusInEvent() then doesn't
    // start the timer.
    _blink->setInterval(qMax(100, QApplication::cursorFlashTime() / 2));
    connect(_blink, &QTimer::timeout, this, [this] {
        _caretOn = !_caretOn;
        viewport()->update();
    });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        _caretOn = true;
        viewport()->update();
    });
    wendrelOnAppearance(this, [this] { _restyle(); });
    setAccessibleName(text);
}

// Gives each block the style's line height through a separate cursor, so the user's caret and
// selection stay put. Merging changes just this property of the block format.
void WendrelSelectableText::_applyLineHeight()
{
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(_style.resolve(this).lineBox(), QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(format);
}

void WendrelSelectableText::_restyle()
{
    const WendrelTextStyle s = _style.resolve(this);
    QPalette pal = WendrelTheme::qtPalette(WendrelTheme::of(this));
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, Qt::transparent);
        pal.setColor(group, QPalette::Text, s.color);
    }
    setPalette(pal);
    setFont(s.font);
    document()->setDefaultFont(s.font);
    _applyLineHeight();
    updateGeometry();
}

void WendrelSelectableText::setText(const QString &text)
{
    if (text == _text)
        return; // an equal rebuild keeps the buffer and its selection
    _text = text;
    setPlainText(text);
    // setPlainText() replaces the content together with its block formats, so the line height has
    // to be put back.
    _applyLineHeight();
    setAccessibleName(text);
    updateGeometry();
}

void WendrelSelectableText::setTextStyle(const WendrelTextRole &style)
{
    if (style == _style)
        return;
    _style = style;
    _restyle();
}

// Lays the text out in a throwaway document, so a layout can try widths without rewrapping what is
// on screen. Margin, font and line height have to match those of the live document, or the
// reported height would be off.
int WendrelSelectableText::heightForWidth(int width) const
{
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(document()->defaultFont());
    doc.setPlainText(_text);
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(_style.resolve(this).lineBox(), QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(format);
    // QTextDocument reads a width of -1 as no wrapping, hence the floor of 1.
    doc.setTextWidth(qMax(1, width));
    // Empty text still gets one line; with a line box of 20, three wrapped lines give 60.
    return qMax(_style.resolve(this).lineBox(), int(std::ceil(doc.size().height())));
}

QSize WendrelSelectableText::sizeHint() const
{
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(document()->defaultFont());
    doc.setPlainText(_text);
    // No width was set, so idealWidth() is that of the longest unwrapped line. Rounding up and
    // adding a pixel keeps that line from wrapping at its own hint.
    const int w = int(std::ceil(doc.idealWidth())) + 1;
    return {w, heightForWidth(w)};
}

QSize WendrelSelectableText::minimumSizeHint() const
{
    return {0, _style.resolve(this).lineBox()};
}

void WendrelSelectableText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // The layout may have picked the height for another width, so it is asked again; once the
    // heights agree no further request is made.
    const int h = heightForWidth(width());
    if (h != height())
        updateGeometry();
}

void WendrelSelectableText::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    if (!hasFocus() || !_caretOn || textCursor().hasSelection())
        return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QRect c = cursorRect();
    QPainterPath path;
    path.addRoundedRect(QRectF(c.left() - WendrelMetrics::Row::caretWidth / 2 + 0.5, c.top(),
                               WendrelMetrics::Row::caretWidth, c.height()),
                        WendrelMetrics::Row::caretRadius, WendrelMetrics::Row::caretRadius);
    p.fillPath(path, WendrelTheme::of(this).accent);
}

void WendrelSelectableText::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    _caretOn = true;
    // With blinking turned off in the system the timer stays idle and the caret is steady.
    if (QApplication::cursorFlashTime() > 0)
        _blink->start();
    viewport()->update();
}

void WendrelSelectableText::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    _blink->stop();
    _caretOn = false;
    viewport()->update();
}

void WendrelSelectableText::keyPressEvent(QKeyEvent *event)
{
    // Read-only: QTextEdit already refuses edits; Tab moves the focus on instead of typing.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}
