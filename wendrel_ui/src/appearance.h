#pragma once

#include "wendrel_ui/src/palette.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

// Follows the system's light or dark appearance and tells the kit when it switches.
// Qt 6.4 has no colour-scheme API: the appearance is derived from the application palette
// (dark when its window colour is darker than its text colour) and re-read on every
// palette or theme change event. Tests force either appearance with force().
class WendrelAppearance : public QObject
{
    Q_OBJECT
public:
    static WendrelAppearance &instance();

    WendrelBrightness brightness() const;
    WendrelBrightness systemBrightness() const;
    // Overrides the system appearance (tests, the gallery); nullopt follows the system again.
    void force(std::optional<WendrelBrightness> brightness);
    std::optional<WendrelBrightness> forced() const { return _forced; }

signals:
    // Emitted after the appearance switched; every kit view has been asked to redraw.
    void changed(WendrelBrightness brightness);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WendrelAppearance(QObject *parent);
    void _reevaluate();

    std::optional<WendrelBrightness> _forced;
    WendrelBrightness _current = WendrelBrightness::light;
};

// Calls `restyle` now and after each appearance switch, for as long as `owner` lives. For
// views that hand palette colours to stock Qt widgets (palettes, style sheets).
void wendrelOnAppearance(QWidget *owner, std::function<void()> restyle);
