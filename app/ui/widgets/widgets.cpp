/*
 * Implements the small widgets that screens share for facts, health, statuses, copyable values and
 * errors, with the mappings that give a status or a health level its colour. Each widget keeps the
 * value it was given, and its setter brings text, accessible name and painting up to date
 * together. Health colours are looked up in the theme at paint time instead of being stored. A
 * wrapping HealthLabel measures and paints through one layout function, so the height it asks its
 * layout for fits the lines it draws.
 */
#include "app/ui/widgets/widgets.h"

#include "app/state/age_clock.h"

#include "wendrel_async/src/text_table.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <google/protobuf/timestamp.pb.h>

#include <cmath>

namespace {

constexpr int kFactLabelWidth = 150;
constexpr int kHealthGap = 6;
constexpr int kDotTopWrapped = 4;
const QString kDetailSeparator = QStringLiteral("  \u00b7  ");

// The detail follows the label in the secondary colour; both wrap together.
struct HealthTextLayout
{
    QTextLayout layout;
    int height = 0;
};

// Fills `out` in place because a QTextLayout cannot be copied. Only the colour of `detailStyle` is
// used: the whole text is set in the font of `style`.
void layOutHealthText(HealthTextLayout &out, const QString &label, const QString &detail,
                      const WendrelTextStyle &style, const WendrelTextStyle &detailStyle,
                      double width)
{
    out.layout.setText(label + detail);
    out.layout.setFont(style.font);
    QList<QTextLayout::FormatRange> formats;
    QTextLayout::FormatRange main;
    main.start = 0;
    main.length = int(label.size());
    main.format.setForeground(style.color);
    formats.append(main);
    if (!detail.isEmpty()) {
        QTextLayout::FormatRange rest;
        // The ranges join without a gap: a label of 8 characters and a detail of 13 give 0 to 8 in
        // the main colour and 13 more from 8 on in the detail's.
        rest.start = int(label.size());
        rest.length = int(detail.size());
        rest.format.setForeground(detailStyle.color);
        formats.append(rest);
    }
    out.layout.setFormats(formats);
    QTextOption option;
    // Lets a word longer than the line break inside itself instead of running out of the widget.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout.setTextOption(option);
    const int line = style.lineBox();
    const QFontMetricsF fm(style.font);
    int lines = 0;
    out.layout.beginLayout();
    for (;;) {
        QTextLine l = out.layout.createLine();
        if (!l.isValid())
            break;
        // A widget narrower than the dot and its gap would give a negative width.
        l.setLineWidth(qMax(1.0, width));
        // Centres the font's height in the line box: with a box of 20, ascent 12 and descent 4,
        // the first line starts at 2 and the second at 22.
        const double top = lines * line + (line - (fm.ascent() + fm.descent())) / 2;
        l.setPosition(QPointF(0, top));
        ++lines;
    }
    out.layout.endLayout();
    // At least one line, so that a label without text still takes up a row.
    out.height = qMax(1, lines) * line;
}

QString monospaceFamily()
{
    // Looked up once and kept. The font database needs the application object, so the first call
    // has to come after that exists.
    static const QString family = [] {
        const QString menlo = QStringLiteral("Menlo");
        if (QFontDatabase::families().contains(menlo))
            return menlo;
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

} // namespace

void onAgeTick(QWidget *view, std::function<void()> refresh)
{
    // With `view` as the context, the connection ends when the view is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(&AgeClock::instance(), &AgeClock::ticked, view,
                     [view, refresh = std::move(refresh)] {
                         // Ticks are skipped, not saved up, while nobody can see the view: shown
                         // again, it waits for the next tick to be refreshed from here.
                         if (view->isVisible() && !view->window()->isMinimized())
                             refresh();
                     });
}

QDateTime stampTime(const google::protobuf::Timestamp &stamp)
{
    // Whole milliseconds, the rest cut off: 10 s and 250,999,999 ns give 10,250. Nanos count
    // forwards before 1970 too, so -1 s and 500,000,000 ns give -500.
    return QDateTime::fromMSecsSinceEpoch(stamp.seconds() * 1000 + stamp.nanos() / 1'000'000,
                                          Qt::UTC);
}

// The match is exact and case-sensitive; an empty or unlisted status is neutral.
WendrelTone statusTone(const QString &status)
{
    if (status == QLatin1String("enforcing"))
        return WendrelTone::success;
    if (status == QLatin1String("shadow"))
        return WendrelTone::accent;
    if (status == QLatin1String("onboarding") || status == QLatin1String("suspended"))
        return WendrelTone::warning;
    if (status == QLatin1String("terminated"))
        return WendrelTone::danger;
    return WendrelTone::neutral;
}

// Gives the palette entry, not a colour, so that the caller can resolve it against the theme in
// force. Without a default case, a compiler can point out a level added later and not handled; the
// last return covers values outside the enum.
WendrelInk healthInk(HealthLevel level)
{
    switch (level) {
    case HealthLevel::red:
        return &WendrelPalette::danger;
    case HealthLevel::amber:
        return &WendrelPalette::warning;
    case HealthLevel::green:
        return &WendrelPalette::success;
    case HealthLevel::grey:
        return &WendrelPalette::tertiaryText;
    }
    return &WendrelPalette::tertiaryText;
}

// HealthDot puts these texts into its object name, so changing one also changes the name by which
// the dot is found.
QString healthKindName(HealthKind kind)
{
    static constexpr auto kNames = textTable<HealthKind>({
        {HealthKind::off, u"off"},
        {HealthKind::noEdge, u"noEdge"},
        {HealthKind::stale, u"stale"},
        {HealthKind::unknown, u"unknown"},
        {HealthKind::degraded, u"degraded"},
        {HealthKind::relayDown, u"relayDown"},
        {HealthKind::noReceiver, u"noReceiver"},
        {HealthKind::up, u"up"},
        {HealthKind::stoppedOnPurpose, u"stoppedOnPurpose"},
        {HealthKind::connected, u"connected"},
        {HealthKind::notConnected, u"notConnected"},
    });
    return kNames.toText(kind, u"unknown");
}

// ---------------------------------------------------------------------------------------------

FactRow::FactRow(const QString &label, const QString &value, QWidget *parent)
    : WendrelFormRow(label,
                     new WendrelSelectableText(value.isEmpty() ? QStringLiteral("-") : value),
                     kFactLabelWidth, parent),
      _value(value)
{
    // The cast holds because the constructor passed a WendrelSelectableText to the base as the
    // field.
    _text = static_cast<WendrelSelectableText *>(field());
    _text->setAccessibleName(label);
    _text->setAccessibleDescription(shownText());
    // The value takes the rest of the row.
    if (layout())
        layout()->setAlignment(_text, Qt::Alignment());
}

void FactRow::setValue(const QString &value)
{
    // Stored first, since shownText() reads it for both calls below.
    _value = value;
    _text->setText(shownText());
    _text->setAccessibleDescription(shownText());
}

// The dash is only for show: `_value` stays empty.
QString FactRow::shownText() const
{
    return _value.isEmpty() ? QStringLiteral("-") : _value;
}

FormHeading::FormHeading(const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    // More room above than below ties the heading to the rows that follow it.
    layout->setContentsMargins(0, 18, 0, 4);
    _label = new WendrelLabel(text, WendrelTextRole::headline(), this);
    _label->setAccessibleName(text);
    layout->addWidget(_label);
}

QString FormHeading::text() const
{
    return _label->text();
}

HealthDot::HealthDot(const Health &health, double size, QWidget *parent)
    : QWidget(parent), _health(health), _size(size)
{
    // Rounded up so that the circle is not cut off: a size of 10.5 takes 11 pixels.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    // The health is already stored, but this call also sets the object name and the accessible
    // name.
    setHealth(health);
}

void HealthDot::setHealth(const Health &health)
{
    _health = health;
    setObjectName(QStringLiteral("health-dot-") + healthKindName(health.kind));
    // The dot itself is only a colour, so the label carries its meaning for screen readers.
    setAccessibleName(health.label);
    update();
}

QSize HealthDot::sizeHint() const
{
    const int side = int(std::ceil(_size));
    return {side, side};
}

void HealthDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(healthInk(_health.level()).resolve(WendrelTheme::of(this)));
    p.drawEllipse(QRectF(0, 0, _size, _size));
}

