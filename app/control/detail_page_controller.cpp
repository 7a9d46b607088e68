/*
 * Turns a listing into two files and hands the page's path to the view. The two Show...Details
 * methods read the current row of their list into a TAuction and pass it to ShowArticleDetails,
 * which remembers it, writes both files and then navigates. ShowFocusedRow sits in front of them
 * and decides from the remembered item number and source list whether a new page is needed.
 * ShowNoArticle clears that memory, so the next focused row counts as new.
 */
#include "app/control/detail_page_controller.h"

#include <fstream>

#include "app/core/site_domains.h"
#include "app/data/listing_transfer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

void WriteTextFile(const std::string& path, std::string_view bom, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bom << text;
  // Closing flushes the buffer, so the check below also catches a write that fails late, such as
  // on a full disk. A failed open leaves the stream in an error state too, so one check covers
  // both.
  out.close();
  if (!out) throw plat::Exception("Die Datei " + path + " kann nicht geschrieben werden.");
}

}  // namespace

DetailPageController::DetailPageController(DetailPagePorts ports, DetailPageFiles files, const Options& options)
    : ports_(ports), files_(std::move(files)), options_(options) {}

void DetailPageController::ShowArticleDetails(const TAuction& auction) {
  plat::HourglassGuard cursor(ports_.ui);
  FCurrentAuctionDetail.Assign(auction);
  WriteTextFile(DescriptionPath(), kUtf8Bom, auction.Description);
  const DetailPageContext context{ports_.clock.NowLocal(),
                                  ports_.locale,
                                  options_.SpinFontSize,
                                  {options_.EdtAdressStreet, options_.EdtAdressPLZ, options_.EdtAdressCountry},
                                  SiteDomainForGlobalId(auction.Plattform),
                                  FileUrl(DescriptionPath()),
                                  FileUrl(files_.html_folder + "open_window.gif"),
                                  FileUrl(files_.html_folder + "topseller.png")};
  WriteTextFile(DetailsPath(), "", BuildDetailPage(files_.page_template, auction, context));
  if (Navigate) Navigate(DetailsPath());
}

void DetailPageController::ShowResultDetails(TDMDB& db) {
  // Leaves before the source is recorded: with a closed list the page and its source both stay as
  // they were.
  if (!db.QryResults.Active()) return;
  shown_source_ = DetailSource::Results;
  if (db.QryResults.IsEmpty()) return ShowNoArticle();
  TAuction auction;
  ReadAuctionFromResults(db, auction);
  ShowArticleDetails(auction);
}

void DetailPageController::ShowWatcherDetails(TDMDB& db) {
  if (!db.QryWatcher.Active()) return;
  shown_source_ = DetailSource::Watcher;
  if (db.QryWatcher.IsEmpty()) return ShowNoArticle();
  TAuction auction;
  ReadAuctionFromWatcher(db, auction);
  ShowArticleDetails(auction);
}

void DetailPageController::ShowNoArticle() {
  // The empty ItemId is what ShowFocusedRow later reads as "nothing shown". Details.html is left
  // untouched; the view gets an empty path instead.
  FCurrentAuctionDetail.Assign(TAuction{});
  WriteTextFile(DescriptionPath(), kUtf8Bom, "");
  if (Navigate) Navigate("");
}

void DetailPageController::ShowFocusedRow(TDMDB& db, DetailSource source, bool has_row) {
  // The casts give both branches one type. DetailSource::None also binds to the watcher list here,
  // but the next line returns before it is used.
  plat::TDataSet& list = source == DetailSource::Results ? static_cast<plat::TDataSet&>(db.QryResults)
                                                         : static_cast<plat::TDataSet&>(db.QryWatcher);
  if (source == DetailSource::None || !list.Active()) return;
  if (!has_row || list.IsEmpty()) {
    // Blanks once per source: the first empty Results grid differs from the initial None and
    // clears the page, a second call finds the same source and an empty ItemId and does nothing.
    if (shown_source_ != source || !FCurrentAuctionDetail.ItemId.empty()) {
      shown_source_ = source;
      ShowNoArticle();
    }
    return;
  }
  const std::string item_id = list.FieldByName("ItemId").AsString();
  // Compares item numbers, not contents: new data for the listing shown does not rewrite the page
  // here, while a direct ShowResultDetails or ShowWatcherDetails does.
  if (shown_source_ == source && plat::CompareTextUtf8(item_id, FCurrentAuctionDetail.ItemId) == 0) return;
  if (source == DetailSource::Results) {
    ShowResultDetails(db);
  } else {
    ShowWatcherDetails(db);
  }
}

}  // namespace hammerlook
