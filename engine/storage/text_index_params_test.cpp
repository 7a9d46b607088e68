/*
 * Packs parameters into page areas, compares or damages the bytes, and reads them back through a
 * Chain of type 4 pages. Areas of 40 bytes force a page break before each character set, while
 * 1011 bytes give streams of one or of several pages. The refusal cases also require the reader to
 * leave its output alone.
 */
#include "engine/storage/text_index_params.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

// Type 4 pages holding the given data areas, and a reader over them.
struct Chain {
  std::vector<std::unique_ptr<TPageEntries>> Pages;
  size_t Next = 0;

  Chain(const std::vector<std::vector<uint8_t>>& Areas, uint32_t BufferSize) {
    for (const auto& area : Areas) {
      auto page = std::make_unique<TPageEntries>(TPageSettings{}, BufferSize);
      page->SetPageType(ptTextParams);
      page->Data() = area;
      Pages.push_back(std::move(page));
    }
  }
  bool Read(TTextIndexParams& Params) {
    Next = 0;
    return UnpackTextIndexParams([this]() { return Next < Pages.size() ? Pages[Next++].get() : nullptr; }, Params);
  }
};

// DamagedStreamsAreRefused needs this stream to fit one 1011-byte area, with the word count at
// offset 0 and the first word's length at 4.
TTextIndexParams Defaults() {
  TTextIndexParams p;
  for (std::string_view w : DefaultStopWords) p.StopWords.emplace_back(w);
  p.SpaceChars.IncludeRange(0, 32);
  p.IncludeChars.IncludeRange('A', 'Z');
  return p;
}

TEST(TextIndexParams, ItemsAreNeverSplitAcrossPages) {
  TTextIndexParams p;
  p.StopWords = {"A", "AND"};
  p.SpaceChars.Include(' ');
  p.IncludeChars.Include('_');
  std::vector<std::vector<uint8_t>> pages;
  ASSERT_TRUE(PackTextIndexParams(p, 40, pages));
  ASSERT_EQ(pages.size(), 3u);
  // The count takes 4 bytes, A takes 5, AND takes 7 and the set length 32 (hex 20) takes 4, ending
  // at 20. The set's 32 bytes would reach 52, so they open the next page.
  EXPECT_GOLDEN_BYTES(std::string(pages[0].begin(), pages[0].end()),
                      testkit::SparseHex(40, {{0, "02 00 00 00 01 00 00 00 41 03 00 00 00 41 4E 44 20 00 00 00"}}));
  // Space is code 32, bit 0 of byte 4. The second set's length fills 32..35, and its 32 bytes do
  // not fit the 4 that remain.
  EXPECT_GOLDEN_BYTES(std::string(pages[1].begin(), pages[1].end()),
                      testkit::SparseHex(40, {{4, "01"}, {32, "20 00 00 00"}}));
  // The underscore is code 95: byte 95 / 8 = 11, bit 7, hence 80.
  EXPECT_GOLDEN_BYTES(std::string(pages[2].begin(), pages[2].end()), testkit::SparseHex(40, {{11, "80"}}));
  Chain chain(pages, 40);
  TTextIndexParams back;
  ASSERT_TRUE(chain.Read(back));
  EXPECT_EQ(back, p);
}

TEST(TextIndexParams, RoundTripAcrossSeveralPages) {
  TTextIndexParams p = Defaults();
  // With their lengths these words alone take 90 + 900 + 2200 = 3190 bytes, more than three areas.
  for (int i = 0; i < 300; ++i) p.StopWords.push_back("WORD" + std::to_string(i));
  std::vector<std::vector<uint8_t>> pages;
  ASSERT_TRUE(PackTextIndexParams(p, 1011, pages));
  EXPECT_GT(pages.size(), 2u);
  Chain chain(pages, 1011);
  TTextIndexParams back;
  ASSERT_TRUE(chain.Read(back));
  EXPECT_EQ(back, p);
  // A word longer than a data area cannot be stored.
  p.StopWords.push_back(std::string(1012, 'X'));
  EXPECT_FALSE(PackTextIndexParams(p, 1011, pages));
}

TEST(TextIndexParams, DamagedStreamsAreRefused) {
  std::vector<std::vector<uint8_t>> good;
  ASSERT_TRUE(PackTextIndexParams(Defaults(), 1011, good));
  ASSERT_EQ(good.size(), 1u);
  const auto withInt = [&](size_t Offset, int32_t Value) {
    auto areas = good;
    PutLEInt32(areas[0].data() + Offset, Value);
    return areas;
  };
  // The count of 100000 reads the zero padding as empty words until no page is left. An area holds
  // at most 252 whole int32 values, so 400 words must ask for the second page.
  struct Case {
    const char* Name;
    std::vector<std::vector<uint8_t>> Areas;
    bool SecondPageWrongType;
  } cases[] = {
      {"negative word count", withInt(0, -1), false},
      {"word count past the chain", withInt(0, 100000), false},
      {"negative length", withInt(4, -5), false},
      {"length above the data area", withInt(4, 1012), false},
      {"chain ends early", {}, false},
      {"next page not of type 4", withInt(0, 400), true},
  };
  for (Case& c : cases) {
    if (c.SecondPageWrongType) c.Areas.push_back(std::vector<uint8_t>(1011, 0));
    Chain chain(c.Areas, 1011);
    // Set after the Chain is built, since its constructor marks each page as type 4.
    if (c.SecondPageWrongType) chain.Pages[1]->SetPageType(ptLeaf);
    TTextIndexParams back;
    back.StopWords = {"KEEP"};
    EXPECT_FALSE(chain.Read(back)) << c.Name;
    EXPECT_EQ(back.StopWords, std::vector<std::string>{"KEEP"}) << c.Name;
  }
}

}  // namespace
}  // namespace nimbra
