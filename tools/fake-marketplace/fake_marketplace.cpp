/*
 * Plays a marketplace over local HTTP for tests: it answers search, trading, picture and update
 * requests, records them and misbehaves on demand. Handle is the way in: it parses a request,
 * takes at most one matching fault from the queue, records the request, builds the endpoint's
 * reply, then applies body faults, compression and transport faults in that order. Control changes
 * the state by script, parsing all of it before touching anything. mutex_ guards the clock,
 * settings, articles, faults, recording and stored pictures, since requests and test code both
 * reach them. Until Start has run, the port in the URLs is 0.
 */
#include "tools/fake-marketplace/fake_marketplace.h"

#include <zlib.h>

#include <charconv>
#include <stdexcept>

#include "tools/fake-marketplace/fake_text.h"
#include "tools/fake-marketplace/fake_trading.h"

namespace fake {
namespace {

// 1 GiB, or 1,073,741,824 plain bytes. CheckFault refuses only larger numbers, so exactly this
// size is still accepted.
constexpr int kMaxGzipBomb = 1 << 30;

ServerReply TextReply(int status, std::string reason, std::string text) {
  ServerReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  r.body = std::move(text);
  return r;
}

ServerReply BadRequest(const std::string& why) { return TextReply(400, "Bad Request", why + "\n"); }

// Leaves the status at ServerReply's default. Handle relies on that being 200 when it decides
// whether a reply from HandleGet goes on to the transport faults.
ServerReply BodyReply(std::string contentType, std::string body) {
  ServerReply r;
  r.headers.push_back({"Content-Type", std::move(contentType)});
  r.body = std::move(body);
  return r;
}

// A PNG checksum covers the chunk's type and data but not its length. Feeding the first result
// into the second call gives the checksum of both in a row without joining them.
uint32_t Crc(std::string_view type, std::string_view data) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Most significant byte first, as PNG demands whatever the machine's byte order: 96 becomes 00 00
// 00 60.
void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// The length counts the data alone, not type or checksum, so the empty IEND chunk has length 0 and
// still takes 12 bytes.
void PngChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  out += type;
  out += data;
  PutBE32(out, Crc(type, data));
}

// A word of a control line and where it starts.
struct Word {
  // Offset in the line as it was given, so ParseFault can take the rest of the line from a word on
  // with its inner spacing intact.
  size_t at;
  std::string text;
};

// Splits at runs of spaces and tabs. " ack  x" gives "ack" at 1 and "x" at 6.
std::vector<Word> Words(std::string_view line) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    // After trailing blanks j equals i, and no empty word is added.
    if (j > i) out.push_back({i, std::string(line.substr(i, j - i))});
    i = j;
  }
  return out;
}

// substr shortens itself to what is there, so a string shorter than the prefix compares unequal
// instead of being read past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The name of a document's root element, after the declaration and comments.
std::string RootName(std::string_view doc) {
  size_t at = 0;
  for (;;) {
    while (at < doc.size() && (doc[at] == ' ' || doc[at] == '\t' || doc[at] == '\r' || doc[at] == '\n')) ++at;
    if (doc.substr(at, 2) == "<?") {
      at = doc.find("?>", at);
    } else if (doc.substr(at, 4) == "<!--") {
      at = doc.find("-->", at);
    } else {
      break;
    }
    if (at == std::string_view::npos) return {};
    at += 2;
  }
  if (at >= doc.size() || doc[at] != '<') return {};
  // The name ends at a blank, a slash or the closing bracket, so attributes are left off; a prefix
  // with a colon would stay part of it. A tag that never ends gives an empty name.
  const size_t end = doc.find_first_of(" \t\r\n/>", at + 1);
  return std::string(doc.substr(at + 1, end == std::string_view::npos ? 0 : end - at - 1));
}

// Removes the first acknowledgement element with its content. Search replies spell it ack, so that
// is tried before Ack; a reply with neither comes back unchanged.
std::string WithoutAck(std::string reply) {
  for (std::string_view tag : {"ack", "Ack"}) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t a = reply.find(open);
    const size_t b = reply.find(close);
    if (a != std::string::npos && b != std::string::npos && b > a) {
      reply.erase(a, b + close.size() - a);
      break;
    }
  }
  return reply;
}

// The body faults every endpoint shares; the endpoint's own reply otherwise.
std::string BodyFault(std::string_view kind, std::string own) {
  // Well-formed XML with a foreign root: a parser accepts it, so the client has to notice that it
  // is not the reply it expects.
  if (kind == "xhtml") {
    return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Wartung</title></head>"
           "<body><p>Service vor&#252;bergehend nicht verf&#252;gbar</p></body></html>";
  }
  // Not well-formed as XML: html, head and br are never closed, so a parser fails on it.
  if (kind == "html") return "<html><head><title>Fehler</title><body><p>Service nicht verfuegbar<br></body>";
  // Cuts the reply to half its length and at most 200 bytes: 300 bytes leave 150, 1000 leave 200.
  // The root's closing tag is lost either way.
  if (kind == "malformed") return own.substr(0, std::min<size_t>(200, own.size() / 2));
  if (kind == "noack") return WithoutAck(std::move(own));
  return own;
}

