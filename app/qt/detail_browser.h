// DetailBrowser: TabTopArticleDetails, the detail page's view. A
// QTextBrowser that opens no link itself and runs no script:
//   - an http/https link goes to Shell::OpenUrl;
//   - our own "Description.html" goes to Shell::OpenFile;
//   - anything else is ignored, so a marketplace value can never make the
//     desktop open a local file or program.
// Pictures: a file URL loads only from the program's "html_detail/" folder;
// a remote http/https picture comes from the search's picture cache when it
// has it, else one worker thread fetches it (size-capped, timed out) and
// hands the bytes back through the Dispatcher with the page's generation,
// so a picture that arrives after the page changed is dropped. A failed
// picture leaves the page without it. Main thread, but for the worker,
// which touches nothing but its own request and the dispatcher.
#pragma once

#include <QTextBrowser>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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
  // The search's downloaded picture for a gallery address, if any.
  std::function<std::optional<std::string>(const std::string& url)> CachedPicture;
  void SetDescriptionPath(std::string path) { options_.description_path = std::move(path); }

  // Shows the page file (Details.html); a new generation begins.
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
  void StartFetch(const std::string& url);
  void StopFetch();
  void Delivered(uint64_t generation, const QString& url, const std::string& bytes);

  plat::Shell& shell_;
  DetailBrowserOptions options_;
  plat::Dispatcher* dispatcher_ = nullptr;
  QString page_html_;
  uint64_t generation_ = 0;
  std::map<QString, QImage> pictures_;  // of this generation
  std::map<QString, bool> requested_;
  plat::HttpClient client_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace hammerlook
