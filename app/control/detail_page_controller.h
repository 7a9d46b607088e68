// DetailPageController: the article detail page. It fills the template with
// a listing (detail_page.h), writes the page as "Details.html" and the
// listing's description, unchanged, as "Description.html" into the settings
// folder, and hands the page to the view (Navigate). Both files are UTF-8:
// our template declares it, and "Description.html" starts with the UTF-8
// byte-order mark, so a browser reads it as UTF-8 whatever charset the
// marketplace's HTML declares. The description file is rewritten for every
// page, empty too, so an older page's link opens the latest description.
// Both files are temporary: the program deletes them when it ends.
//
// The listing shown is kept (FCurrentAuctionDetail, by TAuction::Assign);
// the grids and the refresh compare item numbers with it. A file that
// cannot be written raises; the cursor is restored on every way out.
//
// The page follows the focused row of the grid below it (ShowFocusedRow):
// a row of another listing, or of the same listing in the other list,
// gets its page; a grid without rows shows no listing at all.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/core/detail_page.h"
#include "app/core/options.h"
#include "app/core/records.h"
#include "app/data/dm_database.h"
#include "platform/rtl/clock.h"
#include "platform/ui/locale.h"
#include "platform/ui/ui.h"

namespace hammerlook {

struct DetailPagePorts {
  plat::Ui& ui;
  plat::Clock& clock;
  const plat::Locale& locale;
};

// The list a page was read from.
enum class DetailSource { None, Results, Watcher };

struct DetailPageFiles {
  std::string settings_folder;  // with a trailing "/"
  std::string html_folder;      // the program's "html_detail/", with a trailing "/"
  std::string page_template;    // FHTMLArticleDetails
};

class DetailPageController {
 public:
  DetailPageController(DetailPagePorts ports, DetailPageFiles files, const Options& options);

  void ShowArticleDetails(const TAuction& auction);
  // The current row of QryResults / QryWatcher; nothing while it is
  // closed, no listing while it is empty.
  void ShowResultDetails(TDMDB& db);
  void ShowWatcherDetails(TDMDB& db);
  // An empty page and an empty description: no listing is shown.
  void ShowNoArticle();
  // The page of the current row of the source's list, unless that page is
  // shown; no listing when the grid has no focused row.
  void ShowFocusedRow(TDMDB& db, DetailSource source, bool has_row);
  DetailSource ShownSource() const { return shown_source_; }

  const TAuction& CurrentAuctionDetail() const { return FCurrentAuctionDetail; }
  std::string DetailsPath() const { return files_.settings_folder + "Details.html"; }
  std::string DescriptionPath() const { return files_.settings_folder + "Description.html"; }

  // Shows the written page; gets the full path of "Details.html".
  std::function<void(const std::string& details_path)> Navigate;

 private:
  DetailPagePorts ports_;
  DetailPageFiles files_;
  const Options& options_;
  TAuction FCurrentAuctionDetail;
  DetailSource shown_source_ = DetailSource::None;
};

}  // namespace hammerlook
