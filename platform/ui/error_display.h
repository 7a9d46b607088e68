// The central error display: every slot and action of the Qt layer runs
// inside RunGuarded, so no exception crosses the event loop. An error shows
// the exception's text with an error icon and OK; EAbort stays silent.
#pragma once

#include <exception>
#include <functional>

#include "platform/ui/dialogs.h"

namespace plat {

void ReportException(Dialogs& dialogs, std::exception_ptr error);

// Runs fn; reports whatever it throws. Returns false when it threw.
bool RunGuarded(Dialogs& dialogs, const std::function<void()>& fn);

}  // namespace plat
