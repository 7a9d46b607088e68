// The text steps of reading a marketplace notification: a SOAP message
// whose body holds one Trading response element.
//
// ExtractNotificationBody takes the text after the first "<soapenv:Body>"
// and before the first "</soapenv:Body>" after it (both exact), from its
// first "<" on; nothing when a marker or the "<" is missing or no ">"
// follows. The element name runs up to the first blank or ">" (characters
// outside ASCII become "?", which no class name holds); the element text is
// everything from its "<" to the end of the body.
//
// NotificationClassNames forms the class names of a response element:
// "TeBayT_" + name for the response, the name with its ending "Response"
// (ignoring case) replaced by "Request" for the request, and the call name
// (the name with its first "Response" removed). A name that does not end in
// "Response" names no classes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace market {

struct NotificationBody {
  std::string elementName;
  std::u16string_view elementText;  // a view into the text given
};

std::optional<NotificationBody> ExtractNotificationBody(std::u16string_view text);

struct NotificationClasses {
  std::string request;
  std::string response;
  std::string callName;
};

std::optional<NotificationClasses> NotificationClassNames(std::string_view elementName);

}  // namespace market
