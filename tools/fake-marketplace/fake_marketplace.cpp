#include "tools/fake-marketplace/fake_marketplace.h"

#include <zlib.h>

#include <charconv>
#include <stdexcept>

#include "marketplace/marketplace_namespaces.h"
#include "platform/rtl/utf8.h"

namespace fake {
namespace {

constexpr std::string_view kFindingNamespacePath = "/marketplace/search/v1/services";
constexpr int kMaxGzipBomb = 1 << 30;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XmlUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& [name, ch] : kEntities) {
        if (s.substr(i, name.size()) == name) {
          out += ch;
          i += name.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// Bytes that are not well-formed UTF-8 (a binary request part) are read as
// Latin-1 and escaped, so every recording line stays valid JSON.
std::string JsonEscape(std::string_view s) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t start = i;
      if (plat::NextUtf8CodePoint(s, i)) {
        out.append(s.substr(start, i - start));
      } else {
        escape(c);
      }
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      escape(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The inner texts of every <tag>...</tag> (or <tag attr...>) within xml,
// without nesting of the same tag.
std::vector<std::string_view> Elements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  size_t pos = 0;
  while ((pos = xml.find(open, pos)) != std::string_view::npos) {
    const size_t after = pos + open.size();
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/')) {
      pos = after;
      continue;
    }
    const size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    if (xml[gt - 1] == '/') {
      out.push_back({});
      pos = gt + 1;
      continue;
    }
    const size_t end = xml.find(close, gt + 1);
    if (end == std::string_view::npos) break;
    out.push_back(xml.substr(gt + 1, end - gt - 1));
    pos = end + close.size();
  }
  return out;
}

std::string First(std::string_view xml, std::string_view tag) {
  auto all = Elements(xml, tag);
  return all.empty() ? std::string() : XmlUnescape(all.front());
}

int ToInt(std::string_view s, int def) {
  int v = def;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : def;
}

std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Namespace() { return market::MarketplaceNamespace(kFindingNamespacePath); }

std::string Envelope(std::string_view operation, std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(operation) +
         "Response xmlns=\"" + Namespace() + "\">" + std::string(inner) + "</" +
         std::string(operation) + "Response>";
}

std::string Head(std::string_view ack) {
  return "<ack>" + std::string(ack) +
         "</ack><version>1.13.0</version><timestamp>2026-01-15T10:00:00.000Z</timestamp>";
}

std::string ErrorXml(std::string_view id, std::string_view severity, std::string_view message) {
  return "<error><errorId>" + std::string(id) + "</errorId><domain>Marketplace</domain><severity>" +
         std::string(severity) + "</severity><category>Request</category><message>" +
         std::string(message) + "</message><subdomain>Search</subdomain>" +
         "<parameter name=\"keywords\">fixture</parameter></error>";
}

std::string TimeText(int64_t minutes) {
  // 2026-01-15T10:00:00.000Z plus minutes, within the month for the catalogue's range.
  int64_t m = 10 * 60 + minutes;
  const int day = 15 + static_cast<int>(m / (24 * 60));
  m %= 24 * 60;
  char buf[64];
  snprintf(buf, sizeof buf, "2026-01-%02dT%02d:%02d:00.000Z", day, static_cast<int>(m / 60),
           static_cast<int>(m % 60));
  return buf;
}

ServerReply TextReply(int status, std::string reason, std::string text) {
  ServerReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  r.body = std::move(text);
  return r;
}

ServerReply XmlReply(std::string body) {
  ServerReply r;
  r.headers.push_back({"Content-Type", "text/xml;charset=UTF-8"});
  r.body = std::move(body);
  return r;
}

void Compress(ServerReply& r) {
  r.body = FakeMarketplace::Gzip(r.body);
  r.headers.push_back({"Content-Encoding", "gzip"});
}

uint32_t Crc(std::string_view type, std::string_view data) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void PngChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  out += type;
  out += data;
  PutBE32(out, Crc(type, data));
}

int CatalogueSize(std::string_view keywords) {
  if (keywords == FakeMarketplace::kKeywordsOne) return 1;
  if (keywords == FakeMarketplace::kKeywords250) return 250;
  if (keywords == FakeMarketplace::kKeywords1500) return 1500;
  return 0;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  ServerRequest r;
  r.headers = headers;
  return r.Header(name);
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  ServerRequest r;
  r.headers = headers;
  return r.HeaderCount(name);
}

FakeMarketplace::FakeMarketplace(uint64_t seed) : seed_(seed) {}

FakeMarketplace::~FakeMarketplace() { Stop(); }

void FakeMarketplace::Start(int port) {
  server_ = std::make_unique<HttpServer>([this](const ServerRequest& r) { return Handle(r); });
  server_->Start(port);
}

void FakeMarketplace::Stop() {
  if (server_) server_->Stop();
}

int FakeMarketplace::Port() const { return server_ ? server_->Port() : 0; }

std::string FakeMarketplace::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::string FakeMarketplace::FindingUrl() const { return BaseUrl() + std::string(kFindingPath); }

void FakeMarketplace::SetGzip(bool on) {
  std::lock_guard lock(mutex_);
  gzip_ = on;
}

Fault FakeMarketplace::ParseFault(std::string_view line) {
  Fault f;
  f.line = std::string(line);
  // Arguments go into reply heads (a Location): no control byte may pass.
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') throw std::invalid_argument("control byte in fault line");
  }
  auto words = Split(line);
  if (words.empty()) throw std::invalid_argument("empty fault line");
  f.kind = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("times=", 0) == 0) {
      f.times = ToInt(std::string_view(w).substr(6), -1);
      if (f.times < 1 || f.times > 1000) throw std::invalid_argument("bad times: " + w);
    } else if (w.rfind("on=", 0) == 0) {
      f.on = w.substr(3);
    } else if (w == "gzip=on" || w == "gzip=off") {
      f.gzip = w == "gzip=on" ? 1 : 0;
    } else {
      f.args.push_back(w);
    }
  }
  auto needNumbers = [&](size_t n, size_t maxArgs) {
    if (f.args.size() < n || f.args.size() > maxArgs) throw std::invalid_argument("bad arguments: " + f.line);
    for (size_t i = 0; i < n; ++i) {
      if (ToInt(f.args[i], -1) < 0) throw std::invalid_argument("not a number: " + f.args[i]);
    }
  };
  if (f.kind == "status") {
    needNumbers(1, 2);
    const int code = ToInt(f.args[0], 0);
    if (code < 100 || code > 999) throw std::invalid_argument("bad status: " + f.args[0]);
  } else if (f.kind == "delay" || f.kind == "huge" || f.kind == "gzip-bomb") {
    needNumbers(1, 1);
    // The bomb's plain bytes are built in memory: bounded, so a big number
    // is refused instead of exhausting the fake's memory.
    if (f.kind == "gzip-bomb" && ToInt(f.args[0], 0) > kMaxGzipBomb) {
      throw std::invalid_argument("gzip-bomb too large: " + f.args[0]);
    }
  } else if (f.kind == "drip") {
    needNumbers(2, 2);
  } else if (f.kind == "gzip") {
    if (f.args.size() != 1 || (f.args[0] != "on" && f.args[0] != "off"))
      throw std::invalid_argument("gzip takes on or off");
  } else if (f.kind == "xhtml" || f.kind == "html" || f.kind == "malformed" || f.kind == "noack" ||
             f.kind == "corrupt-gzip" || f.kind == "x-gzip" || f.kind == "drop" || f.kind == "reset") {
    needNumbers(0, 0);
  } else {
    throw std::invalid_argument("unknown fault: " + f.kind);
  }
  return f;
}

