#pragma once

#include "app/state/deep_link.h"

#include <functional>

class QWidget;
class WendrelButton;

// "Copy Link": puts the link of the view on display on the clipboard, then reads "Copied" for
// a moment. `link` is asked at the press, so a tenant's link names the tab shown then.
// Reached with Tab like every button of the kit.
WendrelButton *copyLinkButton(std::function<DeepLink()> link, const QString &objectName);

// A detail's headline with its Copy Link button at the end of the line.
QWidget *headlineWithCopyLink(QWidget *headline, WendrelButton *copyLink);

inline constexpr int kCopiedMs = 1500;
