#pragma once

#include "wendrel_ui/src/theme.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// The sliding segmented control: segments side by side on a track, with a raised
// thumb behind the selected one that slides to a newly chosen segment. It reports a choice
// through onChanged; the caller passes the new value back. Tab reaches it (a click does not
// move the focus to it); with the focus, Left / Right choose the neighbouring segment and
// Home / End the first and last, and a keyboard focus draws a ring around the track.
class WendrelSegmented : public QWidget
{
    Q_OBJECT
public:
    using Segments = QList<QPair<QString, QString>>; // value → label, left to right

    WendrelSegmented(Segments segments, std::optional<QString> value, QWidget *parent = nullptr);

    void setSegments(Segments segments);
    void setValue(std::optional<QString> value);
    std::optional<QString> value() const { return _value; }
    void setOnChanged(std::function<void(const QString &)> onChanged);
    // Index of the segment under the thumb, or −1 when no segment is selected.
    int selectedIndex() const;
    QRect segmentRect(int index) const;
    // Where the thumb is drawn now (empty when none), while sliding too.
    QRectF thumbRect() const;

    // Whether the keyboard focus ring is drawn now.
    bool focusShown() const { return _focusShown; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void changed(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int _segmentWidth() const;
    void _choose(int index);

    Segments _segments;
    std::optional<QString> _value;
    std::function<void(const QString &)> _onChanged;
    QVariantAnimation *_slide;
    int _pressed = -1;
    bool _focusShown = false;
};
