/*
 * Shows the detail page and brings in its remote pictures without blocking the main thread. Laying
 * out the page calls loadResource, which answers from this page's pictures or the store, or else
 * notes the address through Want and returns nothing for now. StartFetch lets the worker fill the
 * store and post Delivered, which sets the same HTML again so that loadResource now finds the
 * bytes. The sets and addresses belong to the main thread; the worker shares the store, client_
 * and stop_.
 */
#include "app/qt/detail_browser.h"

#include <QFile>
#include <QImage>
#include <QScrollBar>

#include "app/core/detail_page.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

using plat::Q;

}  // namespace

DetailBrowser::DetailBrowser(plat::Shell& shell, DetailBrowserOptions options, QWidget* parent)
    : QTextBrowser(parent), shell_(shell), options_(std::move(options)) {
  setObjectName(QStringLiteral("TabTopArticleDetails"));
  // With link opening off, anchorClicked is still emitted, so OpenLink alone decides where a link
  // goes.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { OpenLink(url); });
}

DetailBrowser::~DetailBrowser() {
  // The worker uses this object's client, stop flag and perhaps its own store, so it is joined
  // before they are destroyed. Resetting alive_ then voids a Delivered call that is posted but has
  // not run.
  StopFetch();
  alive_.reset();
}

std::string DetailBrowser::OpenLink(const QUrl& url) {
  const std::string text = url.toString().toStdString();
  if (IsWebAddress(text)) {
    shell_.OpenUrl(text);
    return "url";
  }
  if (url.isLocalFile() && !options_.description_path.empty() &&
      url.toLocalFile() == Q(options_.description_path)) {
    shell_.OpenFile(options_.description_path);
    return "file";
  }
  return "ignored";
}

void DetailBrowser::SetSharedPictures(GalleryPictures* shared) {
  // The running worker holds a reference to the old store, so it must end before the pointer
  // changes.
  StopFetch();
  fetching_.clear();
  pending_.clear();
  shared_ = shared;
}

void DetailBrowser::ShowPage(const std::string& path) {
  ++generation_;
  pictures_.clear();
  wanted_.clear();
  pending_.clear();
  QFile file(Q(path));
  page_html_ = !path.empty() && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  setHtml(page_html_);
}

QVariant DetailBrowser::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return {};
  const QString key = name.toString();
  if (name.isLocalFile()) {
    const QString path = name.toLocalFile();
    // The prefix test needs html_folder to end in its slash. A path such as "html_detail/../x.png"
    // passes that test, so "/../" is refused separately.
    if (!path.startsWith(Q(options_.html_folder)) || path.contains(QStringLiteral("/../"))) return {};
    return QImage(path);
  }
  if (!IsWebAddress(key.toStdString())) return {};
  if (const auto found = pictures_.find(key); found != pictures_.end()) return found->second;
  if (auto bytes = Store().Find(key.toStdString())) {
    QImage image;
    if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()))) {
      pictures_[key] = image;
      wanted_.erase(key);
      return image;
    }
    // Stored bytes that do not decode are not asked for again.
    return {};
  }
  Want(key);
  return {};
}

// A missing picture is fetched unless the worker has it in hand already;
// while the worker is busy, the latest address waits for it.
void DetailBrowser::Want(const QString& url) {
  // An address already in fetching_ still enters wanted_, because Delivered re-lays the page only
  // for a wanted picture.
  if (!wanted_.insert(url).second || url == fetching_) return;
  if (fetching_.isEmpty()) {
    StartFetch(url);
  } else {
    pending_ = url;
  }
}

void DetailBrowser::StopFetch() {
  stop_ = true;
  client_.Abort();
  if (worker_.joinable()) worker_.join();
  // Cleared only after the join, or the old worker could miss the stop; left set, it would stop
  // the next worker at once.
  stop_ = false;
}

void DetailBrowser::StartFetch(const QString& url) {
  if (dispatcher_ == nullptr) return;
  if (worker_.joinable()) worker_.join();  // it has posted its end already
  fetching_ = url;
  plat::HttpRequest request;
  request.url = url.toStdString();
  request.method = "GET";
  request.timeoutSec = options_.picture_timeout_sec;
  request.bodyLimit = options_.picture_limit;
  std::weak_ptr<void> alive = alive_;
  worker_ = std::thread([this, request, alive, &store = Store(), dispatcher = dispatcher_] {
    try {
      store.Get(request.url, [&] {
        plat::HttpResult result = client_.Perform(request, &stop_);
        const bool ok = !result.aborted && result.stage == plat::HttpStage::kNone && result.status == 200;
        return ok ? std::move(result.body) : std::string();
      }, stop_);
    } catch (...) {
      // Over the cap or a refused address: no picture.
    }
    if (stop_) return;
    try {
      const QString key = QString::fromStdString(request.url);
      dispatcher->postIfAlive(alive, [this, key] { Delivered(key); });
    } catch (...) {
      // A closed dispatcher takes nothing more.
    }
  });
}

void DetailBrowser::Delivered(const QString& url) {
  // SetSharedPictures clears fetching_, so an end posted before the switch is dropped here.
  if (url != fetching_) return;
  fetching_.clear();
  if (wanted_.count(url) > 0 && Store().Find(url.toStdString())) {
    wanted_.erase(url);
    // Setting the HTML again sends the view back to the top, so the reader's position is saved and
    // restored.
    const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    setHtml(page_html_);
    if (verticalScrollBar()) verticalScrollBar()->setValue(scroll);
  }
  wanted_.erase(url);  // failed: this page goes without it
  if (!pending_.isEmpty()) {
    const QString next = pending_;
    pending_.clear();
    // The new layout may have found this picture in the store and taken it off wanted_ already.
    if (wanted_.count(next) > 0) StartFetch(next);
  }
}

}  // namespace hammerlook