// Demands between n and maxArgs arguments, of which only the first n must be numbers from 0 up.
// With 0 and 0 it simply refuses arguments.
void CheckNumbers(const Fault& f, size_t n, size_t maxArgs) {
  if (f.args.size() < n || f.args.size() > maxArgs) throw std::invalid_argument("bad arguments: " + f.line);
  for (size_t i = 0; i < n; ++i) {
    // The fallback -1 makes text that is no number and negative numbers fail the same test.
    if (ToInt(f.args[i], -1) < 0) throw std::invalid_argument("not a number: " + f.args[i]);
  }
}

// Makes sure that args[0] is an acknowledgement TradingReplyFor can use as it is. A message= word
// never gets here, because ParseFault has already moved it to the text.
void CheckAckFault(const Fault& f) {
  if (f.args.empty() || (f.args[0] != "Warning" && f.args[0] != "PartialFailure" && f.args[0] != "Failure" &&
                         f.args[0] != "Success")) {
    throw std::invalid_argument("ack takes Warning, PartialFailure, Failure or Success: " + f.line);
  }
  for (size_t i = 1; i < f.args.size(); ++i) {
    const std::string& a = f.args[i];
    // A bare "code=" has size 5 and is refused; "code=10007" passes.
    const bool ok = a == "entry=yes" || a == "entry=no" || a == "entry=bare" ||
                    (StartsWith(a, "code=") && a.size() > 5 && ToInt64(a.substr(5), -1) >= 0);
    if (!ok) throw std::invalid_argument("bad ack argument: " + a);
  }
}

// Runs while the script is parsed, so the code that plays a fault later can index args without
// checking. A new kind must be added here with its argument count, or its line is refused as
// unknown.
void CheckFault(const Fault& f) {
  const std::string& k = f.kind;
  if (k == "status") {
    // The optional second argument is not checked as a number: Handle sends it as the Location
    // header.
    CheckNumbers(f, 1, 2);
    const int code = ToInt(f.args[0], 0);
    if (code < 100 || code > 999) throw std::invalid_argument("bad status: " + f.args[0]);
  } else if (k == "delay" || k == "huge" || k == "gzip-bomb") {
    CheckNumbers(f, 1, 1);
    // The bomb's plain bytes are built in memory: bounded, so a big number
    // is refused instead of exhausting the fake's memory.
    if (k == "gzip-bomb" && ToInt(f.args[0], 0) > kMaxGzipBomb) {
      throw std::invalid_argument("gzip-bomb too large: " + f.args[0]);
    }
  } else if (k == "drip") {
    CheckNumbers(f, 2, 2);
  } else if (k == "gzip") {
    if (f.args.size() != 1 || (f.args[0] != "on" && f.args[0] != "off")) {
      throw std::invalid_argument("gzip takes on or off");
    }
  } else if (k == "ack") {
    CheckAckFault(f);
  } else if (k == "strict") {
    // With no argument, TradingReplyFor takes business-role.
    if (f.args.size() > 1 || (f.args.size() == 1 && f.args[0] != "business-role" && f.args[0] != "measurement")) {
      throw std::invalid_argument("strict takes business-role or measurement");
    }
  } else if (k == "eps-error") {
    if (f.text.empty()) throw std::invalid_argument("eps-error needs a text");
  } else if (k == "count-lie") {
    CheckNumbers(f, 1, 1);
  } else if (k == "xhtml" || k == "html" || k == "malformed" || k == "noack" || k == "corrupt-gzip" ||
             k == "x-gzip" || k == "drop" || k == "reset" || k == "eps-error-lines" || k == "eps-url-crlf" ||
             k == "eps-nomarkers" || k == "stale-page" || k == "hold") {
    CheckNumbers(f, 0, 0);
  } else {
    throw std::invalid_argument("unknown fault: " + k);
  }
}

}  // namespace

// A setting line of the control script.
struct FakeMarketplace::Setting {
  // Tells which fields count: clock for kClock, id and change for kArticle, and the two categories
  // fields for kCategories.
  enum class Kind { kClock, kArticle, kCategories } kind;
  int64_t clock = 0;
  std::string id;
  ArticleChange change;
  bool categoriesDefault = false;
  // Checked pairs in script order, still as text. Apply converts them one after another, so the
  // last one wins when a key is repeated.
  std::vector<std::pair<std::string, std::string>> categoryValues;
};

// Lends the headers to a ServerRequest so that recorded requests are searched by the same rules as
// live ones.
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

// The default clock is dereferenced at once, so kDefaultClock must be a time ParseW3CTime accepts.
// The seed fixes the articles here and the category tree later.
FakeMarketplace::FakeMarketplace(uint64_t seed)
    : seed_(seed), clock_(*ParseW3CTime(kDefaultClock)), articles_(seed) {}

