#pragma once

#include "app/state/jump_search.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QWidget;
class Workspace;
class WendrelMenuLayer;

// The jump-to palette: a find field over every tenant, relay and loaded gateway of the
// workspace and every enabled command of the menu bar. Before anything is typed it lists the
// recent targets, then the commands; typing ranks the best matches. It is a menu layer over
// the window, so it keeps the keys while open and Escape gives the focus back.
namespace JumpPalette {

// How many matches are listed for a query.
inline constexpr size_t kShownMatches = 50;

// The entries for `commands` (the menu bar's actions: enabled ones, by their text without
// mnemonics, shortcut as the detail) and the objects the workspace has loaded.
std::vector<JumpEntry> entries(const QList<QAction *> &commands, Workspace &workspace);

// Opens the palette over `window`. `start` lists the entries shown before anything is typed;
// `onChoose` gets the chosen entry after the palette has closed.
WendrelMenuLayer *open(QWidget *window, std::shared_ptr<const JumpIndex> index,
                       std::vector<int> start, std::function<void(const JumpEntry &)> onChoose);

} // namespace JumpPalette
