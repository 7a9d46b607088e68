// The marketplace client's one debug output: off by default; tests and
// diagnostics install a hook that receives each line ("KIVO: XML TAG
// Invalid : name", and the cause behind every SAX parsing exception).
#pragma once

#include <functional>
#include <string_view>

namespace market {

using DebugHook = std::function<void(std::string_view line)>;

// Installs the hook (an empty one switches the output off); returns the
// previous hook. Thread-safe.
DebugHook SetDebugHook(DebugHook hook);
void DebugOutput(std::string_view line);

}  // namespace market
