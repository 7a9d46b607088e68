/*
 * Loads a version document on a worker thread, parses it and turns the comparison with the
 * program's own version into a dialog. Control passes from Check to Load on the worker, then
 * through the dispatcher to Finish, which ends in Report or Evaluate. loading_ and show_messages_
 * are not touched by Load, which hands its result over by value, so they need no lock. Problems in
 * the document travel as plat::Exception, whose text is what the user gets to read.
 */
#include "app/control/update_check.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/number_text.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_error.h"

namespace hammerlook {
namespace {

using plat::xml::XmlElement;

// The result is a view into the caller's characters and is valid just as long as they are.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Looks at direct children and skips text runs. With duplicate names the first one wins. The
// element stays owned by its parent.
const XmlElement* Child(const XmlElement& parent, std::string_view name) {
  for (const XmlElement::Child& child : parent.children()) {
    const auto* element = std::get_if<std::unique_ptr<XmlElement>>(&child);
    if (element && (*element)->name() == name) return element->get();
  }
  return nullptr;
}

// Text inside nested elements is left out. Trimming comes after joining, so blanks between two
// runs survive.
std::string TextOf(const XmlElement& element) {
  std::string text;
  for (const XmlElement::Child& child : element.children())
    if (const auto* run = std::get_if<std::string>(&child)) text += *run;
  return std::string(Trimmed(text));
}

// The text at a path below the root "XML_DIZ_INFO"; a missing step fails.
std::string NodeText(const XmlElement& root, std::initializer_list<std::string_view> path) {
  const XmlElement* node = &root;
  for (std::string_view step : path) {
    node = Child(*node, step);
    if (node == nullptr) throw plat::Exception(kUpdateLoadFailed);
  }
  // An element that exists but is empty gives "" and does not fail here; an empty day then becomes
  // 1, while an empty version is refused in Evaluate.
  return TextOf(*node);
}

// Numbers too large for 32 bits take the fallback too, so a day of 99999999999 counts as 1.
int IntOr(const std::string& text, int fallback) {
  int32_t value = 0;
  return plat::TryTextToInt(text, value) ? value : fallback;
}

std::string ReleaseDate(const XmlElement& root, const plat::Locale& locale) {
  const int year = IntOr(NodeText(root, {"Program_Info", "Program_Release_Year"}), 1980);
  const int month = IntOr(NodeText(root, {"Program_Info", "Program_Release_Month"}), 1);
  const int day = IntOr(NodeText(root, {"Program_Info", "Program_Release_Day"}), 1);
  plat::TDateTime date = 0;
  // Text that is no number has been replaced by now, so this catches numbers that form no date,
  // such as month 13 or 31 February.
  if (!plat::TryEncodeDate(year, month, day, date)) throw plat::Exception(kUpdateLoadFailed);
  return locale.DateToText(date);
}

std::string_view Digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

struct Decimal {
  std::string_view whole, fraction;
};

// Brings equal numbers to equal parts: "008.40" and "8.4" both give "8" and "4", and "8.0" gives
// "8" with an empty fraction. The last digit of the whole part stays, so "0.5" keeps its "0". The
// parts are views into the argument.
Decimal SplitDecimal(std::string_view text) {
  text = Trimmed(text);
  const std::size_t dot = text.find('.');
  // Without a dot the fraction needs its own case: npos + 1 wraps to 0, and the whole text would
  // be taken as the fraction.
  Decimal d{text.substr(0, dot), dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1)};
  while (d.whole.size() > 1 && d.whole.front() == '0') d.whole.remove_prefix(1);
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.remove_suffix(1);
  return d;
}

std::string NewerVersionText(const PadInfo& pad, const std::string& own) {
  return "Sie verwenden derzeit " + pad.FProgramName + " " + own + ".\rEs ist eine neue Version " + pad.FVersion +
         " vom " + pad.FReleaseDate +
         " erhältlich.\r\rWir haben Sie zum o.g. Datum per E-Mail darüber informiert, wie Sie auf diese Version "
         "updaten können. Sollte Ihnen diese Information nicht mehr vorliegen, so nehmen Sie bitte Kontakt mit uns "
         "auf.\r\rMöchten Sie uns nun eine E-Mail senden?";
}

}  // namespace

PadInfo ReadPadDocument(std::string_view document, const plat::Locale& locale) {
  std::unique_ptr<XmlElement> root;
  try {
    root = plat::xml::ReadXmlDocument(document);
  } catch (const plat::xml::EXmlError&) {
    // Translated so that callers deal with one exception type and one message.
    throw plat::Exception(kUpdateLoadFailed);
  }
  if (!root || root->name() != "XML_DIZ_INFO") throw plat::Exception(kUpdateLoadFailed);
  PadInfo pad;
  pad.FProgramName = NodeText(*root, {"Program_Info", "Program_Name"});
  pad.FVersion = NodeText(*root, {"Program_Info", "Program_Version"});
  pad.FReleaseDate = ReleaseDate(*root, locale);
  pad.FDownloadUrl = NodeText(*root, {"Web_Info", "Download_URLs", "Primary_Download_URL"});
  return pad;
}