HealthLabel::HealthLabel(const Health &health, bool wrap, bool showDetail, QWidget *parent)
    : QWidget(parent), _health(health), _wrap(wrap), _showDetail(showDetail),
      _dot(new HealthDot(health, 10, this))
{
    // Layouts ask for heightForWidth() only when the policy has that flag. A label that does not
    // wrap has one fixed height instead.
    QSizePolicy policy(QSizePolicy::Preferred, wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    setHealth(health);
}

void HealthLabel::setHealth(const Health &health)
{
    _health = health;
    _dot->setHealth(health);
    setAccessibleName(text());
    // A new text can need another width or number of lines, so the layout has to ask for the sizes
    // again.
    updateGeometry();
    _placeDot();
    update();
}

QString HealthLabel::_detailPart() const
{
    // A detail that only repeats the label is dropped, so "Up" with detail "Up" reads "Up" and not
    // "Up  ·  Up".
    if (!_showDetail || _health.detail.isEmpty() || _health.detail == _health.label)
        return {};
    return kDetailSeparator + _health.detail;
}

QString HealthLabel::text() const
{
    return _health.label + _detailPart();
}

QSize HealthLabel::sizeHint() const
{
    const WendrelTextStyle style = WendrelText::body(this);
    const WendrelTextStyle detail = WendrelText::body(this, WendrelTheme::of(this).secondaryText);
    // The 10 is the dot's size given in the constructor. Texts of 40.2 and 60.5 make 116.7 with
    // dot and gap, rounded up to 117; the extra pixel keeps rounding from wrapping or cutting the
    // end.
    const double w = 10 + kHealthGap + wendrel::textWidth(_health.label, style) +
                     wendrel::textWidth(_detailPart(), detail);
    const int width = int(std::ceil(w)) + 1;
    return {width, _wrap ? heightForWidth(width) : style.lineBox()};
}

QSize HealthLabel::minimumSizeHint() const
{
    const WendrelTextStyle style = WendrelText::body(this);
    // Room for the dot, the gap and 20 px of text, 36 in all, so that a layout may squeeze the
    // label below its full text.
    return {10 + kHealthGap + 20, style.lineBox()};
}

int HealthLabel::heightForWidth(int width) const
{
    if (!_wrap)
        return WendrelText::body(this).lineBox();
    HealthTextLayout layout;
    // The text width has to be the one paintEvent() uses, or the height would not fit the lines
    // drawn: a label 116 wide leaves 100 in both.
    layOutHealthText(layout, _health.label, _detailPart(), WendrelText::body(this),
                     WendrelText::body(this, WendrelTheme::of(this).secondaryText),
                     width - 10 - kHealthGap);
    return layout.height;
}

void HealthLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeDot();
}

