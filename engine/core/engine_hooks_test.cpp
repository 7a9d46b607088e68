/*
 * Tests the engine's replaceable hooks through a TDataEngine: block encryption, compression, word
 * lists for text indexes, custom functions, triggers and the error callback. Each test builds its
 * own engine, so a callback set in one does not carry over to the next. Built-in behaviour is
 * checked by round trips and fixed bytes, callbacks by what they change and by what becomes of the
 * exceptions they throw. ErrorCodeOf turns engine errors into plain codes for comparison, and
 * Words turns a built word list into pairs.
 */
#include "engine/core/engine_hooks.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/md5.h"
#include "testkit/allocation_watch.h"

namespace nimbra {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Returns 0 when fn finishes and the engine's code when it raises an engine error. Other exception
// types pass through and fail the test, so a matching code also proves that a callback's own
// exception was converted.
uint16_t ErrorCodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ENIMBRAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(EngineHooksCryptoTest, BuiltInEncryptWholeBlocksOnly) {
  TDataEngine engine;
  const TMD5Digest key = MD5String("secret");
  TCryptoState state = engine.CryptoInit(&key, sizeof key);
  EXPECT_EQ(state.Bytes(), 4184u);

  // Seven bytes are less than one 8-byte block, so the buffer must come back unchanged.
  std::vector<uint8_t> seven = Bytes("1234567");
  engine.Encrypt(state, seven.data(), seven.size());
  EXPECT_EQ(seven, Bytes("1234567"));

  // Twenty bytes make two whole 8-byte blocks and a tail of four. Bytes 0 to 7 and 8 to 15 must
  // change, while bytes 16 to 19 stay plain.
  const std::vector<uint8_t> plain = Bytes("abcdefghijklmnopqrst");
  std::vector<uint8_t> first = plain, second = plain;
  engine.Encrypt(state, first.data(), first.size());
  engine.Encrypt(state, second.data(), second.size());
  EXPECT_EQ(first, second);  // each call starts from the initial chaining value
  EXPECT_NE(std::memcmp(first.data(), plain.data(), 8), 0);
  EXPECT_NE(std::memcmp(first.data() + 8, plain.data() + 8, 8), 0);
  EXPECT_EQ(std::memcmp(first.data() + 16, plain.data() + 16, 4), 0);
  // The state has already served several Encrypt calls. Decrypt still gets the plain text back,
  // because no chaining carries over from one call to the next.
  engine.Decrypt(state, first.data(), first.size());
  EXPECT_EQ(first, plain);
}

// A toy cipher for the callbacks. XOR undoes itself, so the same Block function can be set for
// both directions.
struct XorCipher {
  static void Init(void*, const void* key, size_t, std::vector<uint8_t>& out) {
    // The state is the first key byte alone, whatever the key length, which is why the test
    // expects Bytes() to be 1.
    out.assign(1, *static_cast<const uint8_t*>(key));
  }
  static void Block(void*, std::vector<uint8_t>& data, uint8_t* block) {
    // A block that starts with '!' raises, so a test can make a call fail after earlier blocks
    // have already been changed.
    if (block[0] == '!') throw std::runtime_error("refused");
    for (int i = 0; i < 8; ++i) block[i] ^= data[0];
  }
  // The client pointer is the one given when the callback was set, here the test's counter of
  // resets.
  static void Reset(void* client, std::vector<uint8_t>&) { ++*static_cast<int*>(client); }
};

TEST(EngineHooksCryptoTest, CallbacksAndResetOnException) {
  TDataEngine engine;
  int resets = 0;
  engine.SetCryptoInitCallback(nullptr, XorCipher::Init);
  engine.SetEncryptBlockCallback(nullptr, XorCipher::Block);
  engine.SetDecryptBlockCallback(nullptr, XorCipher::Block);
  engine.SetCryptoResetCallback(&resets, XorCipher::Reset);
  // 0x20 is the bit that separates lower from upper case in ASCII: 'a' is 0x61, and 0x61 ^ 0x20 is
  // 0x41, 'A'.
  const uint8_t key = 0x20;
  TCryptoState state = engine.CryptoInit(&key, 1);
  EXPECT_EQ(state.Bytes(), 1u);
  // Ten bytes hold one block and the tail "XY". The tail does not reach the callback, or it would
  // come back as "xy".
  std::vector<uint8_t> data = Bytes("abcdefghXY");
  engine.Encrypt(state, data.data(), data.size());
  EXPECT_EQ(data, Bytes("ABCDEFGHXY"));
  EXPECT_EQ(resets, 1);
  // The first block is encrypted and the second raises. The reset still runs once for the failed
  // call, taking the count from 1 to 2, and the callback's exception arrives with its own type
  // instead of as an engine error.
  std::vector<uint8_t> bad = Bytes("abcdefgh!bcdefgh");
  EXPECT_THROW(engine.Encrypt(state, bad.data(), bad.size()), std::runtime_error);
  EXPECT_EQ(resets, 2);
}

TEST(EngineHooksCompressionTest, RoundTripsAtEveryLevel) {
  TDataEngine engine;
  std::string text;
  // The repeating numbers make the text compressible, while 5000 entries give it some length.
  for (int i = 0; i < 5000; ++i) text += "Hammerlook " + std::to_string(i % 97) + ";";
  const std::vector<uint8_t> input = Bytes(text);
  // The two header bytes zlib writes, indexed by level; entry 0 only fills the place so that the
  // index equals the level. The second byte carries a coarse level class, so levels 2 to 5 share
  // one value and so do 7 to 9.
  const char* headers[] = {"", "\x78\x01", "\x78\x5E", "\x78\x5E", "\x78\x5E", "\x78\x5E",
                           "\x78\x9C", "\x78\xDA", "\x78\xDA", "\x78\xDA"};
  for (int level = 1; level <= 9; ++level) {
    const auto packed = engine.Compress(input.data(), input.size(), level);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 2), headers[level]) << level;
    // The cap passed is exactly the input size, so output that just reaches the cap must be
    // accepted.
    EXPECT_EQ(engine.Decompress(packed.data(), packed.size(), input.size()), input) << level;
  }
  // Empty input still gives a valid stream, and a cap of 0 accepts it because it inflates to
  // nothing.
  const auto empty = engine.Compress(nullptr, 0, 6);
  EXPECT_TRUE(engine.Decompress(empty.data(), empty.size(), 0).empty());
}

