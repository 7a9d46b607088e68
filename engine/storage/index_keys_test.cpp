/*
 * Checks key encoding and key comparison against each other and against fixed bytes. Small
 * builders produce values as a record buffer holds them, little-endian and without the null byte,
 * and BuildFieldKey turns them into keys. The first tests compare the encoded bytes with
 * written-out hex; the later ones compare pairs of keys and expect a sign. Several run the same
 * pair through an unfinished order, which takes the field walk, and through a finished one, which
 * may take the bytewise path, so that the two paths are held to one result.
 */
#include "engine/storage/index_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

// DataSize is derived here because both the encoders and GetFieldKeySize work from it, not from
// Length. A narrow string of Length 4 has DataSize 5, one byte more for the terminator.
TFieldDefinition Field(uint8_t Type, uint16_t Length = 0, uint8_t SubType = 0) {
  TFieldDefinition d;
  d.DataType = Type;
  d.SubType = SubType;
  d.Length = Length;
  d.DataSize = CalcFieldDataSize(Type, SubType, Length);
  return d;
}

// Meets BuildFieldKey's preconditions, a zeroed slot and a flag set by the caller, and returns
// flag and value as hex under locale 0.
std::string KeyHex(const TFieldDefinition& D, const std::vector<uint8_t>& Value, bool CaseInsensitive = false) {
  std::vector<uint8_t> key(1 + GetFieldKeySize(D.DataType, D.DataSize), 0);
  key[0] = 1;
  std::vector<uint8_t> v = Value;
  // Padding to DataSize supplies the string terminator, and lets a case list only the bytes that
  // matter.
  v.resize(D.DataSize, 0);
  BuildFieldKey(D, v.data(), key.data(), 0, CaseInsensitive);
  return testkit::BytesToHex(std::string(key.begin(), key.end()));
}

