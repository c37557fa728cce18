#pragma once

#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/theme.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>

class QTimer;
class WendrelLabel;

// A frameless QLineEdit drawn by the kit: text in WendrelText.body, placeholder in
// tertiaryText, and a caret of its own (accent, 2 px wide, corner radius 2). The kit's fields
// derive from it and paint their box behind it.
class WendrelLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit WendrelLineEdit(QWidget *parent = nullptr);

    // Takes the focus once it is first shown.
    void setAutofocus(bool autofocus) { _autofocus = autofocus; }
    bool autofocus() const { return _autofocus; }
    bool caretShown() const { return _caretOn && hasFocus(); }
    // Escape empties the field (when it holds text) and reports it as an edit.
    void setClearOnEscape(bool clear) { _clearOnEscape = clear; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Paints the field's box; called before the text.
    virtual void paintBox(QPainter &painter) = 0;
    void restyle();

private:
    void _restartCaret();

    QTimer *_blink;
    bool _caretOn = false;
    bool _autofocus = false;
    bool _shownOnce = false;
    bool _clearOnEscape = false;
};

// The kit's text field. The QLineEdit itself is the caller's editable text; Return calls
// onSubmitted with the text.
class WendrelTextField : public WendrelLineEdit
{
    Q_OBJECT
public:
    explicit WendrelTextField(QWidget *parent = nullptr);

    void setPlaceholder(const QString &text);
    // Every character shows as "•".
    void setObscure(bool obscure);
    bool obscure() const { return echoMode() == QLineEdit::Password; }
    void setOnSubmitted(std::function<void(const QString &)> onSubmitted);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void submitted(const QString &text);

protected:
    void paintBox(QPainter &painter) override;

private:
    std::function<void(const QString &)> _onSubmitted;
};

// The kit's search field: exactly `width` wide, a magnifying-glass glyph at the
// start and, while it holds text, a clear glyph at the end that empties it (as Escape does).
class WendrelSearchField : public WendrelLineEdit
{
    Q_OBJECT
public:
    explicit WendrelSearchField(const QString &placeholder = {},
                                int width = WendrelMetrics::SearchField::width,
                                QWidget *parent = nullptr);

    void setOnChanged(std::function<void(const QString &)> onChanged);
    void setFieldWidth(int width);
    // Where the clear glyph is drawn (empty while the field holds no text).
    QRect clearGlyphRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Each edit and the clear glyph report the new text.
    void changed(const QString &text);

protected:
    void paintBox(QPainter &painter) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void _report(const QString &text);

    std::function<void(const QString &)> _onChanged;
    int _width;
};

// A label and a field side by side; the label is right-aligned in `labelWidth`. A field that
// can grow fills the rest of the row; any other keeps its natural width at the row's start.
class WendrelFormRow : public QWidget
{
    Q_OBJECT
public:
    WendrelFormRow(const QString &label, QWidget *field, int labelWidth, QWidget *parent = nullptr);
    WendrelLabel *label() const { return _label; }
    QWidget *field() const { return _field; }

private:
    WendrelLabel *_label;
    QWidget *_field;
};
