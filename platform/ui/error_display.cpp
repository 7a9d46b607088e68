/*
 * Turns exceptions into an error message: RunGuarded catches whatever its function throws and
 * passes it to ReportException, which rethrows it to choose the text by type.
 */
#include "platform/ui/error_display.h"

#include "platform/rtl/exceptions.h"

namespace plat {

void ReportException(Dialogs& dialogs, std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    // This handler has to precede the general ones, which would otherwise show an abort as an
    // error.
    return;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unbekannter Fehler";
  }
  try {
    dialogs.Message(MessageKind::Error, text, "", MessageButtons::Ok);
  } catch (...) {
    // The display itself failed; there is no one left to tell.
  }
}

bool RunGuarded(Dialogs& dialogs, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (...) {
    ReportException(dialogs, std::current_exception());
    return false;
  }
}

}  // namespace plat
