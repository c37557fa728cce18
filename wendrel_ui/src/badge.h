#pragma once

#include "wendrel_ui/src/theme.h"

#include <QWidget>

class WendrelButton;
class WendrelLabel;

// A short text on a tinted pill in a tone.
class WendrelBadge : public QWidget
{
    Q_OBJECT
public:
    WendrelBadge(const QString &text, WendrelTone tone, QWidget *parent = nullptr);
    QString text() const { return _text; }
    WendrelTone tone() const { return _tone; }
    void setText(const QString &text);
    void setTone(WendrelTone tone);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    WendrelTone _tone;
};

// A tinted box with a message in a tone and an optional action button.
class WendrelBanner : public QWidget
{
    Q_OBJECT
public:
    WendrelBanner(const QString &message, WendrelTone tone, WendrelButton *action = nullptr,
                  QWidget *parent = nullptr);
    QString message() const;
    void setMessage(const QString &message);
    WendrelTone tone() const { return _tone; }
    void setTone(WendrelTone tone);
    WendrelButton *action() const { return _action; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WendrelTone _tone;
    WendrelLabel *_message;
    WendrelButton *_action;
};

namespace wendrel {
// The size of a badge showing `text`, and its painting inside `box`.
QSizeF badgeSize(const QString &text, const QWidget *context);
void paintBadge(QPainter &painter, const QRectF &box, const QString &text, WendrelTone tone,
                const QWidget *context);
} // namespace wendrel
