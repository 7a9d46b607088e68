/*
 * Checks a component's binary stream form in both directions, against fixed bytes and through
 * round trips. Sample declares its properties once in DefineProperties, and the same declaration
 * serves Write, which streams a Sample into a string, and Read, which fills one from a string. The
 * expected bytes in kGolden are used twice: whole, as the exact output and input, and cut short,
 * as malformed input.
 */
#include "platform/rtl/component_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace plat {
namespace {

// A component storing one property of each kind the form has.
class Sample : public TComponent {
 public:
  int64_t number = 0;
  std::string text;
  std::string blob;
  std::vector<Variant> items;
  bool loading_seen = false;

  // The order of these definitions is the order of the properties in kGolden. The last argument of
  // each says whether there is data to write, so a default-valued property leaves no bytes.
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Number",
        [this](TReader& r) {
          number = r.ReadInteger();
          // IsLoading() is sampled inside the read callback because the flag is down again by the
          // time Read returns.
          loading_seen = IsLoading();
        },
        [this](TWriter& w) { w.WriteInteger(number); }, number != 0);
    filer.DefineProperty(
        "Text", [this](TReader& r) { text = r.ReadString(); }, [this](TWriter& w) { w.WriteString(text); },
        !text.empty());
    filer.DefineBinaryProperty(
        "Blob",
        [this](TStream& s) {
          // The string must have its full size first, since ReadBuffer copies straight into its
          // storage.
          blob.assign(static_cast<size_t>(s.Size()), '\0');
          s.ReadBuffer(blob.data(), blob.size());
        },
        [this](TStream& s) { s.WriteBuffer(blob.data(), blob.size()); }, !blob.empty());
    filer.DefineProperty(
        "Items",
        [this](TReader& r) {
          // Reading replaces the list, so items already held do not end up in front of the
          // streamed ones.
          items.clear();
          r.ReadCollection([this](TReader& item) {
            // An empty name marks the end of an item: in kGolden the \x00 after \x02\x07 is read
            // as a name of length zero and stops the loop.
            for (std::string name = item.ReadPropName(); !name.empty(); name = item.ReadPropName()) {
              if (name != "Value") item.UnknownProperty(name);
              items.push_back(item.ReadVariant());
            }
          });
        },
        [this](TWriter& w) {
          w.WriteCollection(static_cast<int>(items.size()), [this](TWriter& item, int i) {
            item.WritePropName("Value");
            item.WriteVariant(items[static_cast<size_t>(i)]);
          });
        },
        !items.empty());
  }
};

std::string Write(Sample& sample) {
  TMemoryStream stream;
  TWriter(stream).WriteProperties(sample);
  return std::string(stream.View());
}

void Read(Sample& sample, const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Writing left the position at the end, so without the rewind the reader would find no bytes.
  stream.SetPosition(0);
  TReader(stream).ReadProperties(sample);
}

// The literals are split where a hex escape would swallow the next letter, as in \x9f before "e"
// and \x04 before "Blob". Multi-byte numbers are little-endian: 300 is 0x012C, stored as \x2c\x01.
// The explicit length of 72 is needed because the data contains zero bytes.
const std::string kGolden = std::string(
                                "\x06Number\x03\x2c\x01"
                                "\x04Text\x14\x07\x00\x00\x00Gr\xc3\xb6\xc3\x9f"
                                "e"
                                "\x04"
                                "Blob\x0a\x02\x00\x00\x00\x01\x02"
                                "\x05Items\x0e\x01\x05Value\x02\x07\x00\x01\x05Value\x14\x01\x00\x00\x00x\x00\x00"
                                "\x00",
                                72);

TEST(ComponentStreamTest, WritesTheGoldenBytesAndReadsThemBack) {
  Sample sample;
  sample.number = 300;
  sample.text = "Größe";
  sample.blob = "\x01\x02";
  sample.items = {Variant(int8_t{7}), Variant("x")};
  ASSERT_EQ(Write(sample), kGolden);

  Sample copy;
  Read(copy, kGolden);
  EXPECT_EQ(copy.number, 300);
  EXPECT_EQ(copy.text, "Größe");
  EXPECT_EQ(copy.blob, "\x01\x02");
  EXPECT_EQ(copy.items, sample.items);
  EXPECT_TRUE(copy.loading_seen);
  EXPECT_FALSE(copy.IsLoading());
}

TEST(ComponentStreamTest, PropertiesWithoutDataAreLeftOut) {
  Sample empty;
  // With no property written, the zero byte that ends the property list is all that remains.
  EXPECT_EQ(Write(empty), std::string(1, '\0'));
}

TEST(ComponentStreamTest, VariantsKeepTheirTags) {
  // Each integer needs the width it is given: -300 does not fit in 8 bits, 70000 not in 16 and 1
  // << 40 not in 32. The byte string has an explicit length because it starts with a zero byte.
  const std::vector<Variant> values = {
      Variant(int8_t{-3}),         Variant(int16_t{-300}),
      Variant(int32_t{70000}),     Variant(int64_t{1} << 40),
      Variant(1.5f),               Variant(2.5),
      Variant(Currency::FromRaw(12345)), Variant::FromDate(45000.5),
      Variant(true),               Variant(false),
      Variant::FromBytes(std::string("\0\xff", 2)), Variant("Wahr")};
  Sample sample;
  sample.items = values;
  Sample copy;
  Read(copy, Write(sample));
  EXPECT_EQ(copy.items, values);
}

TEST(ComponentStreamTest, MalformedBytesRaiseTheReadError) {
  // Cuts at lengths 0 to 71, so the last case lacks just the final end-of-list byte and must still
  // fail.
  for (size_t length = 0; length < kGolden.size(); ++length) {
    Sample sample;
    EXPECT_THROW(Read(sample, kGolden.substr(0, length)), EReadError) << length;
    // The loading state has to be left on the exception path as well.
    EXPECT_FALSE(sample.IsLoading());
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Lengths are explicit because of the embedded zeros. The third case announces 0x7fffffff bytes
  // of text with none following.
  const Case cases[] = {
      {"unknown property", std::string("\x05Other\x02\x01\x00", 9)},
      {"wrong value type", std::string("\x06Number\x14\x00\x00\x00\x00\x00", 13)},
      {"length beyond the stream", std::string("\x04Text\x14\xff\xff\xff\x7f", 10)},
      {"unknown value type", std::string("\x05Items\x0e\x01\x05Value\x63\x00\x00\x00", 18)},
  };
  for (const Case& c : cases) {
    Sample sample;
    EXPECT_THROW(Read(sample, c.bytes), EReadError) << c.name;
  }
}

}  // namespace
}  // namespace plat