// The server's handler calls into this object, so the server is stopped before the members go
// away.
FakeMarketplace::~FakeMarketplace() { Stop(); }

// The handler captures this, so the object must stay where it is while the server runs.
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

std::string FakeMarketplace::TradingUrl() const { return BaseUrl() + std::string(kTradingPath); }

std::string FakeMarketplace::PictureServiceUrl() const {
  return BaseUrl() + std::string(kPicturePath) + "?" + std::string(kPictureQuery);
}

void FakeMarketplace::SetGzip(bool on) {
  std::lock_guard lock(mutex_);
  gzip_ = on;
}

void FakeMarketplace::SetCategories(const CategorySettings& settings) {
  std::lock_guard lock(mutex_);
  categories_ = settings;
}

// Takes the lock itself; the callers here read the clock outside their own locked blocks.
int64_t FakeMarketplace::Clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

std::optional<Article> FakeMarketplace::ArticleById(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return articles_.ById(id);
}

// Copies the settings under the lock and builds the tree after letting it go. The seed and
// settings are the ones GetCategories uses, so a test can compare the two.
std::vector<Category> FakeMarketplace::CategoryTree() const {
  CategorySettings settings;
  {
    std::lock_guard lock(mutex_);
    settings = categories_;
  }
  return BuildCategoryTree(seed_, settings);
}

// The first word is the kind; times=, on= and gzip= are options anywhere before a free text, and
// other words become arguments. "status 302 /next times=2" gives the kind status, the arguments
// 302 and /next, and two uses. Throws std::invalid_argument on a bad line.
Fault FakeMarketplace::ParseFault(std::string_view line) {
  Fault f;
  f.line = std::string(line);
  const std::vector<Word> words = Words(line);
  if (words.empty()) throw std::invalid_argument("empty fault line");
  f.kind = words[0].text;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i].text;
    if (StartsWith(w, "times=")) {
      f.times = ToInt(std::string_view(w).substr(6), -1);
      if (f.times < 1 || f.times > 1000) throw std::invalid_argument("bad times: " + w);
    } else if (StartsWith(w, "on=")) {
      f.on = w.substr(3);
    } else if (w == "gzip=on" || w == "gzip=off") {
      // Stored as 1 or 0; Handle reads a negative value as not given.
      f.gzip = w == "gzip=on" ? 1 : 0;
    } else if (f.kind == "eps-error") {
      // Takes the raw rest of the line, so spaces inside the text survive. Options have to stand
      // before it, as later words belong to the text.
      f.text = std::string(line.substr(words[i].at));
      break;
    } else if (f.kind == "ack" && StartsWith(w, "message=")) {
      // Skips the eight characters of "message=" and takes the rest of the line, so message= must
      // come last.
      f.text = std::string(line.substr(words[i].at + 8));
      break;
    } else {
      f.args.push_back(w);
    }
  }
  CheckFault(f);
  return f;
}

// Control calls this only for lines starting with clock, article or categories. So words[0]
// exists, and whatever is neither clock nor article is handled as categories.
FakeMarketplace::Setting FakeMarketplace::ParseSetting(std::string_view line) {
  const std::vector<std::string> words = Split(line);
  Setting s;
  if (words[0] == "clock") {
    s.kind = Setting::Kind::kClock;
    const auto t = words.size() == 2 ? ParseW3CTime(words[1]) : std::nullopt;
    if (!t) throw std::invalid_argument("clock takes one time yyyy-mm-ddThh:nn:ss[.fff]Z");
    s.clock = *t;
    return s;
  }
  if (words[0] == "article") {
    s.kind = Setting::Kind::kArticle;
    if (words.size() < 3 || ToInt64(words[1], -1) < 0) throw std::invalid_argument("article takes an id and changes");
    s.id = words[1];
    for (size_t i = 2; i < words.size(); ++i) {
      const std::string& w = words[i];
      // The fallback -1 refuses text and negative counts alike.
      if (StartsWith(w, "bids=") && ToInt(w.substr(5), -1) >= 0) {
        s.change.bidCount = ToInt(w.substr(5), 0);
      } else if (StartsWith(w, "price=") && w.size() > 6 &&
                 w.find_first_not_of("0123456789.", 6) == std::string::npos) {
        // Digits and dots only, kept as text, so the price appears in replies exactly as the
        // script wrote it.
        s.change.currentPrice = w.substr(6);
      } else if (StartsWith(w, "end=") && ToInt64(w.substr(4), INT64_MIN) != INT64_MIN) {
        s.change.endOffset = ToInt64(w.substr(4), 0);
      } else {
        throw std::invalid_argument("bad article change: " + w);
      }
    }
    return s;
  }
  s.kind = Setting::Kind::kCategories;
  if (words.size() == 2 && words[1] == "default") {
    s.categoriesDefault = true;
    return s;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const size_t eq = words[i].find('=');
    // A word without "=" gets an empty key, which matches none of the conditions below and is
    // refused.
    const std::string key = words[i].substr(0, eq == std::string::npos ? 0 : eq);
    const std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
    const bool number = key == "size" || key == "depth" || key == "top" || key == "stated";
    const int n = ToInt(value, -1);
    const bool ok = (key == "size" && n >= 0 && n <= CategorySettings::kMaxSize) ||
                    (key == "depth" && n >= 1 && n <= CategorySettings::kMaxDepth) || (key == "top" && n >= 1) ||
                    (key == "stated" && n >= 0) || (key == "version" && !value.empty()) ||
                    (key == "update" && ParseW3CTime(value));
    if (!ok) throw std::invalid_argument("bad categories setting: " + words[i] + (number ? " (a number)" : ""));
    s.categoryValues.emplace_back(key, value);
  }
  if (s.categoryValues.empty()) throw std::invalid_argument("categories takes default or settings");
  return s;
}