void FakeMarketplace::PushFaults(std::string_view script) {
  std::vector<Fault> parsed;
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!Split(line).empty() && line.find_first_not_of(" \t") != std::string_view::npos &&
        line[line.find_first_not_of(" \t")] != '#') {
      parsed.push_back(ParseFault(line));
    }
    start = end + 1;
  }
  std::lock_guard lock(mutex_);
  for (auto& f : parsed) faults_.push_back(std::move(f));
}

bool FakeMarketplace::TakeFault(const std::string& path, Fault& out) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (path.rfind(it->on, 0) != 0) continue;
    out = *it;
    if (--it->times == 0) faults_.erase(it);
    return true;
  }
  return false;
}

std::vector<RecordedRequest> FakeMarketplace::Requests() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

size_t FakeMarketplace::RequestCount() const {
  std::lock_guard lock(mutex_);
  return recording_.size();
}

void FakeMarketplace::ClearRecording() {
  std::lock_guard lock(mutex_);
  recording_.clear();
}

std::string FakeMarketplace::RecordingJson() const {
  std::string out;
  for (const auto& r : Requests()) {
    out += "{\"method\":\"" + JsonEscape(r.method) + "\",\"path\":\"" + JsonEscape(r.path) +
           "\",\"query\":\"" + JsonEscape(r.query) + "\",\"headers\":[";
    for (size_t i = 0; i < r.headers.size(); ++i) {
      out += (i ? "," : "") + std::string("[\"") + JsonEscape(r.headers[i].name) + "\",\"" +
             JsonEscape(r.headers[i].value) + "\"]";
    }
    out += "],\"body\":\"" + JsonEscape(r.body) + "\",\"operation\":\"" + JsonEscape(r.operation) +
           "\",\"keywords\":\"" + JsonEscape(r.keywords) +
           "\",\"pageNumber\":" + std::to_string(r.pageNumber) +
           ",\"entriesPerPage\":" + std::to_string(r.entriesPerPage) + ",\"categoryId\":[";
    for (size_t i = 0; i < r.categoryIds.size(); ++i) {
      out += (i ? "," : "") + std::string("\"") + JsonEscape(r.categoryIds[i]) + "\"";
    }
    out += "],\"buyerPostalCode\":\"" + JsonEscape(r.buyerPostalCode) + "\",\"itemFilter\":[";
    for (size_t i = 0; i < r.itemFilters.size(); ++i) {
      out += (i ? "," : "") + std::string("{\"name\":\"") + JsonEscape(r.itemFilters[i].name) +
             "\",\"value\":[";
      for (size_t k = 0; k < r.itemFilters[i].values.size(); ++k) {
        out += (k ? "," : "") + std::string("\"") + JsonEscape(r.itemFilters[i].values[k]) + "\"";
      }
      out += "]}";
    }
    out += "],\"fault\":\"" + JsonEscape(r.fault) + "\"}\n";
  }
  return out;
}

