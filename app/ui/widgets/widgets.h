#pragma once

#include "app/api/errors.h"
#include "app/state/health.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/text_field.h"
#include "wendrel_ui/src/theme.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class QTimer;
class WendrelButton;
class WendrelLabel;
class WendrelSelectableText;

namespace google::protobuf {
class Timestamp;
}

// The small views the screens share. Each is built from the records it is given and holds no
// state of its own beyond what it draws.

// Runs `refresh` on every tick of the age clock while `view` is on screen (shown, and its
// window not minimised): for views that tell ages ("3 min ago").
void onAgeTick(QWidget *view, std::function<void()> refresh);

// A wire timestamp as an instant (UTC).
QDateTime stampTime(const google::protobuf::Timestamp &stamp);

// The tone of a tenant's status badge; exact, case-sensitive match.
WendrelTone statusTone(const QString &status);

// The palette colour of a health level's dot.
WendrelInk healthInk(HealthLevel level);

// The name of a health kind as written in code ("relayDown"), used in lookup keys.
QString healthKindName(HealthKind kind);

// A labelled fact whose value can be selected and copied; an empty value shows "-".
class FactRow : public WendrelFormRow
{
    Q_OBJECT
public:
    FactRow(const QString &label, const QString &value, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const { return _value; }
    // The text shown ("-" for an empty value).
    QString shownText() const;
    WendrelSelectableText *valueText() const { return _text; }

private:
    QString _value;
    WendrelSelectableText *_text;
};

// A headline between groups of facts, with more space above than below.
class FormHeading : public QWidget
{
    Q_OBJECT
public:
    explicit FormHeading(const QString &text, QWidget *parent = nullptr);
    QString text() const;

private:
    WendrelLabel *_label;
};

// A filled circle in the colour of a health level, lookup key "health-dot-{kind}".
class HealthDot : public QWidget
{
    Q_OBJECT
public:
    explicit HealthDot(const Health &health, double size = 10, QWidget *parent = nullptr);
    void setHealth(const Health &health);
    const Health &health() const { return _health; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Health _health;
    double _size;
};

// A health dot, a 6 px gap and the verdict's label, optionally followed by "  ·  {detail}" in
// the secondary text colour. On one line with an ellipsis, or wrapped with the dot on the
// first line.
class HealthLabel : public QWidget
{
    Q_OBJECT
public:
    HealthLabel(const Health &health, bool wrap, bool showDetail, QWidget *parent = nullptr);
    void setHealth(const Health &health);
    const Health &health() const { return _health; }
    // The whole text drawn after the dot.
    QString text() const;
    HealthDot *dot() const { return _dot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _detailPart() const;
    void _placeDot();

    Health _health;
    bool _wrap;
    bool _showDetail;
    HealthDot *_dot;
};

// A tenant's status as a badge: "unknown" when empty, in the status's tone.
class StatusBadge : public WendrelBadge
{
    Q_OBJECT
public:
    explicit StatusBadge(const QString &status, QWidget *parent = nullptr);
    void setStatus(const QString &status);
};

// A long value shown (perhaps shortened) in a monospaced font with a copy button that puts the
// whole value on the clipboard and confirms with a short "Copied".
class CopyValue : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kConfirmMs = 1500;

    CopyValue(const QString &value, const QString &shown, const QString &buttonKey,
              QWidget *parent = nullptr);
    QString value() const { return _value; }
    WendrelButton *button() const { return _button; }
    WendrelSelectableText *shownText() const { return _shown; }
    bool confirming() const;
    void copy();

private:
    QString _value;
    WendrelSelectableText *_shown;
    WendrelButton *_button;
    WendrelLabel *_confirm;
    QTimer *_confirmTimer;
};

// A failure as a danger banner with a small margin around it.
class ErrorNote : public QWidget
{
    Q_OBJECT
public:
    // Empty until setError; the screens show it only while there is an error.
    explicit ErrorNote(QWidget *parent = nullptr);
    explicit ErrorNote(const ApiError &error, QWidget *parent = nullptr);
    void setError(const ApiError &error);
    QString message() const;
    WendrelBanner *banner() const { return _banner; }

private:
    WendrelBanner *_banner;
};