// Output longer than the piece zlib writes at a time (incompressible bytes)
// is whole and in order: the bytes equal zlib's one-call compress2 (same
// window and memory level) and inflate back, also through kept streams.
TEST(EngineHooksCompressionTest, OutputsOfManyPiecesEqualZlibsOwn) {
  TDataEngine engine;
  std::vector<uint8_t> input(300000);
  uint32_t x = 12345;
  // A linear congruential generator whose product wraps at 32 bits. It gives the same bytes on
  // each run, and the top byte is taken because the low bits of such a generator repeat quickly.
  for (uint8_t& b : input) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  TZlibStreams streams;
  std::vector<uint8_t> packed, unpacked;
  for (int level : {1, 6, 9}) {
    // compressBound gives the worst-case size. compress2 reads expected_size as the room available
    // and writes back the bytes used, so the vector is cut to that afterwards.
    std::vector<uint8_t> expected(compressBound(input.size()));
    uLongf expected_size = expected.size();
    ASSERT_EQ(compress2(expected.data(), &expected_size, input.data(), input.size(), level), Z_OK);
    expected.resize(expected_size);
    // Guards the test itself: with output of two steps or less, the joining of many pieces would
    // hardly be exercised.
    ASSERT_GT(expected.size(), 2 * kDecompressStep);
    // The streams and both output vectors serve all three levels, so contents left from the level
    // before must be replaced, not appended to.
    engine.Compress(input.data(), input.size(), level, streams, packed);
    EXPECT_EQ(packed, expected) << level;
    engine.Decompress(packed.data(), packed.size(), input.size(), streams, unpacked);
    EXPECT_EQ(unpacked, input) << level;
    EXPECT_EQ(engine.Decompress(packed.data(), packed.size(), input.size()), input) << level;
  }
}

