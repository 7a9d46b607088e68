// The value of a bench's --durability: "synced" (commits synced to the
// disk), "unsynced", or anything else ("both"): first unsynced, then synced.
#pragma once

#include <string>
#include <vector>

namespace bench {

inline std::vector<bool> DurabilityChoice(const std::string& Value) {
  if (Value == "synced") return {true};
  if (Value == "unsynced") return {false};
  return {false, true};
}

}  // namespace bench
