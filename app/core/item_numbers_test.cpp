/*
 * Checks the parsing of article numbers on accepted and refused input, mostly at the limits:
 * zeros, signs, the largest 64-bit value and the one after it, and hexadecimal values that wrap
 * around.
 */
#include "app/core/item_numbers.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

// Hexadecimal 1C2A3B is 1845819, so the full link gives the same number as its path shows in
// decimal. The link without the marker is refused because its whole text is then taken as the
// number.
TEST(ItemNumbers, TypedOrPastedNumbersAndLinks) {
  const struct {
    const char* input;
    const char* id;  // "" = "Ungültige Eingabe"
  } cases[] = {
      {"123", "123"},
      {"  123\t", "123"},
      {"00123", "123"},
      {"hash=item1c2a3b:g:abc", "1845819"},
      {"http://www.auktion.de.example/itm/Kamera-/1845819?pt=LH&hash=item1c2a3b:g:abc", "1845819"},
      {"HASH=ITEM1C2A3B", "1845819"},
      {"9223372036854775807", "9223372036854775807"},
      {"http://www.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=123", ""},
      {"0", ""},
      {"000", ""},
      {"-5", ""},
      {"-1", ""},
      {"+5", ""},
      {"12a", ""},
      {"1 2", ""},
      {"12345678901234567890", ""},
      {"9223372036854775808", ""},
      {"HASH=ITEMFFFFFFFFFFFFFFFF", ""},  // wraps to -1
      {"HASH=ITEM8000000000000000", ""},  // wraps below 0
      {"HASH=ITEM", ""},
      {"HASH=ITEMXYZ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ParseItemIdFromHash(c.input), c.id);
  }
}

TEST(ItemNumbers, CanonicalTextOnlyForPositive64BitDigitRuns) {
  EXPECT_EQ(CanonicalItemId("0042"), "42");
  EXPECT_EQ(CanonicalItemId("1"), "1");
  EXPECT_FALSE(CanonicalItemId(""));
  EXPECT_FALSE(CanonicalItemId("0"));
  EXPECT_FALSE(CanonicalItemId("1.0"));
  EXPECT_FALSE(CanonicalItemId(std::string(40, '9')));
  // Leading zeros are dropped before the range is checked, so 31 characters with the value 7 pass
  // while 40 nines do not.
  EXPECT_EQ(CanonicalItemId(std::string(30, '0') + "7"), "7");
}

}  // namespace
}  // namespace hammerlook