void HealthLabel::_placeDot()
{
    // Wrapped text starts at the top, so the dot stays by the first line however many follow.
    // Otherwise it is centred: 5 from the top in a height of 20.
    const int y = _wrap ? kDotTopWrapped : (height() - _dot->height()) / 2;
    _dot->move(0, y);
}

void HealthLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const WendrelTextStyle style = WendrelText::body(this);
    const WendrelTextStyle detailStyle =
        WendrelText::body(this, WendrelTheme::of(this).secondaryText);
    const double x = 10 + kHealthGap;
    const double available = width() - x;
    if (available <= 0)
        return;
    if (_wrap) {
        // Laid out anew at each paint, so no stored layout can go out of date when the width, the
        // health or the theme changes.
        HealthTextLayout layout;
        layOutHealthText(layout, _health.label, _detailPart(), style, detailStyle, available);
        layout.layout.draw(&p, QPointF(x, 0));
        return;
    }
    const QRectF box(x, 0, available, height());
    const double labelW = wendrel::textWidth(_health.label, style);
    // The label takes its room first and the detail gets what is left. With 100 available, a label
    // of 40 leaves 60; one of 120 is held to 100 and the detail is not drawn.
    const QRectF labelBox(x, 0, qMin(labelW, available), height());
    wendrel::drawText(p, labelBox, _health.label, style);
    const QString detail = _detailPart();
    const double rest = box.right() - labelBox.right();
    if (!detail.isEmpty() && rest > 0)
        wendrel::drawText(p, QRectF(labelBox.right(), 0, rest, height()), detail, detailStyle);
}

