// Raising the framework's errors on behalf of a component.
#pragma once

#include <string>
#include <string_view>

namespace plat {

class TComponent;

// Raises EDatabaseError with "<Name>: <text>" when the component has a
// name, else the bare text.
[[noreturn]] void DatabaseError(const std::string& text, const TComponent* component = nullptr);

// The text with each "%s" replaced by the next argument, in order.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// DatabaseError(FormatText(pattern, args), component).
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                                   const TComponent* component = nullptr);

}  // namespace plat