// The caller must hold mutex_, as Control does; nothing is locked here.
void FakeMarketplace::Apply(const Setting& s) {
  switch (s.kind) {
    case Setting::Kind::kClock: clock_ = s.clock; return;
    case Setting::Kind::kArticle: articles_.Change(s.id, s.change); return;
    case Setting::Kind::kCategories: break;
  }
  if (s.categoriesDefault) categories_ = CategorySettings{};
  // Changes only the keys that were given, so the others keep the values of earlier scripts until
  // "categories default".
  for (const auto& [key, value] : s.categoryValues) {
    if (key == "size") categories_.size = ToInt(value, 0);
    if (key == "depth") categories_.depth = ToInt(value, 1);
    if (key == "top") categories_.top = ToInt(value, 1);
    if (key == "stated") categories_.statedCount = ToInt(value, 0);
    if (key == "version") categories_.version = value;
    if (key == "update") categories_.updateTime = value;
  }
}

// Collects everything first and applies it at the end under one lock, so a script with one bad
// line throws and changes nothing. The order of applying is fixed: clearing, settings, pad, new
// faults. A clear-faults line therefore drops only faults of earlier scripts, even when it stands
// below new fault lines.
void FakeMarketplace::Control(std::string_view script) {
  std::vector<Fault> faults;
  std::vector<Setting> settings;
  std::optional<PadSettings> pad;
  bool clear = false;
  bool release = false;
  size_t start = 0;
  // Start may equal the size, which reads one last empty line after a final newline; it is skipped
  // as blank.
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "pad raw") {  // the rest of the script is the document
      pad = PadSettings{};
      // When "pad raw" is the last line without a newline, start is one past the size and substr
      // would throw; min turns that into an empty document. The raw text also escapes the control
      // byte check below.
      pad->raw = std::string(script.substr(std::min(start, script.size())));
      break;
    }
    // Arguments go into reply heads (a Location): no control byte may pass.
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') throw std::invalid_argument("control byte in a line");
    }
    const std::vector<std::string> words = Split(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words.size() == 1 && words[0] == "clear-faults") {
      clear = true;
    } else if (words.size() == 1 && words[0] == "release") {
      release = true;
    } else if (words[0] == "pad") {
      pad = ParsePad(words);
    } else if (words[0] == "clock" || words[0] == "article" || words[0] == "categories") {
      settings.push_back(ParseSetting(line));
    } else {
      faults.push_back(ParseFault(line));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (clear) faults_.clear();
    for (const Setting& s : settings) Apply(s);
    if (pad) pad_ = std::move(*pad);
    for (auto& f : faults) faults_.push_back(std::move(f));
  }
  // Done after the lock is let go and the script's changes are in place. It lets go the replies
  // that the hold fault keeps back.
  if (release && server_) server_->Release();
}

// "pad default" or "pad <version> <year> <month> <day>", the values as
// they stand (no checks: the update check's tests serve bad ones).
PadSettings FakeMarketplace::ParsePad(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[1] == "default") return PadSettings{};
  if (words.size() != 5) throw std::invalid_argument("pad takes default, raw or <version> <year> <month> <day>");
  PadSettings pad;
  pad.version = words[1];
  pad.year = words[2];
  pad.month = words[3];
  pad.day = words[4];
  return pad;
}

// Hands out the oldest fault whose on is a prefix of the path; those that do not match keep their
// place. With times=2 it serves two matching requests and is then removed. The copy is made before
// counting down, and erasing is followed by the return because the iterator is no longer valid.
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

// Returns a copy, so the caller can walk through it while further requests arrive.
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

namespace {

std::string JsonList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ",\"" : "\"") + JsonEscape(values[i]) + "\"";
  return out + "]";
}

std::string JsonField(std::string_view name, std::string_view value) {
  return ",\"" + std::string(name) + "\":\"" + JsonEscape(value) + "\"";
}

