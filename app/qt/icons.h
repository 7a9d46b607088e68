// The program's own action icons, drawn at 16, 24, 32 and 48 pixels so Qt
// picks the size the screen's pixel ratio asks for (no icon theme is
// needed, Xvfb has none).
#pragma once

#include <QIcon>

#include "app/core/action_table.h"

namespace hammerlook {

QIcon ActionIcon(const ActionDef& action);
QIcon ApplicationIcon();

}  // namespace hammerlook
