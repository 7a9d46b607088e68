#include "app/qt/detail_browser.h"

#include <QFile>
#include <QImage>
#include <QScrollBar>

#include "app/core/detail_page.h"

namespace hammerlook {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

DetailBrowser::DetailBrowser(plat::Shell& shell, DetailBrowserOptions options, QWidget* parent)
    : QTextBrowser(parent), shell_(shell), options_(std::move(options)) {
  setObjectName(QStringLiteral("TabTopArticleDetails"));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { OpenLink(url); });
}

DetailBrowser::~DetailBrowser() {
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

void DetailBrowser::ShowPage(const std::string& path) {
  StopFetch();
  ++generation_;
  pictures_.clear();
  requested_.clear();
  QFile file(Q(path));
  page_html_ = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  setHtml(page_html_);
}

QVariant DetailBrowser::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return {};
  const QString key = name.toString();
  if (name.isLocalFile()) {
    const QString path = name.toLocalFile();
    if (!path.startsWith(Q(options_.html_folder)) || path.contains(QStringLiteral("/../"))) return {};
    return QImage(path);
  }
  if (!IsWebAddress(key.toStdString())) return {};
  if (const auto found = pictures_.find(key); found != pictures_.end()) return found->second;
  if (CachedPicture) {
    if (auto bytes = CachedPicture(key.toStdString())) {
      QImage image;
      if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()))) {
        pictures_[key] = image;
        return image;
      }
    }
  }
  if (!requested_[key]) {
    requested_[key] = true;
    StartFetch(key.toStdString());
  }
  return {};
}

void DetailBrowser::StopFetch() {
  stop_ = true;
  client_.Abort();
  if (worker_.joinable()) worker_.join();
  stop_ = false;
}

void DetailBrowser::StartFetch(const std::string& url) {
  if (dispatcher_ == nullptr) return;
  StopFetch();
  const uint64_t generation = generation_;
  plat::HttpRequest request;
  request.url = url;
  request.method = "GET";
  request.timeoutSec = options_.picture_timeout_sec;
  request.bodyLimit = options_.picture_limit;
  std::weak_ptr<void> alive = alive_;
  worker_ = std::thread([this, request, generation, alive, dispatcher = dispatcher_] {
    std::string bytes;
    try {
      plat::HttpResult result = client_.Perform(request, &stop_);
      if (!result.aborted && result.stage == plat::HttpStage::kNone && result.status == 200) bytes = result.body;
    } catch (...) {
      // Over the cap or a refused address: no picture.
    }
    if (bytes.empty() || stop_) return;
    try {
      const QString key = QString::fromStdString(request.url);
      dispatcher->postIfAlive(alive, [this, generation, key, bytes = std::move(bytes)] { Delivered(generation, key, bytes); });
    } catch (...) {
      // A closed dispatcher takes nothing more.
    }
  });
}

void DetailBrowser::Delivered(uint64_t generation, const QString& url, const std::string& bytes) {
  if (generation != generation_) return;  // the page changed meanwhile
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) return;
  pictures_[url] = image;
  const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;
  setHtml(page_html_);
  if (verticalScrollBar()) verticalScrollBar()->setValue(scroll);
}

}  // namespace hammerlook