// Writes one object on one line, ended by a newline, as the ndjson content type needs. Lists use
// the singular request names, such as categoryId and itemFilter, not the field names.
std::string RecordJson(const RecordedRequest& r) {
  std::string out = "{\"method\":\"" + JsonEscape(r.method) + "\"" + JsonField("path", r.path) +
                    JsonField("query", r.query) + ",\"headers\":[";
  for (size_t i = 0; i < r.headers.size(); ++i) {
    out += (i ? "," : "") + std::string("[\"") + JsonEscape(r.headers[i].name) + "\",\"" +
           JsonEscape(r.headers[i].value) + "\"]";
  }
  out += "]" + JsonField("body", r.body) + JsonField("operation", r.operation) + JsonField("keywords", r.keywords) +
         ",\"pageNumber\":" + std::to_string(r.pageNumber) + ",\"entriesPerPage\":" +
         std::to_string(r.entriesPerPage) + ",\"categoryId\":" + JsonList(r.categoryIds) +
         JsonField("buyerPostalCode", r.buyerPostalCode) + ",\"itemFilter\":[";
  for (size_t i = 0; i < r.itemFilters.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"name\":\"") + JsonEscape(r.itemFilters[i].name) +
           "\",\"value\":" + JsonList(r.itemFilters[i].values) + "}";
  }
  out += "]" + JsonField("callName", r.callName) + JsonField("siteId", r.siteId) +
         JsonField("compatibilityLevel", r.compatibilityLevel) + JsonField("credentials", r.credentials) +
         JsonField("itemId", r.itemId) + ",\"detailLevel\":" + JsonList(r.detailLevels) +
         JsonField("categorySiteId", r.categorySiteId) + ",\"parts\":[";
  for (size_t i = 0; i < r.parts.size(); ++i) {
    const MultipartPart& p = r.parts[i];
    out += (i ? "," : "") + std::string("{\"name\":\"") + JsonEscape(p.name) + "\"" +
           JsonField("fileName", p.fileName) + JsonField("contentType", p.contentType) +
           JsonField("bytes", p.bytes) + "}";
  }
  return out + "]" + JsonField("fault", r.fault) + "}\n";
}

}  // namespace

// Formats a copy from Requests(), so mutex_ is not held while the text is built.
std::string FakeMarketplace::RecordingJson() const {
  std::string out;
  for (const auto& r : Requests()) out += RecordJson(r);
  return out;
}

std::string FakeMarketplace::Gzip(std::string_view data) { return fake::Gzip(data); }

std::string FakeMarketplace::GalleryPng(uint64_t id) {
  // A 96x72 RGB picture in one colour that follows the id, so a screenshot
  // shows which picture landed in which row.
  const uint64_t h = Mix(id);
  std::string row(1, '\0');  // filter: none
  for (int x = 0; x < kGalleryWidth; ++x) {
    // Clears bit 0x40 and sets it again, so each channel lies between 0x40 and 0xFF and the
    // picture is never close to black: 0x00 becomes 0x40, 0x80 becomes 0xC0.
    row += static_cast<char>(0x40 | (h & 0xBF));
    row += static_cast<char>(0x40 | ((h >> 8) & 0xBF));
    row += static_cast<char>(0x40 | ((h >> 16) & 0xBF));
  }
  std::string raw;
  for (int y = 0; y < kGalleryHeight; ++y) raw += row;
  // compressBound gives the worst case and compress overwrites size with the real length. Without
  // the resize below, IDAT would end in stray zero bytes.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  idat.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBE32(ihdr, kGalleryWidth);
  PutBE32(ihdr, kGalleryHeight);
  // The length is given because the zero bytes would otherwise end the string after two
  // characters.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter, no interlace
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", idat);
  PngChunk(png, "IEND", "");
  return png;
}

// Returning false makes Handle answer 400 with the error, before a fault is used up or the request
// is recorded. The document may be the body itself or the XML part of a multipart body.
bool FakeMarketplace::ParseTrading(const ServerRequest& request, RecordedRequest& rec, std::string& error) const {
  rec.callName = request.Header("X-EBAY-API-CALL-NAME");
  if (rec.callName.empty()) {
    error = "missing X-EBAY-API-CALL-NAME";
    return false;
  }
  rec.siteId = request.Header("X-EBAY-API-SITEID");
  rec.compatibilityLevel = request.Header("X-EBAY-API-COMPATIBILITY-LEVEL");
  std::string_view doc = request.body;
  const std::string boundary = MultipartBoundary(request.Header("Content-Type"));
  if (!boundary.empty()) {
    try {
      rec.parts = ParseMultipart(request.body, boundary);
    } catch (const std::invalid_argument& e) {
      error = std::string("malformed multipart: ") + e.what();
      return false;
    }
    // Emptied so that a multipart body without an XML part is noticed instead of being read as XML
    // itself.
    doc = {};
    for (const MultipartPart& p : rec.parts) {
      if (p.name == "XML") doc = p.bytes;
    }
    if (doc.empty()) {
      error = "multipart without an XML part";
      return false;
    }
  }
  // The root must fit the call header: GetItem needs GetItemRequest. An empty body skips this
  // check and leaves the document fields empty.
  if (!doc.empty() && RootName(doc) != rec.callName + "Request") {
    error = "the document's root is not " + rec.callName + "Request";
    return false;
  }
  const std::string credentials = First(doc, "RequesterCredentials");
  // Records the kind of credentials, not their value. A user name or password counts as "password"
  // even when a token is there too.
  rec.credentials = credentials.find("<Username") != std::string::npos ||
                            credentials.find("<Password") != std::string::npos
                        ? "password"
                        : credentials.find("<eBayAuthToken") != std::string::npos ? "token" : "none";
  rec.itemId = First(doc, "ItemID");
  for (auto d : Elements(doc, "DetailLevel")) rec.detailLevels.push_back(XmlUnescape(d));
  rec.categorySiteId = First(doc, "CategorySiteID");
  return true;
}

