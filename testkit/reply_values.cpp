/*
 * Converts between flat bytes and lists of values: one function splits a file into its
 * length-prefixed values, and the reply's constructor packs a list into a frame and unpacks it
 * with the same hooks, leaving Reader ready for client code.
 */
#include "testkit/reply_values.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/storage/le_bytes.h"

namespace testkit {

ReplyValues ReadReplyValues(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ReplyValues values;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const size_t length = nimbra::GetLE32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
    at += 4;
    // Here at is no larger than the file size, so the subtraction cannot wrap; with 10 bytes and
    // at 8, a length of 5 stops the loop.
    if (length > bytes.size() - at) break;
    values.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  EXPECT_FALSE(values.empty()) << Path;
  return values;
}

ValueReply::ValueReply(const nimbra::TEngineHooks& Hooks, const ReplyValues& Values) {
  nimbra::TWireWriter writer;
  writer.BeginPack();
  for (const std::vector<uint8_t>& value : Values) writer.Pack(value.data(), value.size());
  nimbra::TWireSealOptions options;
  options.Hooks = &Hooks;
  std::vector<uint8_t> frame = writer.EndPack(options);
  EXPECT_TRUE(Reader.BeginUnpack(Hooks, frame, nullptr));
}

}  // namespace testkit
