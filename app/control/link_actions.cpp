/*
 * Carries out link, copy and mail actions for the rows a grid supplies, through the shell,
 * clipboard and dialogs in its ports. Execute maps the results and watch-list ids of an action to
 * one handler and fetches the selection or the focused row just for the case that needs it. The
 * postal-code handler is not reached through Execute and works on its own set of callbacks.
 */
#include "app/control/link_actions.h"

#include <string_view>

namespace hammerlook {
namespace {

// The result points into the caller's buffer, so it is valid only as long as that string lives. A
// text of blanks and tabs alone gives an empty view.
std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool LinkActions::Execute(ActionId id, const LinkActionInput& input) {
  switch (id) {
    case ActionId::ActOpenAuction:
    case ActionId::ActOpenAuctionWatcher: ActOpenAuctionExecute(input); return true;
    case ActionId::ActOpenArtikel:
    case ActionId::ActOpenArtikelWatcher: ActOpenArtikelExecute(input.selection()); return true;
    case ActionId::ActOpenBewertungen:
    case ActionId::ActOpenBewertungenWatcher: ActOpenBewertungenExecute(input.selection()); return true;
    case ActionId::ActOpenShop:
    case ActionId::ActOpenShopWatcher: ActOpenShopExecute(input.selection()); return true;
    case ActionId::ActCopyItemId:
    case ActionId::ActCopyItemIdWatcher: ActCopyItemIdExecute(input.focused()); return true;
    case ActionId::ActCopyURL:
    case ActionId::ActCopyUrlWatcher: ActCopyURLExecute(input.selection()); return true;
    case ActionId::ActMailURLs:
    case ActionId::ActMailURLsWatcher: ActMailURLsExecute(input.selection()); return true;
    case ActionId::ActTransmit: ActTransmitExecute(); return true;
    case ActionId::ActTransmitWatcher: ActTransmitWatcherExecute(); return true;
    default: return false;
  }
}

void LinkActions::ActOpenAuctionExecute(const LinkActionInput& input) {
  // Checked before selection() is called, so the grid is not asked on the templates tab.
  if (input.templates_tab) return;
  for (const ArticleRow& row : input.selection()) ports_.shell.OpenUrl(ArticleUrlOf(row));
}

void LinkActions::ActOpenArtikelExecute(const std::vector<ArticleRow>& rows) {
  for (const ArticleRow& row : rows) ports_.shell.OpenUrl(SellerListingsUrlOf(row));
}

void LinkActions::ActOpenBewertungenExecute(const std::vector<ArticleRow>& rows) {
  for (const ArticleRow& row : rows) ports_.shell.OpenUrl(FeedbackUrlOf(row));
}

// Only web addresses: a stored shop address is data from the marketplace
// and must not start a program or open a file.
void LinkActions::ActOpenShopExecute(const std::vector<ArticleRow>& rows) {
  for (const ArticleRow& row : rows)
    if (IsWebAddress(row.ShopURL)) ports_.shell.OpenUrl(row.ShopURL);
}

void LinkActions::ActCopyItemIdExecute(const std::optional<ArticleRow>& focused) {
  // With no focused row the clipboard keeps its content.
  if (focused) ports_.clipboard.SetText(focused->ItemId);
}

void LinkActions::ActCopyURLExecute(const std::vector<ArticleRow>& rows) {
  ports_.clipboard.SetText(ArticleUrlLines(rows));
}

void LinkActions::ActMailURLsExecute(const std::vector<ArticleRow>& rows) {
  // The selection goes into one mail, hence one OpenUrl call rather than one per row.
  ports_.shell.OpenUrl(MailtoUrl(ComposeArticleMail(rows)));
}

void LinkActions::ActCopyPLZExecute(const PostalCodeSteps& steps) {
  for (;;) {
    // Copied into a string within this statement, because the trimmed view points into the
    // temporary that settings_postal_code() returns.
    const std::string code(TrimmedBlanks(steps.settings_postal_code()));
    if (!code.empty()) return steps.set_search_postal_code(PostalCodeDigits(code));
    if (ports_.dialogs.Message(plat::MessageKind::Confirmation, "Adressdaten eingeben?",
                               "Bisher haben Sie in dem Info-Dialog keine vollständigen Adressdaten hinterlegt. "
                               "Möchten Sie dies jetzt nachholen?",
                               plat::MessageButtons::YesNo) != plat::MessageResult::Yes) {
      return;
    }
    // The loop then reads the settings again: closing the dialog without a code brings the
    // question back, until a code is there or the answer is not Yes.
    steps.open_address_settings();
  }
}

}  // namespace hammerlook