// Refuses only requests of the wrong shape. What the parts contain is judged in PictureReply,
// which answers with an error in the script instead of status 400.
bool FakeMarketplace::ParsePictureUpload(const ServerRequest& request, RecordedRequest& rec,
                                         std::string& error) const {
  if (request.query != kPictureQuery) {
    error = "the picture service takes the query " + std::string(kPictureQuery);
    return false;
  }
  const std::string boundary = MultipartBoundary(request.Header("Content-Type"));
  if (boundary.empty()) {
    error = "the picture service takes multipart/form-data";
    return false;
  }
  try {
    rec.parts = ParseMultipart(request.body, boundary);
  } catch (const std::invalid_argument& e) {
    error = std::string("malformed multipart: ") + e.what();
    return false;
  }
  return true;
}

// Builds the reply by call name. Only strict and ack are handled here, the first before the reply
// is made and the second on the finished text; Handle deals with the other kinds.
std::string FakeMarketplace::TradingReplyFor(const RecordedRequest& rec, const Fault* fault) const {
  TradingReplyContext c;
  c.clock = Clock();
  c.baseUrl = BaseUrl();
  for (const std::string& d : rec.detailLevels) c.returnAll = c.returnAll || d == "ReturnAll";
  const std::string kind = fault != nullptr ? fault->kind : "";
  if (kind == "strict") c.strict = fault->args.empty() ? "business-role" : fault->args[0];
  std::string reply;
  if (rec.callName == "GetItem") {
    reply = GetItemReply(rec.itemId, ArticleById(rec.itemId), c);
  } else if (rec.callName == "GetCategories") {
    CategorySettings settings;
    {
      std::lock_guard lock(mutex_);
      settings = categories_;
    }
    // Without ReturnAll the tree is neither built nor sent, but the settings are still passed on.
    reply = GetCategoriesReply(c.returnAll ? BuildCategoryTree(seed_, settings) : std::vector<Category>{}, settings, c);
  } else {
    reply = GenericTradingReply(rec.callName, c);
  }
  if (kind != "ack") return reply;
  // The error entry that goes with the acknowledgement. It starts complete and the arguments are
  // applied in order: entry=bare empties the message, entry=no drops the entry, after which a
  // later code= has nothing to change.
  std::optional<TradingError> entry = TradingError{};
  entry->shortMessage = fault->text.empty() ? "Fixture " + fault->args[0] + "." : fault->text;
  entry->code = "10007";
  // Only a Warning acknowledgement gets the severity Warning; the other three, Success included,
  // carry Error.
  entry->severity = fault->args[0] == "Warning" ? "Warning" : "Error";
  for (size_t i = 1; i < fault->args.size(); ++i) {
    if (fault->args[i] == "entry=no") entry.reset();
    if (entry && fault->args[i] == "entry=bare") entry->shortMessage.clear();
    if (entry && StartsWith(fault->args[i], "code=")) entry->code = fault->args[i].substr(5);
  }
  return WithAck(std::move(reply), fault->args[0], entry);
}

