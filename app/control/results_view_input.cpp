/*
 * Turns mouse and key events of the results grid into two hooks or a file opened through the
 * shell; an unset hook is skipped.
 */
#include "app/control/results_view_input.h"

#include <filesystem>
#include <system_error>

namespace hammerlook {
namespace {

void Fire(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

ResultsViewInput::ResultsViewInput(plat::Shell& shell, std::string settings_folder)
    : shell_(shell), settings_folder_(std::move(settings_folder)) {}

void ResultsViewInput::CellClicked() { Fire(ShowResultDetails); }

bool ResultsViewInput::KeyPressed(ResultsKey key) {
  switch (key) {
    case ResultsKey::Enter:
    case ResultsKey::Space:
      Fire(ShowResultDetails);
      return true;
    case ResultsKey::CtrlEnter: {
      const std::filesystem::path file = std::filesystem::path(settings_folder_) / "Description.html";
      std::error_code ec;
      // The error_code form returns false instead of throwing when the path cannot be read.
      // Without the file the key does nothing but still counts as handled.
      if (std::filesystem::is_regular_file(file, ec)) shell_.OpenFile(file.string());
      return true;
    }
    case ResultsKey::Other:
      return false;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

void ResultsViewInput::DoubleClicked() { Fire(OpenAuction); }

}  // namespace hammerlook