TEST(EngineHooksCompressionTest, BadStreamsAre15002) {
  TDataEngine engine;
  // A bomb: 8 MB of zeros packs into a few kB; the cap stops it early.
  const std::vector<uint8_t> zeros(8 << 20, 0);
  const auto bomb = engine.Compress(zeros.data(), zeros.size(), 9);
  ASSERT_LT(bomb.size(), 20000u);
  // The 8388608 zeros pass the cap of 65536 long before the stream ends. The next check inflates
  // the same bytes under a sufficient cap, which shows that the cap caused the refusal and not the
  // data.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(bomb.data(), bomb.size(), 65536); }), NIMBRA_UNCOMPRESS);
  EXPECT_EQ(engine.Decompress(bomb.data(), bomb.size(), zeros.size()).size(), zeros.size());

  const std::vector<uint8_t> input = Bytes("some text that compresses, some text that compresses");
  auto packed = engine.Compress(input.data(), input.size(), 6);
  // A zlib stream ends with a four-byte checksum. Dropping three bytes cuts into it, so the stream
  // has no proper end and is refused even if its text was already complete.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(packed.data(), packed.size() - 3, 1000); }), NIMBRA_UNCOMPRESS);
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(packed.data(), 0, 1000); }), NIMBRA_UNCOMPRESS);
  EXPECT_EQ(engine.Decompress(packed.data(), packed.size(), input.size()), input);  // exactly at the cap
  // One byte under the real size is refused, which together with the check above fixes the cap as
  // inclusive.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(packed.data(), packed.size(), input.size() - 1); }),
            NIMBRA_UNCOMPRESS);
  // Bytes after the end of the stream are ignored, so a longer buffer still gives the text.
  auto trailing = packed;
  trailing.push_back(0xEE);
  EXPECT_EQ(engine.Decompress(trailing.data(), trailing.size(), 1000), input);
  // Byte 5 lies behind the two-byte header, so the damage is in the compressed data and not in the
  // header.
  packed[5] ^= 0xFF;
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(packed.data(), packed.size(), 1000); }), NIMBRA_UNCOMPRESS);
  // 42 is outside the levels zlib accepts, and the failure carries the code for compressing, not
  // the one for uncompressing.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Compress(input.data(), input.size(), 42); }), NIMBRA_COMPRESS);
}

// A connection's streams are reset between messages: whatever level the
// message before used, a message's bytes are those of a new stream (the
// golden frames pin them), and a refused message leaves no state behind.
TEST(EngineHooksCompressionTest, KeptStreamsGiveTheBytesOfNewOnes) {
  TDataEngine engine;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Auktion " + std::to_string(i % 89) + ";";
  const std::vector<uint8_t> first = Bytes(text);
  // The second message starts with the first 3000 characters of the first. Any history kept from
  // the first would offer matches that a new stream lacks, and the bytes would differ.
  const std::vector<uint8_t> second = Bytes(text.substr(0, 3000) + "Beobachtungsliste");
  for (int before = 1; before <= 9; ++before) {
    for (int level = 1; level <= 9; ++level) {
      // New streams for each of the 81 pairs of levels, so the only message before the compared
      // one is the one packed at level "before".
      TZlibStreams streams;
      std::vector<uint8_t> out;
      engine.Compress(first.data(), first.size(), before, streams, out);
      engine.Compress(second.data(), second.size(), level, streams, out);
      EXPECT_EQ(out, engine.Compress(second.data(), second.size(), level)) << before << " then " << level;
    }
  }
}

TEST(EngineHooksCompressionTest, KeptStreamsRecoverFromRefusedMessages) {
  TDataEngine engine;
  const std::vector<uint8_t> zeros(1 << 20, 0);
  const auto bomb = engine.Compress(zeros.data(), zeros.size(), 9);
  const std::vector<uint8_t> input = Bytes("Suchvorlage Suchvorlage Suchvorlage Suchvorlage");
  const auto packed = engine.Compress(input.data(), input.size(), 6);
  auto corrupt = packed;
  corrupt[5] ^= 0xFF;
  TZlibStreams streams;
  std::vector<uint8_t> out;
  // Every call through this lambda uses the same streams and the same out, so what one message
  // leaves behind would show in the next. It returns 0 on success.
  const auto inflate = [&](const std::vector<uint8_t>& In, size_t InBytes, size_t Cap) {
    return ErrorCodeOf([&] { engine.Decompress(In.data(), InBytes, Cap, streams, out); });
  };
  // One refused message: the buffer, how many of its bytes are passed, and the cap. The four cases
  // are output over a large cap, damaged data, a cut stream, and a cap of 10 for a text of 47
  // bytes.
  struct Refused {
    const std::vector<uint8_t>* in;
    size_t in_bytes;
    size_t cap;
  };
  for (const Refused& r : {Refused{&bomb, bomb.size(), 65536}, Refused{&corrupt, corrupt.size(), 1000},
                           Refused{&packed, packed.size() - 3, 1000}, Refused{&packed, packed.size(), 10}}) {
    EXPECT_EQ(inflate(*r.in, r.in_bytes, r.cap), NIMBRA_UNCOMPRESS) << r.in_bytes << " " << r.cap;
    // From the second case on, out still holds the text of the good message before, so a refusal
    // has to clear it.
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(inflate(packed, packed.size(), 1000), 0);
    EXPECT_EQ(out, input);
  }
  // The compressing side recovers too: after the refused level, level 6 gives the same bytes as
  // the call without kept streams.
  EXPECT_EQ(ErrorCodeOf([&] { engine.Compress(input.data(), input.size(), 42, streams, out); }), NIMBRA_COMPRESS);
  engine.Compress(input.data(), input.size(), 6, streams, out);
  EXPECT_EQ(out, packed);
}

