/*
 * Checks the reader through a handler that writes events as strings, so that a test can compare
 * the list with the expected one. The cases cover names and namespaces, refused input, the depth
 * limit, abort, handler exceptions and chunked reading; the last test goes through the tree reader
 * and writer instead. The abort flag is set and the exception thrown inside the handler at a
 * chosen event count, which makes the stopping point exact.
 */
#include "platform/xml/sax_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/xml/xml_document.h"
#include "platform/xml/xml_error.h"
#include "platform/xml/xml_writer.h"

namespace plat::xml {
namespace {

// Records the events as one line each: "<ns|local a=v xmlns=d", "#text", ">".
class Recorder : public SaxHandler {
 public:
  void StartElement(std::string_view ns, std::string_view local,
                    std::span<const SaxAttribute> attributes, const std::string* d) override {
    std::string line = "<" + std::string(ns) + "|" + std::string(local);
    for (const auto& a : attributes) {
      line += " " + std::string(a.local) + "=" + std::string(a.value);
    }
    if (d != nullptr) line += " xmlns=" + *d;
    events.push_back(line);
    // The event is stored before the throw, so a throw at 2 leaves two events; 0 turns throwing
    // off.
    if (throwAt != 0 && events.size() == throwAt) throw std::runtime_error("handler failed");
  }
  void Characters(std::string_view text) override {
    // Expat may split one text run, for instance around an entity or at a chunk border. The pieces
    // are joined so that the expected lists do not depend on it.
    if (!events.empty() && events.back()[0] == '#') {
      events.back() += text;
    } else {
      events.push_back("#" + std::string(text));
    }
  }
  void EndElement(std::string_view, std::string_view local) override {
    events.push_back(">" + std::string(local));
  }
  std::vector<std::string> events;
  size_t throwAt = 0;
};

TEST(SaxReader, ReportsLocalNamesNamespacesAndDefaultDeclarations) {
  Recorder r;
  const SaxResult result = ParseXml(
      R"(<p:root xmlns:p="urn:p" xmlns="urn:d" p:x="1" y="2"><child>t&amp;u</child><p:k/></p:root>)",
      r);
  ASSERT_EQ(result.status, SaxResult::kOk) << result.error;
  // The child is in urn:d by inheritance yet shows no xmlns, because only the root declares it.
  // The attribute p:x appears as plain x, since the Recorder leaves out attribute namespaces.
  EXPECT_EQ(r.events, (std::vector<std::string>{"<urn:p|root x=1 y=2 xmlns=urn:d", "<urn:d|child",
                                                "#t&u", ">child", "<urn:p|k", ">k", ">root"}));
}

TEST(SaxReader, RefusesHostileAndBrokenDocuments) {
  std::string deep;
  // All 300 tags stay open, but the limit stops the parse at the 257th, before the missing end
  // tags matter.
  for (int i = 0; i < 300; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::string document;
    const char* cause;
  } cases[] = {
      {"doctype", "<!DOCTYPE r><r/>", "document type"},
      {"internal entity",
       "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "document type"},
      {"billion laughs",
       "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>",
       "document type"},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", "document type"},
      {"undefined entity", "<r>&nope;</r>", "undefined entity"},
      {"too deep", deep, "nested deeper than 256"},
      {"truncated", "<r><a>text</a>", "no element found"},
      {"mismatched tag", "<r></s>", "mismatched tag"},
      {"empty", "", "no element found"},
      {"invalid UTF-8", "<r>\xC3(</r>", "not well-formed"},
      {"unbound prefix", "<q:r/>", "unbound prefix"},
      {"two roots", "<r/><r/>", "junk after document element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    const SaxResult result = ParseXml(c.document, r);
    EXPECT_EQ(result.status, SaxResult::kError);
    // Only a part of the message is compared, since a position follows the cause.
    EXPECT_NE(result.error.find(c.cause), std::string::npos) << result.error;
  }
}

TEST(SaxReader, DepthLimitCountsOpenElementsOnly) {
  std::string wide = "<r>";
  // At most r, a and b are open together, exactly the limit of 3. If closed elements still
  // counted, the second a would be the fourth and fail.
  for (int i = 0; i < 1000; ++i) wide += "<a><b/></a>";
  wide += "</r>";
  Recorder r;
  EXPECT_EQ(ParseXml(wide, r, [] { SaxOptions o; o.maxDepth = 3; return o; }()).status, SaxResult::kOk);
}

TEST(SaxReader, AbortStopsAtAnElementStartWithoutError) {
  std::atomic<bool> abort{false};
  struct Aborter : Recorder {
    std::atomic<bool>* flag;
    void StartElement(std::string_view ns, std::string_view local,
                      std::span<const SaxAttribute> a, const std::string* d) override {
      Recorder::StartElement(ns, local, a, d);
      // The second event is the start of a. The flag is next read at the start of b, so the end of
      // a still arrives and b is not reported.
      if (events.size() == 2) flag->store(true);
    }
  } r;
  r.flag = &abort;
  const SaxResult result = ParseXml("<r><a/><b/><c/></r>", r, [&] { SaxOptions o; o.abort = &abort; return o; }());
  EXPECT_EQ(result.status, SaxResult::kAborted);
  EXPECT_EQ(r.events, (std::vector<std::string>{"<|r", "<|a", ">a"}));
}

TEST(SaxReader, HandlerExceptionStopsTheParseAndPropagates) {
  Recorder r;
  r.throwAt = 2;
  EXPECT_THROW(ParseXml("<r><a/><b/></r>", r), std::runtime_error);
  // The exception comes from the start of the empty element a; its end must not reach the handler
  // after that.
  EXPECT_EQ(r.events.size(), 2u);
}

TEST(SaxReader, ChunkedSourceAndForcedEncoding) {
  std::string document = "<r>";
  for (int i = 0; i < 20000; ++i) document += "<v>" + std::to_string(i) + "</v>";
  document += "</r>";
  size_t pos = 0;
  Recorder r;
  const SaxResult result = ParseXml(
      [&](char* buffer, size_t size) {
        // Serves at most a third of the room offered, 21845 of 65536 bytes, so the reader must
        // cope with short reads and with borders that may fall inside a tag or a number.
        const size_t n = std::min<size_t>(size / 3, document.size() - pos);
        document.copy(buffer, n, pos);
        pos += n;
        return n;
      },
      r);
  ASSERT_EQ(result.status, SaxResult::kOk) << result.error;
  EXPECT_EQ(r.events.size(), 2u + 20000u * 3u);
  // The root gives two events and each v three. Value i has its text at index 3 * i + 2, which is
  // 59999 for 19999.
  EXPECT_EQ(r.events[20000 * 3 - 1], "#19999");

  // Text converted to UTF-8 at the edge still declares UTF-16.
  Recorder forced;
  const std::string converted =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xC3\xA4</r>";
  // Without the forced encoding expat would refuse the declaration, because the bytes are not
  // UTF-16.
  EXPECT_EQ(ParseXml(converted, forced, [] { SaxOptions o; o.encoding = "UTF-8"; return o; }()).status, SaxResult::kOk);
  EXPECT_EQ(forced.events[1], "#\xC3\xA4");
}

TEST(XmlDocument, ReadsATreeThatWritesBackInAnotherEncoding) {
  const auto tree = ReadXmlDocument(
      "<?xml version=\"1.0\"?><!-- note --><r xmlns=\"urn:r\" a=\"1\" xml:lang=\"de\">"
      "<b>x\xC3\xA4</b> <c/></r>");
  // The comment is gone and the space before c is kept. US-ASCII cannot hold U+00E4, so it is
  // written as the decimal reference 228.
  EXPECT_EQ(WriteXml(*tree, {"US-ASCII", false, false}),
            "<r xmlns=\"urn:r\" a=\"1\" xml:lang=\"de\"><b>x&#228;</b> <c/></r>");
  EXPECT_THROW(ReadXmlDocument("<r>"), EXmlError);
}

}  // namespace
}  // namespace plat::xml
