// The payload of rows dragged out of a grid: the process that started the
// drag, the name of the source view and the key values of the rows in
// selection order. It travels as the MIME type kGridRowsMimeType; a drop
// target accepts it only from its own process.
//
// Layout, little-endian, field by field:
//   offset 0  u32  process id
//   offset 4  u16  n = length of the view name, then n bytes of it (UTF-8)
//   then      u32  count of keys
//   per key   u16  length, then that many bytes (UTF-8)
// Decoding checks every length against what remains and refuses trailing
// bytes; a bad payload gives nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

inline constexpr const char* kGridRowsMimeType = "application/x-velmora-grid-rows";

struct GridRowDrag {
  uint32_t process_id = 0;
  std::string view_name;
  std::vector<std::string> keys;
  bool operator==(const GridRowDrag&) const = default;
};

// A view name or key longer than 65,535 bytes is cut there.
std::string EncodeGridRowDrag(const GridRowDrag& drag);
std::optional<GridRowDrag> DecodeGridRowDrag(std::string_view bytes);

}  // namespace plat