// A bomb must be refused before its output is allocated: the output grows in
// steps up to the cap, never to the size the stream would reach.
TEST(EngineHooksCompressionTest, BombMemoryStaysWithinTheCap) {
  if (!testkit::AllocationSizesObservable()) {
    GTEST_SKIP() << "allocation sizes are observed only under the address sanitizer";
  }
  TDataEngine engine;
  // The zeros and the packed bomb are made before the watch starts, so their own large buffers do
  // not count.
  const std::vector<uint8_t> zeros(32 << 20, 0);
  const auto bomb = engine.Compress(zeros.data(), zeros.size(), 9);
  // Limits the largest single allocation, not the sum of them all. Each cap is below the 32 MB the
  // bomb would reach, so each case must end in a refusal.
  struct Case {
    size_t cap;
    size_t largest_allowed;
  };
  for (const Case& c : {Case{0, 2 * kDecompressStep}, Case{65536, 2 * kDecompressStep},
                        Case{1 << 20, 2 << 20}, Case{16 << 20, (16 << 20) + kDecompressStep}}) {
    // The watch returns the allocation size, so the error code has to leave the lambda through
    // this variable.
    uint16_t code = 0;
    const size_t largest = testkit::LargestAllocationDuring([&] {
      code = ErrorCodeOf([&] { engine.Decompress(bomb.data(), bomb.size(), c.cap); });
    });
    EXPECT_EQ(code, NIMBRA_UNCOMPRESS) << "cap " << c.cap;
    EXPECT_LE(largest, c.largest_allowed) << "cap " << c.cap;
  }
}

TEST(EngineHooksCompressionTest, CallbackFailuresBecomeEngineErrors) {
  TDataEngine engine;
  engine.SetCompressCallback(nullptr, [](void*, const uint8_t*, size_t, int, std::vector<uint8_t>&) {
    throw std::runtime_error("no");
  });
  // This callback ignores its cap and returns 100 bytes. The engine checks the size afterwards: a
  // cap of 99 gives an error, a cap of 100 passes.
  engine.SetDecompressCallback(nullptr, [](void*, const uint8_t*, size_t, size_t, std::vector<uint8_t>& out) {
    out.assign(100, 1);  // more than the caller allows
  });
  const uint8_t in[4] = {1, 2, 3, 4};
  EXPECT_EQ(ErrorCodeOf([&] { engine.Compress(in, 4, 6); }), NIMBRA_COMPRESS);
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(in, 4, 99); }), NIMBRA_UNCOMPRESS);
  EXPECT_EQ(engine.Decompress(in, 4, 100).size(), 100u);
  // An int is not derived from std::exception, yet it must become the same engine error.
  engine.SetDecompressCallback(nullptr, [](void*, const uint8_t*, size_t, size_t, std::vector<uint8_t>&) {
    throw 7;
  });
  EXPECT_EQ(ErrorCodeOf([&] { engine.Decompress(in, 4, 99); }), NIMBRA_UNCOMPRESS);
}

// Builds a word list with the default character sets and returns each word with the number stored
// beside it: the offset in the text, or the count when occurrences is true. A caller passes
// list_in to choose the list's settings, such as sorting; otherwise a new unsorted list is used.
std::vector<std::pair<std::string, intptr_t>> Words(const TEngineHooks& hooks, std::string_view text,
                                                     bool occurrences, bool partial,
                                                     plat::TStringList* list_in = nullptr) {
  plat::TStringList own;
  plat::TStringList& list = list_in ? *list_in : own;
  hooks.BuildWordList("T", "F", text.data(), static_cast<int64_t>(text.size()), list,
                      TEngineHooks::GetDefaultTextIndexSpaceChars(),
                      TEngineHooks::GetDefaultTextIndexIncludeChars(), occurrences, partial);
  std::vector<std::pair<std::string, intptr_t>> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.Strings(i), ListObjectToInt(list.Objects(i)));
  return out;
}