std::string FakeMarketplace::Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string FakeMarketplace::GalleryPng(uint64_t id) {
  // A 2x2 RGB picture whose colour follows the id.
  const uint64_t h = Mix(id);
  std::string raw;
  for (int y = 0; y < 2; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < 2; ++x) {
      raw += static_cast<char>(h & 0xFF);
      raw += static_cast<char>((h >> 8) & 0xFF);
      raw += static_cast<char>((h >> (16 + 8 * (x + y))) & 0xFF);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  idat.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBE32(ihdr, 2);
  PutBE32(ihdr, 2);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter, no interlace
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", idat);
  PngChunk(png, "IEND", "");
  return png;
}

std::string FakeMarketplace::ItemXml(int index, int catalogue) const {
  const uint64_t h = Mix(seed_ * 1000003u + static_cast<uint64_t>(catalogue) * 7919u + static_cast<uint64_t>(index));
  const std::string id = std::to_string(110000000000ull + static_cast<uint64_t>(catalogue) * 10000000ull +
                                        static_cast<uint64_t>(index));
  static const char* const kTypes[] = {"Auction", "AuctionWithBIN", "FixedPrice", "StoreInventory"};
  const bool sparse = index % 7 == 3;  // some items leave out the optional elements
  const std::string price = std::to_string(1 + h % 500) + "." + std::to_string(10 + h % 90);
  std::string x = "<item><itemId>" + id + "</itemId><title>" +
                  XmlEscape("Fixture-Artikel " + std::to_string(index + 1) + " ä € & Co") + "</title>";
  x += "<globalId>EBAY-DE</globalId>";
  if (!sparse) x += "<subtitle>Untertitel " + std::to_string(index + 1) + "</subtitle>";
  x += "<primaryCategory><categoryId>" + std::to_string(1000 + h % 50) +
       "</categoryId><categoryName>Kategorie</categoryName></primaryCategory>";
  if (!sparse) x += "<secondaryCategory><categoryId>2000</categoryId><categoryName>Zweite</categoryName></secondaryCategory>";
  x += "<galleryURL>" + BaseUrl() + "/gallery/" + id + ".png</galleryURL>";
  x += "<viewItemURL>" + BaseUrl() + "/itm/" + id + "</viewItemURL>";
  x += "<paymentMethod>PayPal</paymentMethod>";
  if (!sparse) x += "<postalCode>1011" + std::to_string(h % 10) + "</postalCode>";
  x += "<location>Berlin,Deutschland</location><country>DE</country>";
  if (!sparse) x += "<storeInfo><storeName>Laden " + std::to_string(h % 9) + "</storeName><storeURL>" + BaseUrl() + "/str/laden</storeURL></storeInfo>";
  x += "<sellerInfo><sellerUserName>verkaeufer" + std::to_string(h % 97) + "</sellerUserName><feedbackScore>" +
       std::to_string(h % 5000) + "</feedbackScore><positiveFeedbackPercent>99.5</positiveFeedbackPercent><topRatedSeller>" +
       (h % 2 ? "true" : "false") + "</topRatedSeller></sellerInfo>";
  x += "<shippingInfo>";
  if (!sparse) x += "<shippingServiceCost currencyId=\"EUR\">4.99</shippingServiceCost>";
  x += "<shipToLocations>DE</shipToLocations></shippingInfo>";
  x += "<sellingStatus><currentPrice currencyId=\"EUR\">" + price +
       "</currentPrice><convertedCurrentPrice currencyId=\"EUR\">" + price + "</convertedCurrentPrice><bidCount>" +
       std::to_string(h % 20) + "</bidCount><sellingState>Active</sellingState></sellingStatus>";
  x += "<listingInfo><bestOfferEnabled>" + std::string(index % 3 == 0 ? "true" : "false") + "</bestOfferEnabled>";
  if (!sparse && index % 4 == 1) {
    x += "<buyItNowPrice currencyId=\"EUR\">" + price + "</buyItNowPrice><convertedBuyItNowPrice currencyId=\"EUR\">" +
         price + "</convertedBuyItNowPrice>";
  }
  x += "<startTime>" + TimeText(-(index % 600)) + "</startTime><endTime>" + TimeText(60 + index % 6000) +
       "</endTime><listingType>" + kTypes[index % 4] + "</listingType></listingInfo>";
  x += "<condition><conditionId>" + std::string(index % 2 ? "3000" : "1000") +
       "</conditionId><conditionDisplayName>" + (index % 2 ? "Used" : "New") + "</conditionDisplayName></condition>";
  x += "<topRatedListing>false</topRatedListing>";
  if (!sparse) x += "<eBayPlusEnabled>" + std::string(h % 3 == 0 ? "true" : "false") + "</eBayPlusEnabled>";
  x += "</item>";
  return x;
}

std::string FakeMarketplace::FindItemsAdvancedReply(const RecordedRequest& rec) const {
  const std::string& k = rec.keywords;
  auto failure = [&](std::string_view id) {
    return Envelope(rec.operation, Head("Failure") + "<errorMessage>" +
                                       ErrorXml(id, "Error", "Fixture error " + std::string(id)) +
                                       "</errorMessage>");
  };
  if (k == kKeywordsError18) return failure("18");
  if (k == kKeywordsError24) return failure("24");
  if (k == kKeywordsError28) return failure("28");
  if (k == kKeywordsErrorNaN) return failure("abc");
  if (k == kKeywordsFailureEmpty) return Envelope(rec.operation, Head("Failure"));
  const bool warning = k == kKeywordsWarning10;
  const int total = CatalogueSize(k);
  const int catalogue = total == 1 ? 1 : total == 250 ? 2 : total == 1500 ? 3 : 0;
  const int perPage = rec.entriesPerPage > 0 ? std::min(rec.entriesPerPage, 100) : 100;
  const int page = rec.pageNumber > 0 ? rec.pageNumber : 1;
  const int totalPages = (total + perPage - 1) / perPage;
  // 64-bit: a page number near INT_MAX must give an empty page, not a wrapped range.
  const int64_t first = (static_cast<int64_t>(page) - 1) * perPage;
  const int64_t last = std::min<int64_t>(total, first + perPage);
  std::string items;
  int count = 0;
  for (int64_t i = first; i < last; ++i, ++count) items += ItemXml(static_cast<int>(i), catalogue);
  std::string inner = Head(warning ? "Warning" : "Success");
  if (warning) inner += "<errorMessage>" + ErrorXml("10", "Warning", "Fixture warning 10") + "</errorMessage>";
  inner += "<searchResult count=\"" + std::to_string(count) + "\">" + items + "</searchResult>";
  inner += "<paginationOutput><pageNumber>" + std::to_string(page) + "</pageNumber><entriesPerPage>" +
           std::to_string(perPage) + "</entriesPerPage><totalPages>" + std::to_string(totalPages) +
           "</totalPages><totalEntries>" + std::to_string(total) + "</totalEntries></paginationOutput>";
  inner += "<itemSearchURL>" + BaseUrl() + "/sch/i.html</itemSearchURL>";
  return Envelope(rec.operation, inner);
}

ServerReply FakeMarketplace::HandleFinding(const RecordedRequest& rec, bool wantGzip, const Fault* fault) {
  static const char* const kOperations[] = {
      "findCompletedItems", "findItemsAdvanced", "findItemsByCategory", "findItemsByImage",
      "findItemsByKeywords", "findItemsByProduct", "findItemsForFavoriteSearch",
      "findItemsIneBayStores", "getHistograms", "getSearchKeywordsRecommendation", "getVersion"};
  std::string body;
  const std::string kind = fault != nullptr ? fault->kind : "";
  if (kind == "xhtml") {
    body = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Wartung</title></head>"
           "<body><p>Service vor&#252;bergehend nicht verf&#252;gbar</p></body></html>";
  } else if (kind == "html") {
    body = "<html><head><title>Fehler</title><body><p>Service nicht verfuegbar<br></body>";
  } else if (kind == "malformed") {
    body = Envelope(rec.operation, Head("Success") + "<searchResult count=\"0\">").substr(0, 200);
  } else if (kind == "noack") {
    body = Envelope(rec.operation, "<version>1.13.0</version>");
  } else if (rec.operation == "findItemsAdvanced") {
    body = FindItemsAdvancedReply(rec);
  } else {
    bool known = false;
    for (const char* op : kOperations) known |= rec.operation == op;
    body = known ? Envelope(rec.operation, Head("Success"))
                 : Envelope(rec.operation.empty() ? "unknown" : rec.operation,
                            Head("Failure") + "<errorMessage>" +
                                ErrorXml("2000", "Error", "Unknown operation") + "</errorMessage>");
  }
  ServerReply reply = XmlReply(std::move(body));
  if (wantGzip) Compress(reply);
  return reply;
}

ServerReply FakeMarketplace::Handle(const ServerRequest& request) {
  if (request.path == "/__control") {
    if (request.method != "POST") return TextReply(405, "Method Not Allowed", "POST fault lines\n");
    try {
      PushFaults(request.body);
    } catch (const std::exception& e) {
      return TextReply(400, "Bad Request", std::string(e.what()) + "\n");
    }
    return TextReply(200, "OK", "ok\n");
  }
  if (request.path == "/__requests") {
    ServerReply r = TextReply(200, "OK", RecordingJson());
    r.headers[0].value = "application/x-ndjson";
    return r;
  }

  RecordedRequest rec;
  rec.method = request.method;
  rec.path = request.path;
  rec.query = request.query;
  rec.headers = request.headers;
  rec.body = request.body;
  Fault fault;
  const bool hasFault = TakeFault(request.path, fault);
  if (hasFault) rec.fault = fault.line;
  const bool finding = request.path == kFindingPath && request.method == "POST";
  if (finding) {
    rec.operation = request.Header("X-EBAY-SOA-OPERATION-NAME");
    rec.keywords = First(request.body, "keywords");
    rec.pageNumber = ToInt(First(request.body, "pageNumber"), 0);
    rec.entriesPerPage = ToInt(First(request.body, "entriesPerPage"), 0);
    for (auto c : Elements(request.body, "categoryId")) rec.categoryIds.push_back(XmlUnescape(c));
    rec.buyerPostalCode = First(request.body, "buyerPostalCode");
    for (auto f : Elements(request.body, "itemFilter")) {
      ItemFilterEntry e;
      e.name = First(f, "name");
      for (auto v : Elements(f, "value")) e.values.push_back(XmlUnescape(v));
      rec.itemFilters.push_back(std::move(e));
    }
    for (auto s : Elements(request.body, "outputSelector")) rec.outputSelectors.push_back(XmlUnescape(s));
  }
  bool gzipDefault;
  {
    std::lock_guard lock(mutex_);
    recording_.push_back(rec);
    gzipDefault = gzip_;
  }
  bool wantGzip = gzipDefault && request.Header("Accept-Encoding").find("gzip") != std::string::npos;
  const std::string kind = hasFault ? fault.kind : "";
  if (kind == "gzip") wantGzip = fault.args[0] == "on";
  if (hasFault && fault.gzip >= 0) wantGzip = fault.gzip == 1;

  ServerReply reply;
  if (kind == "status") {
    const int code = ToInt(fault.args[0], 500);
    reply = TextReply(code, code == 302 ? "Found" : code == 404 ? "Not Found" : "Error",
                      "<html><body>Status " + fault.args[0] + "</body></html>");
    if (fault.args.size() > 1) reply.headers.push_back({"Location", fault.args[1]});
    return reply;
  }
  if (finding) {
    reply = HandleFinding(rec, wantGzip && kind != "corrupt-gzip" && kind != "x-gzip", hasFault ? &fault : nullptr);
  } else if (request.method == "GET" && request.path.rfind("/gallery/", 0) == 0 &&
             request.path.size() > 13 && request.path.substr(request.path.size() - 4) == ".png") {
    const std::string id = request.path.substr(9, request.path.size() - 13);
    uint64_t n = 0;
    auto r = std::from_chars(id.data(), id.data() + id.size(), n);
    if (r.ec != std::errc() || r.ptr != id.data() + id.size() || n < 110000000000ull ||
        n >= 110000000000ull + 4 * 10000000ull) {
      return TextReply(404, "Not Found", "No such picture\n");
    }
    reply.headers.push_back({"Content-Type", "image/png"});
    reply.body = GalleryPng(n);
  } else {
    return TextReply(404, "Not Found", "Unknown path\n");
  }

  if (kind == "corrupt-gzip") {
    std::string z = Gzip(reply.body);
    for (size_t i = 12; i < z.size() && i < 40; ++i) z[i] = static_cast<char>(z[i] ^ 0x5A);
    reply.body = z;
    reply.headers.push_back({"Content-Encoding", "gzip"});
  } else if (kind == "x-gzip") {
    reply.body = Gzip(reply.body);
    reply.headers.push_back({"Content-Encoding", "x-gzip"});
  } else if (kind == "delay") {
    reply.delayBeforeHeadersMs = ToInt(fault.args[0], 0);
  } else if (kind == "drip") {
    reply.dripChunk = static_cast<size_t>(std::max(1, ToInt(fault.args[0], 1)));
    reply.dripIntervalMs = ToInt(fault.args[1], 0);
  } else if (kind == "drop") {
    reply.dropShort = true;
  } else if (kind == "reset") {
    reply.reset = true;
  } else if (kind == "huge") {
    reply.hugeBodyBytes = static_cast<size_t>(std::stoull(fault.args[0]));
  } else if (kind == "gzip-bomb") {
    reply.body = Gzip(std::string(static_cast<size_t>(std::stoull(fault.args[0])), '\0'));
    for (auto& h : reply.headers) {
      if (h.name == "Content-Encoding") h.value = "gzip";
    }
    bool has = false;
    for (auto& h : reply.headers) has |= h.name == "Content-Encoding";
    if (!has) reply.headers.push_back({"Content-Encoding", "gzip"});
  }
  return reply;
}

}  // namespace fake
