// DetailBrowser: TabTopArticleDetails, the detail page's view. A
// QTextBrowser that opens no link itself and runs no script:
//   - an http/https link goes to Shell::OpenUrl;
//   - our own "Description.html" goes to Shell::OpenFile;
//   - anything else is ignored, so a marketplace value can never make the
//     desktop open a local file or program.
// Pictures: a file URL loads only from the program's "html_detail/" folder.
// A remote http/https picture comes from the search's picture store (shared
// with the picture download), which keeps it across pages: a picture is
// fetched once, by whoever needs it first, and a page shown again reuses it
// or the fetch still in flight. One worker thread fetches (size-capped,
// timed out) one address at a time, the latest address asked for waiting
// behind it; the end comes back through the Dispatcher and re-lays the page
// when the page shows that picture. A failed picture leaves the page
// without it. Main thread, but for the worker, which touches nothing but
// its own request, the store and the dispatcher.
#pragma once

#include <QTextBrowser>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/control/gallery_pictures.h"
#include "platform/net/http_client.h"
#include "platform/ui/dispatcher.h"
#include "platform/ui/shell.h"

namespace hammerlook {

struct DetailBrowserOptions {
  std::string html_folder;        // the program's "html_detail/"
  std::string description_path;   // the settings folder's "Description.html"
  int picture_timeout_sec = 15;
  std::size_t picture_limit = 4u * 1024 * 1024;
};

class DetailBrowser final : public QTextBrowser {
  Q_OBJECT

 public:
  DetailBrowser(plat::Shell& shell, DetailBrowserOptions options, QWidget* parent = nullptr);
  ~DetailBrowser() override;

  // Completions of the picture worker arrive through it; nullptr: none is
  // fetched.
  void SetDispatcher(plat::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  // The search's picture store (outliving the browser or reset to nullptr
  // first); without one the browser keeps its own.
  void SetSharedPictures(GalleryPictures* shared);
  void SetDescriptionPath(std::string path) { options_.description_path = std::move(path); }

  // Shows the page file (Details.html), an empty page for an empty path; a
  // new generation begins. A fetch in flight goes on: its picture is kept
  // for the pages to come.
  void ShowPage(const std::string& path);
  uint64_t Generation() const { return generation_; }
  // Whether the page holds the remote picture of that address.
  bool PictureLoaded(const std::string& url) const { return pictures_.count(QString::fromStdString(url)) > 0; }
  // Where an activated link went ("url", "file" or "ignored"): the handler
  // behind anchorClicked.
  std::string OpenLink(const QUrl& url);

  // Public so that tests can ask what a picture address loads.
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  GalleryPictures& Store() { return shared_ != nullptr ? *shared_ : own_; }
  void Want(const QString& url);
  void StartFetch(const QString& url);
  void StopFetch();
  void Delivered(const QString& url);

  plat::Shell& shell_;
  DetailBrowserOptions options_;
  plat::Dispatcher* dispatcher_ = nullptr;
  QString page_html_;
  uint64_t generation_ = 0;
  GalleryPictures* shared_ = nullptr;
  GalleryPictures own_;
  std::map<QString, QImage> pictures_;  // decoded, of this page
  std::set<QString> wanted_;            // remote pictures of this page still missing
  QString fetching_;                    // the worker's address; empty: idle
  QString pending_;                     // the address waiting for the worker
  plat::HttpClient client_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace hammerlook