TEST(EngineHooksWordsTest, SplitsAtSpaceCharacters) {
  TDataEngine engine;
  using W = std::vector<std::pair<std::string, intptr_t>>;
  // Offsets count from 0 in the original text: "one" takes 0 to 2, the comma is at 3, "two" starts
  // at 4, "three" at 8 and "four" at 14.
  EXPECT_EQ(Words(engine, "one,two-three four", false, false),
            (W{{"one", 0}, {"two", 4}, {"three", 8}, {"four", 14}}));
  // The apostrophe is dropped without ending the word, and the offset is that of the first letter.
  EXPECT_EQ(Words(engine, " ,don't", false, false), (W{{"dont", 2}}));
  // An asterisk separates words unless partial is true, when it stays part of the word.
  EXPECT_EQ(Words(engine, "abc*def", false, false), (W{{"abc", 0}, {"def", 4}}));
  EXPECT_EQ(Words(engine, "abc*def", false, true), (W{{"abc*def", 0}}));
  // A word is cut to 61 characters and the rest is skipped, not started as a new word. The
  // following word keeps its true offset: 70 letters and a space put it at 71.
  const std::string long_word(70, 'x');
  EXPECT_EQ(Words(engine, long_word + " next", false, false), (W{{std::string(61, 'x'), 0}, {"next", 71}}));
  EXPECT_TRUE(Words(engine, "", false, false).empty());
  // A length of zero still empties the list, so "stale" must go. A negative length is taken as no
  // text.
  plat::TStringList list;
  list.Add("stale");
  engine.BuildWordList("T", "F", "abc", 0, list, TEngineHooks::GetDefaultTextIndexSpaceChars(),
                       TEngineHooks::GetDefaultTextIndexIncludeChars(), false, false);
  EXPECT_EQ(list.Count(), 0);
  engine.BuildWordList("T", "F", "abc", -5, list, TEngineHooks::GetDefaultTextIndexSpaceChars(),
                       TEngineHooks::GetDefaultTextIndexIncludeChars(), false, false);
  EXPECT_EQ(list.Count(), 0);
}

TEST(EngineHooksWordsTest, CountsOccurrencesUpTo65535) {
  TDataEngine engine;
  plat::TStringList list;
  list.SetSorted(true);
  using W = std::vector<std::pair<std::string, intptr_t>>;
  // Spellings that differ only in case count as one word, so "word" and "WORD" give three. The
  // sorted list puts "other" first.
  EXPECT_EQ(Words(engine, "word other word WORD", true, false, &list), (W{{"other", 1}, {"word", 3}}));
  std::string many;
  // 65540 occurrences stop at 65535. A count that wrapped at 16 bits would show 4.
  for (int i = 0; i < 65540; ++i) many += "w ";
  EXPECT_EQ(Words(engine, many, true, false, &list), (W{{"w", 65535}}));
}

TEST(EngineHooksWordsTest, TokenFilterAndDefaults) {
  TDataEngine engine;
  engine.SetTextIndexTokenFilterCallback(nullptr, [](void*, std::string_view, std::string_view,
                                                     std::string_view token, bool& include) {
    // A filter that raises does not lose the token: "boom" stays in the list at offset 10, while
    // "skip" is left out by the flag.
    if (token == "boom") throw std::runtime_error("x");
    include = token != "skip";
  });
  using W = std::vector<std::pair<std::string, intptr_t>>;
  EXPECT_EQ(Words(engine, "keep skip boom", false, false), (W{{"keep", 0}, {"boom", 10}}));

  plat::TStringList stop;
  TCharSet space, include;
  TEngineHooks::GetDefaultTextIndexParams(stop, space, include);
  ASSERT_EQ(stop.Count(), 22);
  EXPECT_EQ(stop.Strings(0), "A");
  EXPECT_EQ(stop.Strings(21), "WILL");
  EXPECT_FALSE(space.Contains(0));
  EXPECT_TRUE(space.Contains(32));
  EXPECT_TRUE(space.Contains('`'));
  EXPECT_FALSE(space.Contains('_'));
  EXPECT_TRUE(include.Contains(254));
  EXPECT_FALSE(include.Contains(255));
  EXPECT_FALSE(include.Contains('-'));
}