// Answers with a small script that sets pObj.error and pObj.url, one of them empty. The faults
// that replace the answer return before the upload is looked at, so they store no picture.
std::string FakeMarketplace::PictureReply(const RecordedRequest& rec, const Fault* fault) {
  const std::string kind = fault != nullptr ? fault->kind : "";
  const auto script = [](std::string_view error, std::string_view url) {
    return "var pObj = new Object();\npObj.error = \"" + std::string(error) + "\";\npObj.url = \"" +
           std::string(url) + "\";\n";
  };
  if (kind == "eps-nomarkers") return "<html><body>Bilddienst: Wartung</body></html>\n";
  if (kind == "eps-error") return script(fault->text, "");
  // The line break stands unescaped inside the quoted text, so the error runs over two lines of
  // the script.
  if (kind == "eps-error-lines") return script("Das Bild ist zu gro\xC3\x9F\r\nBitte verkleinern", "");
  const std::string boundary = MultipartBoundary(rec.Header("Content-Type"));
  const MultipartPart* s = nullptr;
  const MultipartPart* p = nullptr;
  for (const MultipartPart& part : rec.parts) {
    if (part.name == "s") s = &part;
    if (part.name == "p") p = &part;
  }
  if (s == nullptr || s->bytes != "0") return script("Upload abgelehnt: Teil s fehlt oder ist nicht 0", "");
  // The file name must repeat the boundary: with the boundary abc the part has to be called
  // abc.jpg.
  if (p == nullptr || p->fileName != boundary + ".jpg" || p->contentType != "image/jpeg") {
    return script("Upload abgelehnt: Teil p ist kein Bild " + boundary + ".jpg", "");
  }
  size_t n;
  {
    std::lock_guard lock(mutex_);
    // Checked and stored under one lock, so two uploads at once cannot both take the last free
    // place.
    if (pictures_.size() >= kMaxPictures || pictureBytes_ + p->bytes.size() > kMaxPictureBytes) {
      return script("Bildspeicher voll", "");
    }
    pictures_.push_back(p->bytes);
    pictureBytes_ += p->bytes.size();
    // Picture numbers start at 1 and follow the order of upload. HandleGet looks up entry n - 1,
    // so removing or reordering pictures_ would make URLs already given out show another picture.
    n = pictures_.size();
  }
  const std::string url = BaseUrl() + "/pics/" + std::to_string(n) + (kind == "eps-url-crlf" ? "\r\n" : "") + ".jpg";
  return script("", url);
}

// A script that throws becomes a 400 with the reason as its text, and the state stays as it was.
ServerReply FakeMarketplace::HandleControl(const ServerRequest& request) {
  if (request.method != "POST") return TextReply(405, "Method Not Allowed", "POST control lines\n");
  try {
    Control(request.body);
  } catch (const std::exception& e) {
    return BadRequest(e.what());
  }
  return TextReply(200, "OK", "ok\n");
}

ServerReply FakeMarketplace::HandleGet(const ServerRequest& request) {
  const std::string& path = request.path;
  if (request.method == "GET" && path == kPadPath) {
    std::lock_guard lock(mutex_);
    return BodyReply("text/xml", PadDocument(pad_));
  }
  // The bounds are prefix plus extension, 9 + 4 here and 6 + 4 for /pics/, so a longer path has at
  // least one character for the id.
  const bool gallery = StartsWith(path, "/gallery/") && path.size() > 13 && path.substr(path.size() - 4) == ".png";
  const bool pics = StartsWith(path, "/pics/") && path.size() > 10 && path.substr(path.size() - 4) == ".jpg";
  if (request.method != "GET" || (!gallery && !pics)) return TextReply(404, "Not Found", "Unknown path\n");
  const std::string id = path.substr(gallery ? 9 : 6, path.size() - (gallery ? 13 : 10));
  uint64_t n = 0;
  auto r = std::from_chars(id.data(), id.data() + id.size(), n);
  // from_chars stops at the first character that is no digit, so the end is compared too; a number
  // too large for 64 bits fails through ec.
  const bool number = r.ec == std::errc() && r.ptr == id.data() + id.size();
  if (gallery) {
    // Wants all 12 digits, leading zeros included. The picture is drawn from the number, so each
    // such id has one.
    if (!number || id.size() != 12) return TextReply(404, "Not Found", "No such picture\n");
    return BodyReply("image/png", GalleryPng(n));
  }
  std::lock_guard lock(mutex_);
  // Numbers start at 1; 0 must be refused before n - 1 wraps around.
  if (!number || n < 1 || n > pictures_.size()) return TextReply(404, "Not Found", "No such picture\n");
  return BodyReply("image/jpeg", pictures_[n - 1]);
}

