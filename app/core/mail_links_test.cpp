/*
 * Runs the link extraction and the clipboard scan on plain text, HTML, odd bytes and very large
 * input. The first two tests compare tables of texts with the expected links or article numbers;
 * the last two cut a text at every position and scan megabytes of links.
 */
#include "app/core/mail_links.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

using Ids = std::vector<std::string>;

// The cases cover blanks before a link, characters that end it, a line end right after the prefix,
// and "&amp;" in three spellings. The prefix itself is not part of the result.
TEST(MailLinks, ExtractUrlAfterTakesTheLinkOnItsLine) {
  const struct {
    const char* text;
    const char* link;
  } cases[] = {
      {"x http://a.example/viewitem?item=1&amp;b=2\nhttp://b", "a.example/viewitem?item=1&b=2"},
      {"http://   a.example/x y", "a.example/x"},
      {"http://a.example/x-y_z%20#f", "a.example/x"},
      {"http://a.example/last", "a.example/last"},  // last line, no line feed
      {"http://\nb.example", ""},
      {"no link here", ""},
      {"http://a.example/A&AMP;B&Amp;C", "a.example/A&B&C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractUrlAfter(c.text, "http://"), c.link);
  }
  EXPECT_EQ(ExtractUrlAfter("https://s.example/p", "https://"), "s.example/p");
}

// Two rows depend on details of the scan. "009" and "9" have the same canonical text, so that
// article is listed once, at its first place. In the row without blanks the three links form one
// run, yet each prefix starts its own search for "item=" and the next "&" ends the number, which
// gives 1, 2 and 3.
TEST(MailLinks, CandidatesInFirstSeenOrder) {
  const struct {
    const char* name;
    std::string text;
    bool any_link;
    Ids ids;
  } cases[] = {
      {"html clipboard",
       "Version:0.9\r\nStartHTML:0000000105\r\n<html><body><a href=\"http://cgi.auktion.de.example/ws/"
       "eBayISAPI.dll?ViewItem&amp;item=220011223344&amp;ssPageName=ADME\">Kamera</a><br>"
       "<a href=\"http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&amp;item=220011223355\">Objektiv</a>",
       true, {"220011223344", "220011223355"}},
      {"crlf plain text",
       "Hallo,\r\nhttp://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=1001\r\n"
       "http://cgi.auktion.de.example/ws/eBayISAPI.dll?viewitem&item=1002&x=1\r\n",
       true, {"1001", "1002"}},
      {"https links", "https://cgi.auktion.de.example/ViewItem?item=77\nhttp://x.example/ViewItem?item=78", true,
       {"77", "78"}},
      {"last line without line feed", "Text\nhttp://x.example/ViewItem?item=5", true, {"5"}},
      {"two links to one article",
       "http://x.example/ViewItem?item=9\nhttp://y.example/VIEWITEM&item=009\nhttp://x.example/ViewItem?item=8", true,
       {"9", "8"}},
      {"invalid item values skipped",
       "http://x/ViewItem?item=abc\nhttp://x/ViewItem?item=0\nhttp://x/ViewItem?item=-3\n"
       "http://x/ViewItem?item=99999999999999999999\nhttp://x/ViewItem?item=\nhttp://x/ViewItem?item=4",
       true, {"4"}},
      {"item key is case-sensitive", "http://x/ViewItem?ITEM=4\nhttp://x/ViewItem?Item=5", true, {}},
      {"no viewitem", "http://x/itm?item=4", true, {}},
      {"an empty link ends the collection", "http://x/ViewItem?item=1\nhttp://\nhttp://x/ViewItem?item=2", true,
       {"1"}},
      {"links without blanks between them",
       "http://x/ViewItem?item=1&http://x/ViewItem?item=2&http://x/ViewItem?item=3", true, {"1", "2", "3"}},
      {"neither prefix", "ftp://x/ViewItem?item=1 and HTTP://x/ViewItem?item=2", false, {}},
      {"empty", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MailItemScan scan = ScanMailForItemIds(c.text);
    // Checked apart from the numbers, since a text can hold links and still give no article.
    EXPECT_EQ(scan.any_link, c.any_link);
    EXPECT_EQ(scan.candidates, c.ids);
  }
}

TEST(MailLinks, OddBytesNeverCrash) {
  static constexpr char kBytes[] = "\xFF\xFE http://x/ViewItem?item=12\x80\x00 http://\x01\x02\nhttp://x/ViewItem?item=13";
  // The array holds a zero byte, so the length is passed; built from the pointer alone, the string
  // would stop there. The 1 leaves out the terminator.
  const std::string text(kBytes, sizeof kBytes - 1);
  const MailItemScan scan = ScanMailForItemIds(text);
  EXPECT_TRUE(scan.any_link);
  EXPECT_EQ(scan.candidates, Ids{"12"});  // the link after "\x01\x02" ends at its line: empty, the scan stops
  // Cuts the text inside prefixes, keys and numbers in turn, down to the empty text. The results
  // are dropped: the calls only have to return.
  for (size_t cut = 0; cut <= text.size(); ++cut) (void)ScanMailForItemIds(std::string_view(text).substr(0, cut));
}

// Ten megabytes of links: one pass, whether the links stand on lines of
// their own or run into each other.
TEST(MailLinks, LargeClipboardIsScannedInOnePass) {
  std::string lines, glued;
  for (int i = 0; lines.size() < 10'000'000; ++i) {
    // The remainder repeats the numbers 1000 to 1049, hence the 50 candidates expected below.
    const std::string link = "http://x.example/ViewItem?item=" + std::to_string(1000 + i % 50);
    lines += link + "\r\n";
    // "&" is itself a link character, so the whole of glued is a single run, while lines has one
    // run per link.
    glued += link + "&";
  }
  const MailItemScan a = ScanMailForItemIds(lines), b = ScanMailForItemIds(glued);
  EXPECT_EQ(a.candidates.size(), 50u);
  EXPECT_EQ(b.candidates.size(), 50u);
  // One run of five million characters with "viewitem" but no "item=", then a prefix with nothing
  // after it, whose empty link ends the scan.
  const std::string run = "http://" + std::string(5'000'000, 'a') + "viewitem" + "http://";
  EXPECT_TRUE(ScanMailForItemIds(run).candidates.empty());
}

}  // namespace
}  // namespace hammerlook
