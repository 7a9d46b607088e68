/*
 * Runs window callbacks under the central error display; until dialogs are set, their exceptions
 * are caught and dropped without a message.
 */
#include "app/qt/qt_guard.h"

#include "platform/ui/error_display.h"

namespace hammerlook {
namespace {

plat::Dialogs* g_dialogs = nullptr;

}  // namespace

void SetErrorDialogs(plat::Dialogs* dialogs) { g_dialogs = dialogs; }

void Guarded(const std::function<void()>& fn) {
  if (g_dialogs) {
    plat::RunGuarded(*g_dialogs, fn);
    return;
  }
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace hammerlook