TEST(EngineHooksWordsTest, TextIndexFilter) {
  TDataEngine engine;
  // Without a callback there is no value, which differs from a value holding unchanged text. A
  // callback that raises gives the same empty result.
  EXPECT_FALSE(engine.TextIndexFilter("T", "F", "abc", 3).has_value());
  engine.SetTextIndexFilterCallback(nullptr, [](void*, std::string_view, std::string_view, std::string& text) {
    if (text == "bad") throw std::runtime_error("x");
    text += "!";
  });
  EXPECT_EQ(engine.TextIndexFilter("T", "F", "abc", 3), std::optional<std::string>("abc!"));
  EXPECT_FALSE(engine.TextIndexFilter("T", "F", "bad", 3).has_value());
}

TEST(EngineHooksFunctionsTest, LoadedAtInitializeFreedAtReset) {
  TDataEngine engine;
  // The callback appends definitions it has created, and moving the pointers in hands their
  // ownership over. It is set before Initialize because that call loads them.
  engine.SetGetCustomFunctionsCallback(nullptr, [](void*, std::vector<std::unique_ptr<TFunctionDefinition>>& defs) {
    for (const char* name : {"Scramble", "Double"}) {
      auto d = std::make_unique<TFunctionDefinition>();
      d->FunctionName = name;
      d->ParamCount = 1;
      defs.push_back(std::move(d));
    }
  });
  engine.Initialize("");
  ASSERT_EQ(engine.FunctionCount(), 2);
  // Positions count from 1, so 0 and 3 are both outside the two definitions and give null.
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(0), nullptr);
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(1)->FunctionName, "Scramble");
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(2)->FunctionName, "Double");
  EXPECT_EQ(engine.GetFunctionDefinitionByPos(3), nullptr);
  // The lookup by name ignores case and returns the very object found by position, not a copy.
  EXPECT_EQ(engine.GetFunctionDefinitionByName("DOUBLE"), engine.GetFunctionDefinitionByPos(2));
  EXPECT_EQ(engine.GetFunctionDefinitionByName("Triple"), nullptr);
  const std::vector<std::string> no_long_values;
  // With no callback set, a known function name still gives no value.
  EXPECT_FALSE(engine.CustomFunction("Double", 0, nullptr, nullptr, no_long_values, 6, 0, 4).has_value());
  engine.SetCustomFunctionCallback(nullptr, [](void*, std::string_view, uint8_t, const TFunctionParam*,
                                               const uint8_t*, const std::vector<std::string>&, uint8_t,
                                               uint8_t, uint32_t size,
                                               std::optional<std::vector<uint8_t>>& result) {
    result.emplace(size, 7);
  });
  EXPECT_EQ(engine.CustomFunction("Double", 0, nullptr, nullptr, no_long_values, 6, 0, 4),
            std::vector<uint8_t>(4, 7));
  engine.Reset();
  EXPECT_EQ(engine.FunctionCount(), 0);
}

TEST(EngineHooksTriggerTest, InsideEngineIsSetAndRestored) {
  TDataEngine engine;
  TDataSession session(engine);
  // Static, because a lambda can use a static local without capturing it, and the callback keeps
  // no captures.
  static bool seen_inside;
  engine.SetTriggerCallback(nullptr, [](void*, int32_t type, TDataSession* s, TDataDirectory*, TDataCursor*,
                                        int32_t, uint8_t*, const uint8_t*) {
    seen_inside = s->InsideEngine();
    // An exception from the callback leaves Trigger with its type unchanged, so a trigger can stop
    // the operation that fired it.
    if (type == kTriggerBeforeDelete) throw std::runtime_error("veto");
  });
  engine.Trigger(kTriggerAfterInsert, &session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(seen_inside);
  EXPECT_FALSE(session.InsideEngine());
  EXPECT_THROW(engine.Trigger(kTriggerBeforeDelete, &session, nullptr, nullptr, 1, nullptr, nullptr),
               std::runtime_error);
  EXPECT_FALSE(session.InsideEngine());
  // The flag was already true before the call, so it must be true afterwards as well. Simply
  // clearing it would pass the earlier checks and fail here.
  session.SetInsideEngine(true);
  EXPECT_THROW(engine.Trigger(kTriggerBeforeDelete, &session, nullptr, nullptr, 1, nullptr, nullptr),
               std::runtime_error);
  EXPECT_TRUE(session.InsideEngine());

  int32_t response = 0;
  // The callback answers through the reference, and the engine hands the value back in the
  // caller's response.
  engine.SetErrorCallback(nullptr, [](void*, int32_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t,
                                      uint8_t*, const std::exception&, int32_t& r) { r = 2; });
  engine.Error(0, nullptr, nullptr, nullptr, 1, nullptr, std::runtime_error("x"), response);
  EXPECT_EQ(response, 2);
}

}  // namespace
}  // namespace nimbra
