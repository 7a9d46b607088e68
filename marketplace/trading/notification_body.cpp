/*
 * Cuts the response element out of a SOAP message and derives class names from its name. Both
 * steps work on text alone, without an XML parser, and report unsuitable input as nullopt. The
 * element text stays a view, so the caller's message must outlive it.
 */
#include "marketplace/trading/notification_body.h"

#include "platform/rtl/text_compare.h"

namespace market {
namespace {

constexpr std::u16string_view kBodyStart = u"<soapenv:Body>";
constexpr std::u16string_view kBodyEnd = u"</soapenv:Body>";
constexpr std::string_view kResponse = "Response";

bool EndsWithResponse(std::string_view name) {
  // The size test comes first because the subtraction would wrap for a shorter name.
  return name.size() >= kResponse.size() &&
         plat::CompareTextUtf8(name.substr(name.size() - kResponse.size()), kResponse) == 0;
}

}  // namespace

std::optional<NotificationBody> ExtractNotificationBody(std::u16string_view text) {
  const size_t start = text.find(kBodyStart);
  if (start == std::u16string_view::npos) return std::nullopt;
  std::u16string_view body = text.substr(start + kBodyStart.size());
  const size_t end = body.find(kBodyEnd);
  if (end == std::u16string_view::npos) return std::nullopt;
  body = body.substr(0, end);
  const size_t lt = body.find(u'<');
  if (lt == std::u16string_view::npos) return std::nullopt;
  body = body.substr(lt);
  if (body.find(u'>') == std::u16string_view::npos) return std::nullopt;
  NotificationBody out;
  out.elementText = body;
  // Index 1 skips the "<". A "/" does not stop the loop, so "<X/>" gives "X/".
  for (size_t i = 1; i < body.size() && body[i] != u' ' && body[i] != u'>'; ++i) {
    out.elementName += body[i] < 0x80 ? static_cast<char>(body[i]) : '?';
  }
  return out;
}

std::optional<NotificationClasses> NotificationClassNames(std::string_view elementName) {
  if (!EndsWithResponse(elementName)) return std::nullopt;
  const std::string_view stem = elementName.substr(0, elementName.size() - kResponse.size());
  NotificationClasses out;
  out.response = "TeBayT_" + std::string(elementName);
  out.request = "TeBayT_" + std::string(stem) + "Request";
  out.callName = std::string(elementName);
  // This search is case-sensitive, unlike the ending test: "GetItemRESPONSE" keeps its full name
  // as call name.
  if (const size_t at = out.callName.find(kResponse); at != std::string::npos) out.callName.erase(at, kResponse.size());
  return out;
}

}  // namespace market
