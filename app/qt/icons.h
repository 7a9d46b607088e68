// The program's own action icons (no icon theme is needed, Xvfb has none),
// drawn as two image lists: the small and the large images of one pixel
// size each (16 and 32, or 24 and 48 on a screen of 144 dpi and more).
#pragma once

#include <QIcon>

#include "app/core/action_table.h"

namespace hammerlook {

QIcon ActionIcon(const ActionDef& action, int small_size, int large_size);
QIcon ApplicationIcon();

}  // namespace hammerlook
