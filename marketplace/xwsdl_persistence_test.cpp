// Copy, save and load of object trees: through XML, a stream, a file and a
// ZIP archive.
#include <gtest/gtest.h>

#include "marketplace/finding/finding_all.h"
#include "marketplace/market_error.h"
#include "marketplace/minitest/minitest_all.h"
#include "platform/rtl/exceptions.h"
#include "platform/zip/zip_archive.h"
#include "testkit/temp_dir.h"

namespace market {
namespace {

using namespace market::finding;

// Builds the tree both tests share, covering what a copy or a load could lose: nested objects,
// repeated elements, a currency on a price and a histogram that contains another histogram. It
// leaves version null, which the copy test relies on.
void Fill(TeBayF_FindItemsAdvancedResponse& r) {
  r.ack()->SetValue(std::string_view("Success"));
  r.timestamp()->SetValue(std::string_view("2024-03-05T14:07:09.123Z"));
  TeBayF_SearchItem* item = r.searchResult()->item()->New();
  item->itemId()->SetValue(std::string_view("110"));
  // Umlauts, markup characters and a CR LF in one value. An XML parser turns a literal CR LF into
  // a bare LF, so this text survives a round trip only if the writer escapes the CR as well as &
  // and <.
  item->title()->SetValue(std::string_view("Kaffeem\xC3\xBChle & <Zubeh\xC3\xB6r>\r\nzweite Zeile"));
  item->sellingStatus()->currentPrice()->SetValue(12.5);
  item->sellingStatus()->currentPrice()->currencyId()->SetValue(std::string_view("EUR"));
  item->paymentMethod()->New()->SetValue(std::string_view("PayPal"));
  item->paymentMethod()->New()->SetValue(std::string_view("Bar"));
  r.searchResult()->count()->SetValue(1);
  TeBayF_CategoryHistogram* h = r.categoryHistogramContainer()->categoryHistogram()->New();
  h->categoryId()->SetValue(std::string_view("1"));
  h->childCategoryHistogram()->New()->categoryName()->SetValue(std::string_view("child"));
}

TEST(Persistence, CopyFromGivesAnEqualTreeAndRefusesOtherClasses) {
  registerAll();
  TeBayF_FindItemsAdvancedResponse from, to;
  Fill(from);
  // Set beforehand because the source has no version: a copy that merged instead of replacing
  // would leave this text behind.
  to.version()->SetValue(std::string_view("old, cleared by the copy"));
  to.CopyFrom(from);
  EXPECT_EQ(to.ToUnicodeString(), from.ToUnicodeString());
  EXPECT_TRUE(to.version()->IsNull());
  EXPECT_EQ(to.searchResult()->item()->Get(0)->title()->Value(), from.searchResult()->item()->Get(0)->title()->Value());
  // Index 1 is the second entry added, so this also checks that list order is kept.
  EXPECT_EQ(to.searchResult()->item()->Get(0)->paymentMethod()->Get(1)->Value(), "Bar");
  EXPECT_EQ(to.searchResult()->item()->Get(0)->sellingStatus()->currentPrice()->currencyId()->Value(), "EUR");

  TeBayF_FindItemsByKeywordsResponse other;
  // Caught by hand because EXPECT_THROW checks only the type; the message must name the target's
  // class, not the source's. ADD_FAILURE reports a call that does not throw.
  try {
    other.CopyFrom(from);
    ADD_FAILURE();
  } catch (const EXWSDLError& e) {
    EXPECT_STREQ(e.what(), "TXWSDLClass.CopyFrom : FromObject must be TeBayF_FindItemsByKeywordsResponse");
  }
  // A simple value copies too.
  TeBayF_string a, b;
  a.SetValue(std::string_view("text"));
  b.CopyFrom(a);
  EXPECT_EQ(b.Value(), "text");
  try {
    b.FromUnicodeString(u"<r><unclosed></r>");
    ADD_FAILURE();
  } catch (const EXWSDLError& e) {
    EXPECT_STREQ(e.what(), "ObjectFromXMLStream : SAX Parsing Exception");
  }
}

TEST(Persistence, SaveAndLoadRoundTripThroughStreamFileAndZip) {
  registerAll();
  testkit::TempDir dir;
  TeBayF_FindItemsAdvancedResponse original;
  Fill(original);
  const std::u16string expected = original.ToUnicodeString();

  plat::TMemoryStream stream;
  // These 40 bytes must be gone after SaveToStream; otherwise the load from position 0 would meet
  // them before the XML.
  stream.WriteBuffer("stale bytes that are longer than nothing", 40);
  original.SaveToStream(stream, "", "UTF-8", false);
  TeBayF_FindItemsAdvancedResponse fromStream;
  stream.SetPosition(0);
  fromStream.LoadFromStream(stream);
  EXPECT_EQ(fromStream.ToUnicodeString(), expected);

  // Other arguments than the stream case. LoadFromFile is told no encoding, so it has to recognise
  // UTF-16 from the file itself.
  original.SaveToFile(dir.file("saved.xml"), "", "UTF-16", true);
  TeBayF_FindItemsAdvancedResponse fromFile;
  fromFile.LoadFromFile(dir.file("saved.xml"));
  EXPECT_EQ(fromFile.ToUnicodeString(), expected);

  // The padded name must come out trimmed, both in the entry name and in the root tag checked
  // below.
  original.SaveToZipFile(dir.file("saved.zip"), "  Antwort  ");
  const std::string raw = testkit::ReadFile(dir.file("saved.zip"));
  // ZIP headers hold entry names uncompressed, so a plain byte search finds them.
  EXPECT_NE(raw.find("Antwort.xml"), std::string::npos);
  // Exactly one entry: one central directory header.
  size_t headers = 0;
  for (size_t at = raw.find("PK\x01\x02"); at != std::string::npos; at = raw.find("PK\x01\x02", at + 1)) ++headers;
  EXPECT_EQ(headers, 1u);
  // The 9 characters after the first 55 must be the root's start tag, so it carries the given name
  // and no attributes.
  EXPECT_EQ(plat::zip::ReadFirstZipEntry(dir.file("saved.zip")).substr(55, 9), "<Antwort>");
  TeBayF_FindItemsAdvancedResponse fromZip;
  // The root is called Antwort here, not by its default name, and the load must accept it.
  fromZip.LoadFromZipFile(dir.file("saved.zip"));
  EXPECT_EQ(fromZip.ToUnicodeString(), expected);

  original.SaveToZipFile(dir.file("default.zip"));
  EXPECT_NE(testkit::ReadFile(dir.file("default.zip")).find("TeBayF_FindItemsAdvancedResponse.xml"),
            std::string::npos);

  EXPECT_THROW(fromFile.LoadFromFile(dir.file("missing.xml")), plat::EFOpenError);
  EXPECT_THROW(fromZip.LoadFromZipFile(dir.file("missing.zip")), plat::EFOpenError);
  // An existing file that is no archive must raise the ZIP error, unlike a missing one, which
  // fails on opening.
  testkit::WriteFile(dir.file("bad.zip"), "no archive");
  EXPECT_THROW(fromZip.LoadFromZipFile(dir.file("bad.zip")), plat::zip::EZipError);
}

}  // namespace
}  // namespace market
