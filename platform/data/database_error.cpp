/*
 * Builds error texts by filling in "%s" marks and throws them as EDatabaseError, prefixed with the
 * component's name if it has one.
 */
#include "platform/data/database_error.h"

#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"

namespace plat {

void DatabaseError(const std::string& text, const TComponent* component) {
  if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + text);
  throw EDatabaseError(text);
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Once the arguments run out, further marks stay as text: "%s of %s" with only "A" gives "A of
    // %s". Surplus arguments are ignored.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                      const TComponent* component) {
  DatabaseError(FormatText(pattern, args), component);
}

}  // namespace plat
