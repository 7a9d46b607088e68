/*
 * Packs a row drag into a byte string and reads it back. The layout is the process id, the view
 * name, a key count and the keys, with numbers in little-endian order and each text behind a
 * two-byte length. Encode and Decode must keep the same order of fields; decoding returns nullopt
 * unless the bytes fit that layout exactly.
 */
#include "platform/ui/grid_row_drag.h"

namespace plat {
namespace {

constexpr size_t kMaxPart = 0xFFFF;

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutText(std::string& out, std::string_view text) {
  // Cuts the text to what the two-byte length can state, so that length and content agree.
  const std::string_view part = text.substr(0, kMaxPart);
  PutU16(out, static_cast<uint16_t>(part.size()));
  out.append(part);
}

// Keeps pos_ at or below the size, so the subtractions cannot wrap. It only views the bytes, which
// must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool U16(uint16_t& v) {
    if (bytes_.size() - pos_ < 2) return false;
    v = static_cast<uint16_t>(Byte(0) | Byte(1) << 8);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (bytes_.size() - pos_ < 4) return false;
    v = Byte(0) | Byte(1) << 8 | Byte(2) << 16 | Byte(3) << 24;
    pos_ += 4;
    return true;
  }
  bool Text(std::string& out) {
    uint16_t n = 0;
    if (!U16(n) || bytes_.size() - pos_ < n) return false;
    out.assign(bytes_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  // Goes through uint8_t so that bytes from 0x80 up are not sign-extended.
  uint32_t Byte(size_t i) const { return static_cast<uint8_t>(bytes_[pos_ + i]); }
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeGridRowDrag(const GridRowDrag& drag) {
  std::string out;
  PutU32(out, drag.process_id);
  PutText(out, drag.view_name);
  PutU32(out, static_cast<uint32_t>(drag.keys.size()));
  for (const std::string& key : drag.keys) PutText(out, key);
  return out;
}

std::optional<GridRowDrag> DecodeGridRowDrag(std::string_view bytes) {
  Reader in(bytes);
  GridRowDrag drag;
  uint32_t count = 0;
  if (!in.U32(drag.process_id) || !in.Text(drag.view_name) || !in.U32(count)) return std::nullopt;
  // Every key takes at least its two length bytes: a count beyond that is a lie.
  if (count > in.Remaining() / 2) return std::nullopt;
  drag.keys.resize(count);
  for (std::string& key : drag.keys) {
    if (!in.Text(key)) return std::nullopt;
  }
  // Left-over bytes also make the input invalid.
  if (in.Remaining() != 0) return std::nullopt;
  return drag;
}

}  // namespace plat
