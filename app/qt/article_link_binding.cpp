/*
 * Turns the selected or focused rows of the active grid into article rows and lets LinkActions act
 * on them. OnAction passes two functions that ask for the grid when they are called, and both read
 * through ReadRows.
 */
#include "app/qt/article_link_binding.h"

#include "platform/ui/qt/grid_view.h"

namespace hammerlook {
namespace {

// A missing column and a NULL both give an empty text, so datasets without, say, ShopURL can be
// read too.
std::string Text(const plat::TDataSet& dataset, const char* name) {
  const plat::TField* field = dataset.FindField(name);
  return field == nullptr || field->IsNull() ? std::string() : field->AsString();
}

ArticleRow CurrentRow(const plat::TDataSet& dataset) {
  return {Text(dataset, "ItemId"), Text(dataset, "Plattform"), Text(dataset, "Seller"), Text(dataset, "Title"),
          Text(dataset, "ShopURL")};
}

}  // namespace

ArticleLinkBinding::ArticleLinkBinding(plat::Shell& shell, plat::Dialogs& dialogs,
                                       std::function<ActiveGrid()> active_grid)
    : actions_({shell, clipboard_, dialogs}), active_grid_(std::move(active_grid)) {}

std::vector<ArticleRow> ArticleLinkBinding::ReadRows(plat::TDataSet& dataset,
                                                     const std::vector<plat::TBookmark>& marks) {
  std::vector<ArticleRow> rows;
  if (!dataset.Active()) return rows;
  const plat::TBookmark current = dataset.Bookmark();
  // Keeps bound controls from following the jumps between records. Each way out must enable them
  // again, hence the catch that rethrows.
  dataset.DisableControls();
  try {
    for (const plat::TBookmark& mark : marks) {
      // A mark whose record is gone is skipped, so the result can be shorter than marks.
      if (!dataset.BookmarkValid(mark)) continue;
      dataset.GotoBookmark(mark);
      rows.push_back(CurrentRow(dataset));
    }
    if (!current.empty() && dataset.BookmarkValid(current)) dataset.GotoBookmark(current);
  } catch (...) {
    dataset.EnableControls();
    throw;
  }
  dataset.EnableControls();
  return rows;
}

bool ArticleLinkBinding::OnAction(ActionId id) {
  LinkActionInput input;
  input.selection = [this] {
    const ActiveGrid active = active_grid_();
    if (active.grid == nullptr || active.dataset == nullptr) return std::vector<ArticleRow>{};
    return ReadRows(*active.dataset, active.grid->SelectionForAction());
  };
  input.focused = [this]() -> std::optional<ArticleRow> {
    const ActiveGrid active = active_grid_();
    if (active.grid == nullptr || active.dataset == nullptr) return std::nullopt;
    const std::optional<plat::TBookmark> mark = active.grid->FocusedBookmark();
    if (!mark) return std::nullopt;
    std::vector<ArticleRow> rows = ReadRows(*active.dataset, {*mark});
    // Happens when the focused record has vanished or the dataset is closed.
    if (rows.empty()) return std::nullopt;
    return rows.front();
  };
  input.templates_tab = active_grid_().templates_tab;
  return actions_.Execute(id, input);
}

}  // namespace hammerlook
