// The dragged rows' payload: golden bytes, a round trip and bad payloads.
#include "platform/ui/grid_row_drag.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

// Fixed bytes catch a layout change made alike in encoder and decoder, which a round trip would
// miss.
TEST(GridRowDragTest, GoldenBytes) {
  const GridRowDrag drag{0x01020304, "ViewWatcher", {"{A}", ""}};
  const std::string bytes = EncodeGridRowDrag(drag);
  // The length, 28, is passed because the bytes contain zeros, at which the plain const char*
  // constructor would stop.
  const std::string golden("\x04\x03\x02\x01"
                           "\x0b\x00" "ViewWatcher"
                           "\x02\x00\x00\x00"
                           "\x03\x00" "{A}"
                           "\x00\x00",
                           4 + 2 + 11 + 4 + 2 + 3 + 2);
  EXPECT_EQ(bytes, golden);
  EXPECT_EQ(DecodeGridRowDrag(bytes), drag);
}

TEST(GridRowDragTest, BadPayloadsAreRefused) {
  const std::string good = EncodeGridRowDrag({7, "V", {"k1", "k2"}});
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(DecodeGridRowDrag(good.substr(0, cut))) << cut;
  }
  EXPECT_FALSE(DecodeGridRowDrag(good + "x"));
  std::string huge_count = EncodeGridRowDrag({7, "V", {}});
  // With no keys the count is the last four bytes; it now claims 4,294,967,295 keys with nothing
  // behind it.
  huge_count.replace(huge_count.size() - 4, 4, "\xff\xff\xff\xff");
  EXPECT_FALSE(DecodeGridRowDrag(huge_count));
  std::string long_key = EncodeGridRowDrag({7, "V", {"k"}});
  // The last three bytes are the key's length, 01 00, and "k"; the length now claims nine bytes
  // where one remains.
  long_key[long_key.size() - 3] = '\x09';
  EXPECT_FALSE(DecodeGridRowDrag(long_key));
  // A key past 65,535 bytes is cut, never wrapped.
  const auto cut = DecodeGridRowDrag(EncodeGridRowDrag({1, "V", {std::string(70000, 'x')}}));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->keys[0].size(), 65535u);
}

}  // namespace
}  // namespace plat
