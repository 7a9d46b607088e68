// What a click, a key or a double click in the results grid does: a click
// on a row, Enter or Space shows the row's details; Ctrl+Enter opens
// "Description.html" of the settings folder when it exists; a double click
// opens the article page. The two hooks are filled by the detail page and
// the link actions.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/shell.h"

namespace hammerlook {

enum class ResultsKey { Enter, Space, CtrlEnter, Other };

class ResultsViewInput {
 public:
  ResultsViewInput(plat::Shell& shell, std::string settings_folder);

  std::function<void()> ShowResultDetails;
  std::function<void()> OpenAuction;

  void CellClicked();
  // True when the key was handled.
  bool KeyPressed(ResultsKey key);
  void DoubleClicked();

 private:
  plat::Shell& shell_;
  std::string settings_folder_;
};

}  // namespace hammerlook