// Changes how a finished reply is sent; kinds not named here leave it alone. Runs last, so the
// gzip kinds work on the final body.
void FakeMarketplace::ApplyTransportFault(ServerReply& reply, const Fault& fault) {
  const std::string& kind = fault.kind;
  if (kind == "corrupt-gzip") {
    std::string z = fake::Gzip(reply.body);
    // Spares the first 12 bytes, which hold the ten-byte gzip header. The reply is still
    // recognised as gzip and fails only while being unpacked.
    for (size_t i = 12; i < z.size() && i < 40; ++i) z[i] = static_cast<char>(z[i] ^ 0x5A);
    reply.body = z;
    reply.headers.push_back({"Content-Encoding", "gzip"});
  } else if (kind == "x-gzip") {
    reply.body = fake::Gzip(reply.body);
    reply.headers.push_back({"Content-Encoding", "x-gzip"});
  } else if (kind == "delay") {
    reply.delayBeforeHeadersMs = ToInt(fault.args[0], 0);
  } else if (kind == "drip") {
    // A chunk of 0 is raised to 1, so that each step sends something.
    reply.dripChunk = static_cast<size_t>(std::max(1, ToInt(fault.args[0], 1)));
    reply.dripIntervalMs = ToInt(fault.args[1], 0);
  } else if (kind == "drop") {
    reply.dropShort = true;
  } else if (kind == "reset") {
    reply.reset = true;
  } else if (kind == "huge") {
    // Passes only the size on; unlike the bomb, no such body is built here.
    reply.hugeBodyBytes = static_cast<size_t>(std::stoull(fault.args[0]));
  } else if (kind == "gzip-bomb") {
    reply.body = fake::Gzip(std::string(static_cast<size_t>(std::stoull(fault.args[0])), '\0'));
    // Handle may already have compressed the reply and named the encoding. The body is replaced,
    // so the old header goes too and the encoding is stated once.
    std::erase_if(reply.headers, [](const HttpHeader& h) { return h.name == "Content-Encoding"; });
    reply.headers.push_back({"Content-Encoding", "gzip"});
  }
}

ServerReply FakeMarketplace::Handle(const ServerRequest& request) {
  // The control and recording paths come first, so they are never recorded and never use up a
  // fault meant for the endpoints.
  if (request.path == "/__control") return HandleControl(request);
  if (request.path == "/__requests") return BodyReply("application/x-ndjson", RecordingJson());

  RecordedRequest rec;
  rec.method = request.method;
  rec.path = request.path;
  rec.query = request.query;
  rec.headers = request.headers;
  rec.body = request.body;
  const bool post = request.method == "POST";
  const bool finding = post && request.path == kFindingPath;
  const bool trading = post && request.path == kTradingPath;
  const bool pictures = post && request.path == kPicturePath;
  std::string error;
  // A refused request returns here, leaving both the recording and the fault queue untouched.
  if ((finding && !ParseFinding(request, rec, error)) || (trading && !ParseTrading(request, rec, error)) ||
      (pictures && !ParsePictureUpload(request, rec, error))) {
    return BadRequest(error);
  }
  Fault fault;
  const bool hasFault = TakeFault(request.path, fault);
  if (hasFault) rec.fault = fault.line;
  // Before the request is recorded: a test that has seen it and then
  // releases lets this reply go.
  const std::optional<uint64_t> held =
      hasFault && fault.kind == "hold" && server_ ? std::optional(server_->Releases()) : std::nullopt;
  bool wantGzip;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is built, so a test sees the request even while its answer is
    // delayed or held. The fault's line is already in the record.
    recording_.push_back(rec);
    wantGzip = gzip_ && request.Header("Accept-Encoding").find("gzip") != std::string::npos;
  }
  const std::string kind = hasFault ? fault.kind : "";
  // The gzip fault decides whatever the client accepts, and a gzip= option on any fault has the
  // last word after it.
  if (kind == "gzip") wantGzip = fault.args[0] == "on";
  if (hasFault && fault.gzip >= 0) wantGzip = fault.gzip == 1;
  // Replaces the endpoint's reply completely and returns at once, so neither compression nor
  // transport faults touch it.
  if (kind == "status") {
    const int code = ToInt(fault.args[0], 500);
    ServerReply reply = TextReply(code, code == 302 ? "Found" : code == 404 ? "Not Found" : "Error",
                                  "<html><body>Status " + fault.args[0] + "</body></html>");
    if (fault.args.size() > 1) reply.headers.push_back({"Location", fault.args[1]});
    return reply;
  }
  ServerReply reply;
  if (finding || trading || pictures) {
    const Fault* f = hasFault ? &fault : nullptr;
    // Other kinds must not be passed on, because FindingReplyWithFault would treat them as
    // count-lie and read args[0].
    std::string own = finding ? FindingReplyWithFault(rec, kind == "stale-page" || kind == "count-lie" ? f : nullptr)
                      : trading ? TradingReplyFor(rec, f)
                                : PictureReply(rec, f);
    reply = BodyReply(pictures ? "text/html; charset=utf-8" : "text/xml;charset=UTF-8", BodyFault(kind, std::move(own)));
    // corrupt-gzip and x-gzip compress the body themselves in ApplyTransportFault; doing it here
    // too would pack it twice.
    if (wantGzip && kind != "corrupt-gzip" && kind != "x-gzip") {
      reply.body = fake::Gzip(reply.body);
      reply.headers.push_back({"Content-Encoding", "gzip"});
    }
  } else {
    reply = HandleGet(request);
    // An error reply goes out as it is. The fault was already taken from the queue and counts as
    // used.
    if (reply.status != 200) return reply;
  }
  if (hasFault) ApplyTransportFault(reply, fault);
  // Holds the release count read before the request was recorded, so a release that comes while
  // the reply is being built still counts. Empty for replies without the hold fault.
  reply.holdUntilReleaseAfter = held;
  return reply;
}

}  // namespace fake
