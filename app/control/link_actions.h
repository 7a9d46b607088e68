// The shared handlers of the link, copy and mail actions of the results and
// the watch list (each action exists once per tab), the two "Funktionen"
// drop-downs and the postal-code button of the search form.
//
// The rows are the active grid's selection in selection order (the focused
// row selected first when nothing is); pages open through the shell, one
// call per row, and the shell's result is not examined. The mail becomes a
// mailto: URL the desktop hands to the mail program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/action_table.h"
#include "app/core/article_links.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"

namespace hammerlook {

struct LinkActionPorts {
  plat::Shell& shell;
  plat::Clipboard& clipboard;
  plat::Dialogs& dialogs;
};

// What a handler reads of the active grid, asked only when needed.
struct LinkActionInput {
  std::function<std::vector<ArticleRow>()> selection;
  std::function<std::optional<ArticleRow>()> focused;
  bool templates_tab = false;
};

// What ActCopyPLZExecute reads and does outside the controller.
struct PostalCodeSteps {
  std::function<std::string()> settings_postal_code;
  // Opens the settings dialog on "Allgemein", focus in the street field;
  // returns when it closed.
  std::function<void()> open_address_settings;
  std::function<void(const std::string&)> set_search_postal_code;
};

class LinkActions {
 public:
  explicit LinkActions(LinkActionPorts ports) : ports_(ports) {}

  // Runs the handler of `id`; false when `id` is none of these actions.
  bool Execute(ActionId id, const LinkActionInput& input);

  void ActOpenAuctionExecute(const LinkActionInput& input);
  void ActOpenArtikelExecute(const std::vector<ArticleRow>& rows);
  void ActOpenBewertungenExecute(const std::vector<ArticleRow>& rows);
  void ActOpenShopExecute(const std::vector<ArticleRow>& rows);
  void ActCopyItemIdExecute(const std::optional<ArticleRow>& focused);
  void ActCopyURLExecute(const std::vector<ArticleRow>& rows);
  void ActMailURLsExecute(const std::vector<ArticleRow>& rows);
  // The "Funktionen" drop-downs: they only keep their buttons enabled.
  void ActTransmitExecute() {}
  void ActTransmitWatcherExecute() {}

  void ActCopyPLZExecute(const PostalCodeSteps& steps);

 private:
  LinkActionPorts ports_;
};

}  // namespace hammerlook