// The low N bytes of V, lowest first: LE(0x1234, 2) is 34 12, which the word encoder must turn
// round to 12 34.
std::vector<uint8_t> LE(uint64_t V, int N) {
  std::vector<uint8_t> out(N);
  for (int i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(V >> (8 * i));
  return out;
}
std::vector<uint8_t> Dbl(double V) {
  uint8_t b[8];
  PutLEDouble(b, V);
  return {b, b + 8};
}
std::vector<uint8_t> Text(const std::string& S) { return {S.begin(), S.end()}; }
std::vector<uint8_t> Wide(const std::u16string& S) {
  std::vector<uint8_t> out;
  for (char16_t c : S) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}
// Raw counts ten-thousandths, so 15000 is 1.5. The bytes follow the layout BuildFieldKey reads:
// precision, then sign and places, then the packed digits from offset 2.
std::vector<uint8_t> Bcd(int64_t Raw) {
  plat::TBcd bcd;
  CurrToBCDValue(4, bcd, plat::Currency::FromRaw(Raw));
  std::vector<uint8_t> out{bcd.Precision, bcd.SignSpecialPlaces};
  out.insert(out.end(), bcd.Fraction.begin(), bcd.Fraction.end());
  return out;
}
// A BCD record of Precision digits (given as packed nibbles) with Places
// decimals, as a field buffer holds it.
std::vector<uint8_t> BcdDigits(uint8_t Precision, uint8_t Places, std::initializer_list<uint8_t> Packed) {
  // Two leading bytes and 32 for packed digits; digits not given stay zero.
  std::vector<uint8_t> out(34, 0);
  out[0] = Precision;
  out[1] = Places;
  std::copy(Packed.begin(), Packed.end(), out.begin() + 2);
  return out;
}

// Pins the exact key bytes, since keys already stored in index files must keep matching newly
// built ones. In the BCD case 1.5 is raw 15000, or 0x3A98, and the inverted top bit makes the
// first byte 80.
TEST(IndexKeys, EncodersGiveTheStoredBytes) {
  struct Case {
    const char* Name;
    TFieldDefinition Def;
    std::vector<uint8_t> Value;
    const char* Hex;
  } cases[] = {
      {"integer 0", Field(kTypeInteger), LE(0, 4), "01 80 00 00 00"},
      {"integer -1", Field(kTypeInteger), LE(0xFFFFFFFF, 4), "01 7F FF FF FF"},
      {"integer max", Field(kTypeInteger), LE(0x7FFFFFFF, 4), "01 FF FF FF FF"},
      {"date", Field(kTypeDate), LE(1, 4), "01 80 00 00 01"},
      {"small -2", Field(kTypeSmallInt), LE(0xFFFE, 2), "01 7F FE"},
      {"word", Field(kTypeWord), LE(0x1234, 2), "01 12 34"},
      {"boolean", Field(kTypeBoolean), LE(1, 2), "01 00 01"},
      {"float 0.0", Field(kTypeFloat), Dbl(0.0), "01 80 00 00 00 00 00 00 00"},
      {"float -0.0", Field(kTypeFloat), Dbl(-0.0), "01 80 00 00 00 00 00 00 00"},
      {"float 1.0", Field(kTypeFloat), Dbl(1.0), "01 BF F0 00 00 00 00 00 00"},
      {"float -1.0", Field(kTypeFloat), Dbl(-1.0), "01 40 0F FF FF FF FF FF FF"},
      {"large -1", Field(kTypeLargeInt), LE(~0ull, 8), "01 7F FF FF FF FF FF FF FF"},
      {"bcd 1.5", Field(kTypeBCD), Bcd(15000), "01 80 00 00 00 00 00 3A 98"},
      {"string", Field(kTypeString, 4), Text("AB"), "01 41 42 00 00 00"},
      {"wide", Field(kTypeString, 3, kSubTypeWideChar), Wide(u"AB"), "01 00 41 00 42 00 00 00"},
      {"bytes", Field(kTypeBytes, 3), {9, 0, 7}, "01 09 00 07"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyHex(c.Def, c.Value), c.Hex) << c.Name;
  // Case-insensitive keys hold the upper-cased text, so building from lower case must give the
  // same bytes as a plain key of the upper-case text.
  EXPECT_EQ(KeyHex(Field(kTypeString, 4), Text("abc"), true), KeyHex(Field(kTypeString, 4), Text("ABC")));
  EXPECT_EQ(KeyHex(Field(kTypeString, 4, kSubTypeWideChar), Wide(u"\u00e4b"), true),
            KeyHex(Field(kTypeString, 4, kSubTypeWideChar), Wide(u"\u00c4B")));
  // A string without terminator in a damaged record stays inside its slot.
  EXPECT_EQ(KeyHex(Field(kTypeString, 1), Text("XY")), "01 58 59");
}

TEST(IndexKeys, Counters) {
  EXPECT_EQ(IncrementCounter(2147483647), 1);
  EXPECT_EQ(IncrementCounter(-1), 0);
  EXPECT_EQ(IncrementCounter(5), 6);
  EXPECT_EQ(NegateInteger(5), -5);
  // The smallest integer is written as a subtraction because the literal 2147483648 does not fit
  // an int.
  EXPECT_EQ(NegateInteger(-2147483647 - 1), -2147483647 - 1);
}

// Keys of a one-field index built the way the cursor builds them.
struct OneFieldIndex {
  TFieldDefinition Def;
  bool Unique = true;
  bool Descending = false;
  bool CaseInsensitive = false;
  LCID Locale = 0;

  // A null Value means SQL NULL: the flag and the value bytes all stay zero. RecordID matters only
  // for a non-unique index, where it follows the value directly.
  std::vector<uint8_t> Key(const std::vector<uint8_t>* Value, int32_t RecordID = 0) const {
    const uint16_t size = GetFieldKeySize(Def.DataType, Def.DataSize);
    // The buffer is longer than the keys built here; Compare passes the real length, so the zero
    // tail is not compared.
    std::vector<uint8_t> key(kMaxKeySizeForTest, 0);
    if (Value != nullptr) {
      key[0] = 1;
      std::vector<uint8_t> v = *Value;
      v.resize(Def.DataSize, 0);
      BuildFieldKey(Def, v.data(), key.data(), Locale, CaseInsensitive);
    }
    if (!Unique) IntegerToKey(RecordID, key.data() + 1 + size);
    return key;
  }
  // Compares the pair twice and expects the same sign both times. The returned value is the one
  // from the field walk.
  int Compare(const std::vector<uint8_t>& L, const std::vector<uint8_t>& R) const {
    TKeyOrder order;
    order.LocaleID = Locale;
    order.Fields.push_back({Def.DataType, GetFieldKeySize(Def.DataType, Def.DataSize), Descending,
                            Def.SubType == kSubTypeWideChar});
    // Value bytes plus one for the flag, and four more for the RecordID if the index is not
    // unique. A non-unique integer key is thus 4 + 1 + 4 = 9 bytes.
    const uint32_t length = GetFieldKeySize(Def.DataType, Def.DataSize) + 1u + (Unique ? 0u : 4u);
    // Bytewise is still false at this point, so this call takes the field walk whatever the fields
    // are.
    const int walked = CompareKeyBytes(order, L.data(), R.data(), length);
    FinishKeyOrder(order);
    EXPECT_EQ(CompareKeyBytes(order, L.data(), R.data(), length), walked) << "finished order";
    return walked;
  }
  static constexpr size_t kMaxKeySizeForTest = 4106;
};

// Each case names two values and the expected sign. Some pairs differ in one place only, so that a
// single rule decides them: the smallest integer encodes as four zero bytes, just like NULL, and
// only the flag tells them apart.
TEST(IndexKeys, KeyOrder) {
  const auto i32 = [](int32_t v) { return LE(static_cast<uint32_t>(v), 4); };
  // The BCD digits are packed two to a byte: 12 34 51 with 6 digits and 5 places is 1.23451. With
  // 5 digits and 4 places, 12 34 50 is 1.2345 and its last nibble is padding.
  const std::vector<uint8_t> minInt = i32(-2147483647 - 1), ab = Text("AB"), abc = Text("ABC"),
                             lowAbc = Text("abc"), zero = Dbl(0.0), negZero = Dbl(-0.0), m1 = Dbl(-1.0),
                             mHalf = Dbl(-0.5), b1 = Bcd(12345), b2 = Bcd(12345),
                             b5a = BcdDigits(6, 5, {0x12, 0x34, 0x51}), b5b = BcdDigits(6, 5, {0x12, 0x34, 0x54}),
                             b4 = BcdDigits(5, 4, {0x12, 0x34, 0x50}), b4next = BcdDigits(5, 4, {0x12, 0x34, 0x60}),
                             three = i32(3),
                             wa = Wide(u"A"), wab = Wide(u"AB"), wac = Wide(u"AC"), wLowA = Wide(u"a"),
                             wB = Wide(u"B"), wApfel = Wide(u"\u00c4pfel"), wBirne = Wide(u"Birne"),
                             wLowAeb = Wide(u"\u00e4b"), wAeB = Wide(u"\u00c4B"), wMacron = Wide(u"\u0100"),
                             apfel = Text("\xC4pfel"), birne = Text("Birne");
  // A German table (0x0407): strings collate, wide ones over their code units.
  const LCID de = 0x0407;
  const TFieldDefinition wide = Field(kTypeString, 8, kSubTypeWideChar);
  // The IDs enter the key only for a non-unique index. That is why records 7 and 8 with equal
  // values differ there but compare equal in the unique one, which is how a duplicate shows.
  struct Case {
    const char* Name;
    OneFieldIndex Index;
    const std::vector<uint8_t>* Left;
    int32_t LeftID;
    const std::vector<uint8_t>* Right;
    int32_t RightID;
    int Expected;
  } cases[] = {
      {"NULL before the minimum", {Field(kTypeInteger)}, nullptr, 0, &minInt, 0, -1},
      {"descending NULL last", {Field(kTypeString, 5), true, true}, nullptr, 0, &ab, 0, 1},
      {"AB < ABC at locale 0", {Field(kTypeString, 5)}, &ab, 0, &abc, 0, -1},
      {"case-insensitive abc = ABC", {Field(kTypeString, 5), true, false, true}, &lowAbc, 0, &abc, 0, 0},
      {"case-sensitive abc > ABC", {Field(kTypeString, 5)}, &lowAbc, 0, &abc, 0, 1},
      {"0.0 = -0.0", {Field(kTypeFloat)}, &zero, 0, &negZero, 0, 0},
      {"-1.0 < -0.5", {Field(kTypeFloat)}, &m1, 0, &mHalf, 0, -1},
      {"-0.5 < 0.0", {Field(kTypeFloat)}, &mHalf, 0, &zero, 0, -1},
      {"BCD equal to four decimals", {Field(kTypeBCD)}, &b1, 0, &b2, 0, 0},
      {"BCD 1.23451 = 1.23454", {Field(kTypeBCD)}, &b5a, 0, &b5b, 0, 0},
      {"BCD 1.23451 = 1.2345", {Field(kTypeBCD)}, &b5a, 0, &b4, 0, 0},
      {"BCD 1.2345 < 1.2346", {Field(kTypeBCD)}, &b4, 0, &b4next, 0, -1},
      {"non-unique ties by RecordID", {Field(kTypeInteger), false}, &three, 7, &three, 8, -1},
      {"non-unique tie, same record", {Field(kTypeInteger), false}, &three, 8, &three, 8, 0},
      {"unique ties collide", {Field(kTypeInteger), true}, &three, 7, &three, 8, 0},
      {"wide A < AB", {Field(kTypeString, 3, kSubTypeWideChar)}, &wa, 0, &wab, 0, -1},
      {"wide AB < AC", {Field(kTypeString, 3, kSubTypeWideChar)}, &wab, 0, &wac, 0, -1},
      {"wide B < a at locale 0", {wide}, &wB, 0, &wLowA, 0, -1},
      {"wide a < B under 0x0407", {wide, true, false, false, de}, &wLowA, 0, &wB, 0, -1},
      {"wide \u00c4pfel < Birne under 0x0407", {wide, true, false, false, de}, &wApfel, 0, &wBirne, 0, -1},
      {"wide \u0100 < B under 0x0407", {wide, true, false, false, de}, &wMacron, 0, &wB, 0, -1},
      {"wide A < AB under 0x0407", {wide, true, false, false, de}, &wa, 0, &wab, 0, -1},
      {"wide AB < AC under 0x0407", {wide, true, false, false, de}, &wab, 0, &wac, 0, -1},
      {"wide case-insensitive \u00e4b = \u00c4B", {wide, true, false, true, de}, &wLowAeb, 0, &wAeB, 0, 0},
      {"wide descending NULL last", {wide, true, true, false, de}, nullptr, 0, &wa, 0, 1},
      {"wide descending AB before A", {wide, true, true, false, de}, &wab, 0, &wa, 0, -1},
      {"wide non-unique tie by RecordID", {wide, false, false, false, de}, &wab, 3, &wab, 4, -1},
      {"\u00c4pfel < Birne under 0x0407", {Field(kTypeString, 8), true, false, false, de}, &apfel, 0, &birne, 0,
       -1},
  };
  for (const Case& c : cases) {
    const auto l = c.Index.Key(c.Left, c.LeftID), r = c.Index.Key(c.Right, c.RightID);
    EXPECT_EQ(c.Index.Compare(l, r), c.Expected) << c.Name;
    // Swapping the keys must flip the sign, and equal keys must stay at 0.
    EXPECT_EQ(c.Index.Compare(r, l), -c.Expected) << c.Name << " (swapped)";
  }
}

// An order whose fields all compare byte-wise ascending compares the whole
// key with one memcmp; a descending field, a string under a locale or the
// full-text slot keep the field walk. Either way the results agree, at
// every length, over keys of an integer, a float and a string.
TEST(IndexKeys, AFinishedOrderComparesAsTheFieldWalkDoes) {
  struct Case {
    const char* Name;
    bool Descending;
    LCID Locale;
    bool Bytewise;
  } cases[] = {
      {"ascending, locale 0", false, 0, true},
      {"a descending field", true, 0, false},
      {"a string under 0x0407", false, 0x0407, false},
  };
  // With their flags the fields take 5, 9 and 8 bytes, so a whole key is 22 bytes long.
  const TFieldDefinition fields[] = {Field(kTypeInteger), Field(kTypeFloat), Field(kTypeString, 6)};
  // Builds each field in a zeroed slot of its own and joins the slots in field order, the layout
  // the field walk steps through.
  const auto key = [&](int32_t I, double F, const char* S, LCID Locale) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> values[] = {LE(static_cast<uint32_t>(I), 4), Dbl(F), Text(S)};
    for (size_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> slot(1 + GetFieldKeySize(fields[i].DataType, fields[i].DataSize), 0);
      std::vector<uint8_t> v = values[i];
      v.resize(fields[i].DataSize, 0);
      slot[0] = 1;
      BuildFieldKey(fields[i], v.data(), slot.data(), Locale, false);
      out.insert(out.end(), slot.begin(), slot.end());
    }
    return out;
  };
  for (const Case& c : cases) {
    TKeyOrder order;
    order.LocaleID = c.Locale;
    // Only the float field takes the case's Descending, so the walk has to switch direction in the
    // middle of the key and back again.
    for (const auto& f : fields)
      order.Fields.push_back({f.DataType, GetFieldKeySize(f.DataType, f.DataSize), c.Descending && f.DataType == kTypeFloat});
    // The copy is finished and the first order is not, so order keeps taking the field walk and
    // serves as the reference.
    TKeyOrder finished = order;
    FinishKeyOrder(finished);
    EXPECT_EQ(finished.Bytewise, c.Bytewise) << c.Name;
    // The keys differ from the first one in the string, the float or the integer, so that each
    // field gets to decide some pair. The last repeats the first, which gives equal keys in
    // separate buffers.
    const std::vector<std::vector<uint8_t>> keys = {
        key(-5, 1.5, "abc", c.Locale), key(-5, 1.5, "ABD", c.Locale), key(-5, -2.0, "abc", c.Locale),
        key(7, 1.5, "abc", c.Locale),  key(7, 0.0, "", c.Locale),     key(-5, 1.5, "abc", c.Locale)};
    for (const auto& l : keys) {
      for (const auto& r : keys) {
        // Running through every length also cuts keys inside a field. Length 15 ends on the
        // string's null flag, where a collating walk has no text left to compare.
        for (uint32_t length = 0; length <= l.size(); ++length) {
          EXPECT_EQ(CompareKeyBytes(finished, l.data(), r.data(), length),
                    CompareKeyBytes(order, l.data(), r.data(), length))
              << c.Name << ", length " << length;
        }
      }
    }
  }
  // With no fields and locale 0 the other conditions for a bytewise order hold, so TextIndex alone
  // must turn it off.
  TKeyOrder text;
  text.TextIndex = true;
  FinishKeyOrder(text);
  EXPECT_FALSE(text.Bytewise) << "the full-text slot";
}

TEST(IndexKeys, PartialLengthComparesOnlyThePrefix) {
  const OneFieldIndex index{Field(kTypeString, 5)};
  const std::vector<uint8_t> abx = Text("ABX"), aby = Text("ABY");
  TKeyOrder order;
  // KeySize 6 is five characters and the terminator. The order is left unfinished, so it is the
  // field walk that has to cut the field at Length.
  order.Fields.push_back({kTypeString, 6, false});
  const auto l = index.Key(&abx), r = index.Key(&aby);
  EXPECT_EQ(CompareKeyBytes(order, l.data(), r.data(), 3), 0);  // flag + "AB"
  EXPECT_EQ(CompareKeyBytes(order, l.data(), r.data(), 4), -1);
}

// Word by word, the first differing byte decides as an unsigned byte, in
// a word or in the tail, and bytes past Length are not compared.
TEST(IndexKeys, BytewiseComparisonFollowsTheFirstDifferingUnsignedByte) {
  struct Pair {
    uint8_t Low, High;
  };
  // In 7F/80 and 00/FF the high byte would be negative as a signed char, so a signed comparison
  // would reverse these pairs.
  const Pair pairs[] = {{0x00, 0x01}, {0x7F, 0x80}, {0x00, 0xFF}, {0xFE, 0xFF}};
  // Lengths up to 20 cover an empty comparison, a tail alone, one or two whole words, and two
  // words with a tail of up to four bytes.
  for (uint32_t length = 0; length <= 20; ++length) {
    // The differing byte moves over all 21 positions, including those at or behind length, where
    // the keys must compare equal.
    for (uint32_t at = 0; at < 21; ++at) {
      for (const Pair& p : pairs) {
        std::vector<uint8_t> low(21, 0x5A), high(21, 0x5A);
        // Later bytes ordered the other way: only the first difference counts.
        for (uint32_t i = at + 1; i < 21; ++i) low[i] = 0xFF, high[i] = 0x00;
        low[at] = p.Low;
        high[at] = p.High;
        // With length 8, a difference at 7 lies in the first word and decides; one at 8 is already
        // outside and gives 0.
        const int expected = at < length ? -1 : 0;
        EXPECT_EQ(CompareBytewise(low.data(), high.data(), length), expected) << length << " " << at;
        EXPECT_EQ(CompareBytewise(high.data(), low.data(), length), -expected) << length << " " << at;
        EXPECT_EQ(CompareBytewise(low.data(), low.data(), length), 0);
      }
    }
  }
}

}  // namespace
}  // namespace nimbra