bool IsDecimalVersion(std::string_view text) {
  text = Trimmed(text);
  const std::string_view whole = Digits(text);
  if (whole.empty()) return false;
  text.remove_prefix(whole.size());
  if (text.empty()) return true;
  if (text.front() != '.') return false;
  text.remove_prefix(1);
  // Digits stops at the first other character, so "8.4.1" leaves a rest and fails, and "8." fails
  // for having nothing after the dot.
  return !text.empty() && Digits(text).size() == text.size();
}

int CompareDecimalVersions(std::string_view a, std::string_view b) {
  const Decimal x = SplitDecimal(a), y = SplitDecimal(b);
  // With leading zeros gone, more digits mean a larger number, so "10" beats "9"; at equal length
  // text order decides. No conversion takes place, so long versions cannot overflow.
  if (x.whole.size() != y.whole.size()) return x.whole.size() < y.whole.size() ? -1 : 1;
  if (int c = x.whole.compare(y.whole)) return c < 0 ? -1 : 1;
  const int c = x.fraction.compare(y.fraction);  // trailing zeros dropped: text order is number order
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TvlmUpdateCheck::TvlmUpdateCheck(UpdateCheckPorts ports, UpdateCheckOptions options)
    : ports_(ports), options_(std::move(options)) {
  plat::HttpGlobalInit();
}

TvlmUpdateCheck::~TvlmUpdateCheck() {
  // Abort has to come before join, or the destructor would wait for the transfer to run its
  // course. The join must finish before the members go, since the worker uses them.
  client_.Abort();
  if (worker_.joinable()) worker_.join();
  // Still loading means Finish has not run and will not run any more, so the cursor is restored
  // here.
  if (loading_) ports_.ui.DefaultCursor();
}

void TvlmUpdateCheck::Check(const std::string& APadUrl, bool AShowMessages) {
  // Merged before the early return, so a manual check that joins a silent load still gets its
  // messages. The URL of the joining call is ignored.
  show_messages_ = show_messages_ || AShowMessages;
  if (loading_) return;
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (worker_.joinable()) worker_.join();  // the last load has delivered: it ended
  loading_ = true;
  ports_.ui.Hourglass();
  worker_ = std::thread([this, url = APadUrl] { Load(url); });
}

void TvlmUpdateCheck::Load(std::string url) {
  LoadResult result;
  try {
    plat::HttpRequest request;
    request.url = std::move(url);
    request.method = "GET";
    request.userAgent = "Hammerlook";
    request.timeoutSec = options_.timeout_sec;
    request.bodyLimit = options_.body_limit;
    plat::HttpResult reply = client_.Perform(request);
    result.ok = !reply.aborted && reply.stage == plat::HttpStage::kNone && reply.status == 200;
    if (result.ok) result.body = std::move(reply.body);
  } catch (...) {
    // An exception that left the thread function would terminate the program.
    result.ok = false;  // a body over the cap, or any other failure of the load
  }
  try {
    ports_.dispatcher.postIfAlive(token_.weak(), [this, result = std::move(result)] { Finish(result); });
  } catch (...) {
  }
}

void TvlmUpdateCheck::Finish(const LoadResult& result) {
  // Both flags are reset before a dialog opens, so a Check made from then on starts a new load
  // with its own message setting.
  loading_ = false;
  ports_.ui.DefaultCursor();
  const bool show = show_messages_;
  show_messages_ = false;
  if (!result.ok) return Report(kUpdateLoadFailed, show);
  Evaluate(result.body, show);
}

void TvlmUpdateCheck::Report(const std::string& failure, bool show) {
  if (show) ports_.dialogs.Message(plat::MessageKind::Error, failure, "", plat::MessageButtons::Ok);
}

void TvlmUpdateCheck::Evaluate(std::string_view document, bool AShowMessages) {
  PadInfo pad;
  try {
    pad = ReadPadDocument(document, ports_.locale);
    // Both versions must pass before CompareDecimalVersions may see them. A bad document is
    // reported ahead of an unreadable own version because it is read first.
    if (!IsDecimalVersion(options_.own_version)) throw plat::Exception(kUpdateOwnVersionFailed);
    if (!IsDecimalVersion(pad.FVersion)) throw plat::Exception(kUpdatePublishedVersionFailed);
  } catch (const plat::Exception& e) {
    return Report(e.what(), AShowMessages);
  }
  if (CompareDecimalVersions(pad.FVersion, options_.own_version) > 0) {
    if (ports_.dialogs.Message(plat::MessageKind::Confirmation, "Neue Programmversion verfügbar",
                               NewerVersionText(pad, options_.own_version),
                               plat::MessageButtons::YesNo) == plat::MessageResult::Yes) {
      ports_.shell.OpenUrl("mailto:" + options_.support_mail);
    }
  } else if (AShowMessages) {
    ports_.dialogs.Message(plat::MessageKind::Information, "Keine neue Programmversion verfügbar",
                           "Sie verwenden bereits die aktuelle Programmversion.", plat::MessageButtons::Ok);
  }
}

}  // namespace hammerlook
