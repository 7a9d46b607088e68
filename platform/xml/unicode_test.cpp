/*
 * Tests the conversions in both directions with characters of one to four UTF-8 bytes, and with
 * malformed input that the validity check must reject and the conversions must answer with
 * EXmlError.
 */
#include "platform/xml/unicode.h"

#include <gtest/gtest.h>

#include "platform/xml/xml_error.h"

namespace plat::xml {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain ascii", true},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // ä € emoji
      {"\xC3", false},                                  // truncated
      {"\xC0\xAF", false},                              // overlong "/"
      {"\xED\xA0\x80", false},                          // surrogate D800
      {"\xF4\x90\x80\x80", false},                      // above U+10FFFF
      {"\x80", false},                                  // lone continuation
      {"\xE2\x82", false},                              // truncated 3-byte
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf16, RoundTripsAllPlanesAndRefusesBadInput) {
  const std::string text = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::u16string wide = Utf8ToUtf16(text);
  // Four characters become five units, since U+1F600 needs a surrogate pair.
  EXPECT_EQ(wide, (std::u16string{u'A', 0x00E4, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  // The length is given because the zero byte would otherwise end the string after A.
  EXPECT_EQ(Utf16ToLeBytes(u"A\u20AC"), std::string("A\0\xAC\x20", 4));
  EXPECT_EQ(LeBytesToUtf16(std::string("A\0\xAC\x20", 4)), u"A\u20AC");
  EXPECT_THROW(Utf8ToUtf16("\xC3"), EXmlError);
  // A high surrogate with nothing after it fails, and so does a low one with nothing before it.
  EXPECT_THROW(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), EXmlError);
  EXPECT_THROW(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), EXmlError);
}

}  // namespace
}  // namespace plat::xml