StatusBadge::StatusBadge(const QString &status, QWidget *parent)
    : WendrelBadge(status.isEmpty() ? QStringLiteral("unknown") : status, statusTone(status),
                   parent)
{
    setAccessibleName(text());
}

void StatusBadge::setStatus(const QString &status)
{
    // Only the text replaces an empty status; the tone comes from the status itself, and both ways
    // it is neutral.
    setText(status.isEmpty() ? QStringLiteral("unknown") : status);
    setTone(statusTone(status));
    setAccessibleName(text());
}

CopyValue::CopyValue(const QString &value, const QString &shown, const QString &buttonKey,
                     QWidget *parent)
    : QWidget(parent), _value(value), _confirmTimer(new QTimer(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // `shown` may be a shortened form of the value; copy() takes the full `_value`, never this
    // text.
    _shown = new WendrelSelectableText(
        shown, WendrelTextRole::body().withFamily(monospaceFamily()).withSize(12), this);
    _shown->setAccessibleName(shown);
    row->addWidget(_shown, 1, Qt::AlignVCenter);
    _button = new WendrelButton(
        QString(), WendrelButtonKind::secondary, [this] { copy(); }, this);
    _button->setGlyph(WendrelGlyph::copy);
    _button->setCompact(true);
    _button->setObjectName(buttonKey);
    _button->setAccessibleName(QStringLiteral("Copy"));
    _button->setToolTip(QStringLiteral("Copy"));
    row->addWidget(_button, 0, Qt::AlignVCenter);
    _confirm = new WendrelLabel(QStringLiteral("Copied"), WendrelTextRole::caption(), this);
    _confirm->setObjectName(buttonKey + QStringLiteral("-copied"));
    _confirm->hide();
    row->addWidget(_confirm, 0, Qt::AlignVCenter);
    _confirmTimer->setSingleShot(true);
    _confirmTimer->setInterval(kConfirmMs);
    connect(_confirmTimer, &QTimer::timeout, _confirm, &QWidget::hide);
}

bool CopyValue::confirming() const
{
    // Asks the timer and not the label, which would also count as invisible whenever its screen is
    // hidden.
    return _confirmTimer->isActive();
}

void CopyValue::copy()
{
    QGuiApplication::clipboard()->setText(_value);
    _confirm->show();
    // Starting a running timer begins its interval again, so after a second copy "Copied" stays
    // for the full time.
    _confirmTimer->start();
}

// Begins with an empty message, to be filled by setError(). The note does not hide itself;
// showError() controls that.
ErrorNote::ErrorNote(QWidget *parent) : ErrorNote(ApiError(ApiCode::ok, QString()), parent) {}

ErrorNote::ErrorNote(const ApiError &error, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("error-note"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    _banner = new WendrelBanner(error.message(), WendrelTone::danger, nullptr, this);
    layout->addWidget(_banner);
}

void ErrorNote::setError(const ApiError &error)
{
    // Only the message is taken over; the error's code is not kept.
    _banner->setMessage(error.message());
}

QString ErrorNote::message() const
{
    return _banner->message();
}
