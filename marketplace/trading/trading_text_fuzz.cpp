// Fuzz target: the text steps of the Trading component that read untrusted
// text without an XML parser. The bytes are scanned as a picture-service
// reply, and read as UTF-16 (little-endian pairs) as a notification message
// whose body element names classes. Nothing may crash; what the steps return
// must lie within the input and hold no CRLF where the scan refuses one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "marketplace/trading/eps_upload.h"
#include "marketplace/trading/notification_body.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const market::EPSReply reply = market::ScanEPSReply(bytes);
  if (reply.kind != market::EPSReply::kParseFailure) {
    Check(reply.text.find("\r\n") == std::string::npos);
    Check(bytes.find(reply.text) != std::string_view::npos);
  }
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  if (const auto body = market::ExtractNotificationBody(text)) {
    Check(body->elementText.data() >= text.data() &&
          body->elementText.data() + body->elementText.size() <= text.data() + text.size());
    Check(!body->elementText.empty() && body->elementText.front() == u'<');
    if (const auto names = market::NotificationClassNames(body->elementName)) {
      Check(names->response.size() == body->elementName.size() + 7);
    }
  }
  return 0;
}
