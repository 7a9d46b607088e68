/*
 * Checks the string routines through small adapters that turn buffer results into std::string, so
 * each case is one comparison. The trimming adapter runs a routine in place on its own copy, while
 * the writing adapter supplies a buffer of a chosen capacity, checks the returned flag and
 * verifies the bytes behind the capacity. Lambdas bind the text arguments first and leave
 * destination and capacity to that adapter.
 */
#include "engine/util/buffer_strings.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// The string comes by value, which gives the routine writable memory. Rebuilding the result from
// c_str() cuts it at the new terminator, since s.size() does not change when a routine shortens
// the text.
std::string Trim(void (*fn)(char*, char), std::string s, char ch) {
  fn(s.data(), ch);
  return std::string(s.c_str());
}

TEST(BufferStringsTest, Trims) {
  EXPECT_EQ(Trim(TrimLeadingChar, "xxabxx", 'x'), "abxx");
  EXPECT_EQ(Trim(StrTrimTrailing, "xxabxx", 'x'), "xxab");
  EXPECT_EQ(Trim(TrimBothChar, "xxabxx", 'x'), "ab");
  EXPECT_EQ(Trim(TrimBothChar, "xxxx", 'x'), "");
  EXPECT_EQ(Trim(TrimBothChar, "", 'x'), "");
}

// Writes into a buffer with a guard region and checks the guard stays.
template <typename Fn>
std::string Into(size_t capacity, bool expected_ok, Fn fn) {
  // The '#' filling also makes a missing terminator visible, as the filler would then show up in
  // the returned text.
  std::string buffer(capacity + 8, '#');
  EXPECT_EQ(fn(buffer.data(), capacity), expected_ok);
  EXPECT_EQ(buffer.substr(capacity), std::string(8, '#')) << "wrote past the capacity";
  return std::string(buffer.c_str());
}

TEST(BufferStringsTest, LeftRightAndRepeat) {
  auto left = [](const char* s, int64_t n) {
    // Capturing by value copies the pointer, not the text; that suffices here because the
    // arguments are string literals, which outlive the lambda.
    return [=](char* d, size_t cap) { return StrLeftChars(s, n, d, cap); };
  };
  auto right = [](const char* s, int64_t n) {
    return [=](char* d, size_t cap) { return StrRightChars(s, n, d, cap); };
  };
  EXPECT_EQ(Into(16, true, left("abc", 5)), "abc");
  EXPECT_EQ(Into(16, true, left("abc", 2)), "ab");
  EXPECT_EQ(Into(16, true, right("abc", 5)), "abc");  // the whole text, as LEFT gives
  EXPECT_EQ(Into(16, true, right("abc", 2)), "bc");
  EXPECT_EQ(Into(16, true, right("abc", -1)), "");
  // Three characters need four bytes, so capacity 3 fails and capacity 4 is the smallest that
  // succeeds.
  EXPECT_EQ(Into(3, false, left("abc", 3)), "");
  EXPECT_EQ(Into(4, true, left("abc", 3)), "abc");

  auto repeat = [](const char* s, int64_t n) {
    return [=](char* d, size_t cap) { return StrRepeatInto(s, n, d, cap); };
  };
  EXPECT_EQ(Into(16, true, repeat("ab", 3)), "ababab");
  EXPECT_EQ(Into(16, true, repeat("ab", 0)), "ab");
  EXPECT_EQ(Into(6, false, repeat("ab", 3)), "");
  // An empty text with a huge count is empty at once, not after 10^18 rounds.
  EXPECT_EQ(Into(1, true, repeat("", INT64_MAX)), "");
  EXPECT_EQ(Into(16, true, repeat(nullptr, 4000000000000LL)), "");
  uint64_t length = 0;
  // Three times INT64_MAX is about 2.8e19, beyond the unsigned 64-bit limit of about 1.8e19.
  EXPECT_FALSE(StrRepeatedLength("abc", INT64_MAX, length));
  EXPECT_TRUE(StrRepeatedLength("abc", 4, length));
  EXPECT_EQ(length, 12u);
}

TEST(BufferStringsTest, PositionsAndOccurrences) {
  EXPECT_EQ(StrPosition("b", "abc"), 2);
  EXPECT_EQ(StrPosition("", "abc"), 0);
  EXPECT_EQ(StrPosition("a", ""), 0);
  EXPECT_EQ(StrPosition("x", "abc"), 0);
  EXPECT_EQ(StrOccurrences("aa", "aaaaa"), 2);
  EXPECT_EQ(StrOccurrences("", "abc"), 0);
  EXPECT_EQ(StrOccurrences("b", "abcb"), 2);
}

TEST(BufferStringsTest, Replace) {
  auto replace = [](const char* o, const char* n, const char* s) {
    return [=](char* d, size_t cap) { return StrReplaceAll(o, n, s, d, cap); };
  };
  // The match at 0 consumes two characters and leaves a single "a", which is copied as the tail.
  EXPECT_EQ(Into(16, true, replace("aa", "b", "aaa")), "ba");
  EXPECT_EQ(Into(16, true, replace("a", "xyz", "banana")), "bxyznxyznxyz");
  EXPECT_EQ(Into(16, true, replace("", "x", "abc")), "abc");
  EXPECT_EQ(Into(16, true, replace("b", "b", "abc")), "abc");
  EXPECT_EQ(Into(16, true, replace("b", "", "abcb")), "ac");
  // The result is exactly 12 characters long, so a capacity of 12 lacks room for the terminator.
  EXPECT_EQ(Into(12, false, replace("a", "xyz", "banana")), "");
  uint64_t length = 0;
  EXPECT_TRUE(StrReplacedLength("a", "xyz", "banana", length));
  EXPECT_EQ(length, 12u);
  // Both matches together cover the whole text, so nothing is kept and nothing is added.
  EXPECT_TRUE(StrReplacedLength("ab", "", "abab", length));
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace nimbra
