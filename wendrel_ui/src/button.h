#pragma once

#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// A small spinning activity indicator of a given radius, in the palette's secondary text.
class WendrelActivityIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelActivityIndicator(double radius, QWidget *parent = nullptr);
    double radius() const { return _radius; }
    void setColor(WendrelInk color);
    QSize sizeHint() const override;
    // Paints the indicator centred at `center` at rotation `phase` (0..1).
    static void paint(QPainter &painter, const QPointF &center, double radius, double phase,
                      const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double _radius;
    WendrelInk _color = &WendrelPalette::secondaryText;
    QVariantAnimation *_spin;
};

// The four colour schemes of a button, in this order.
enum class WendrelButtonKind
{
    primary,
    secondary,
    destructive,
    plain
};

// The kit's push button. Enabled when it has an onPressed action and is not busy;
// a click or Return / Space runs the action. Takes part in Tab traversal while enabled, never
// takes the focus by itself, and draws the 2 px accent focus border only for keyboard focus.
class WendrelButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit WendrelButton(const QString &label = {}, QWidget *parent = nullptr);
    WendrelButton(const QString &label, WendrelButtonKind kind,
                  std::function<void()> onPressed = {}, QWidget *parent = nullptr);

    QString label() const { return _label; }
    void setLabel(const QString &label);
    std::optional<WendrelGlyph> glyph() const { return _glyph; }
    void setGlyph(std::optional<WendrelGlyph> glyph);
    // Absent means disabled.
    void setOnPressed(std::function<void()> onPressed);
    bool hasOnPressed() const { return bool(_onPressed); }
    WendrelButtonKind kind() const { return _kind; }
    void setKind(WendrelButtonKind kind);
    bool compact() const { return _compact; }
    void setCompact(bool compact);
    bool busy() const { return _busy; }
    void setBusy(bool busy);

    // State, for tests.
    bool isHovered() const { return _hovered; }
    bool isPressedState() const { return _pressed; }
    bool focusShown() const { return _focusShown; }
    // The colours this button draws with now (fill under the overlay, overlay, foreground).
    QColor fillColor() const;
    QColor overlayColor() const;
    QColor foregroundColor() const;

    // Shows a state without a pointer or keyboard (the gallery's still pictures only).
    void preview(bool hovered, bool pressed, bool focusShown);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _sync();

    QString _label;
    std::optional<WendrelGlyph> _glyph;
    std::function<void()> _onPressed;
    WendrelButtonKind _kind = WendrelButtonKind::secondary;
    bool _compact = false;
    bool _busy = false;
    bool _hovered = false;
    bool _pressed = false;
    bool _focusShown = false;
    QVariantAnimation *_spin;
};
