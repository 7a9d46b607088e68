// The one adapter around every slot and action of Hammerlook's windows: no
// exception crosses Qt's event loop; errors go to the central error display.
#pragma once

#include <functional>

#include "platform/ui/dialogs.h"

namespace hammerlook {

// The dialogs the central error display uses; set once at start.
void SetErrorDialogs(plat::Dialogs* dialogs);
void Guarded(const std::function<void()>& fn);

}  // namespace hammerlook
