#pragma once

class QFocusEvent;
class QWidget;

namespace wendrel {
// Qt gives the first Tab-focusable widget of a window the focus when the window becomes active
// without a focus widget. Kit views never take the focus by themselves: called first in their
// focusInEvent, this hands such a focus back (and returns true) unless the view held the focus
// before the window was deactivated.
bool refuseAutomaticFocus(QWidget *widget, QFocusEvent *event);

// Starts noting, for each window that becomes active, whether it had a focus widget, which
// refuseAutomaticFocus reads. Called once per application; the appearance does it at its start.
void watchWindowActivation();
} // namespace wendrel
