// The picture upload: the body and header lines on the wire (golden bytes
// with the boundary masked), what the fake stored and serves back, the URL
// after failed uploads, the reply scan as a table, and the picture file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "marketplace/trading/eps_upload.h"
#include "marketplace/trading/trading_call_test_util.h"

namespace market {
namespace {

using fake::FakeMarketplace;
using testing::HeaderLinesWithout;
using testing::TradingRoad;

const std::string kPictureBytes("\x00\x0d\x0a\xff", 4);

TEST_F(TradingRoad, UploadGoesOutAsGoldenBytesAndIsServedBack) {
  // The file's own name does not matter: the part is named after the boundary.
  Upload(PictureFile("urlaub.png", kPictureBytes));
  ASSERT_TRUE(RunAsync());
  ASSERT_EQ(log_.successes, 1) << trading_->Error().EStr;
  EXPECT_EQ(trading_->Error(), TKIVOError{});
  EXPECT_EQ(trading_->RequestType(), "EPS");
  const auto recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 1u);
  const fake::RecordedRequest& r = recorded[0];
  EXPECT_EQ(r.path, FakeMarketplace::kPicturePath);
  EXPECT_EQ(r.query, FakeMarketplace::kPictureQuery);
  const std::string prefix = "multipart/form-data; boundary=";
  const std::string boundary = r.Header("Content-Type").substr(prefix.size());
  ASSERT_EQ(boundary.size(), 32u);
  const std::string masked = testing::MaskBoundary(r.body, boundary);
  EXPECT_EQ(masked, Golden("testdata/picture_upload.bin", masked));
  // The transport's lines and the one Content-Type; nothing of the Trading calls.
  EXPECT_EQ(HeaderLinesWithout(r.headers, {"Host", "User-Agent", "Accept"}),
            (std::vector<std::string>{"Accept-Encoding: gzip", "Content-Type: multipart/form-data; boundary=" + boundary,
                                      "Content-Length: " + std::to_string(r.body.size())}));
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[1].fileName, boundary + ".jpg");
  EXPECT_EQ(r.parts[1].bytes, kPictureBytes);
  const std::string url = trading_->EPS().Response()->Picture()->URL()->Value();
  EXPECT_EQ(url, market_.BaseUrl() + "/pics/1.jpg");
  plat::HttpClient client;
  plat::HttpRequest get;
  get.url = url;
  get.method = "GET";
  EXPECT_EQ(client.Perform(get).body, kPictureBytes);
  EXPECT_TRUE(trading_->XMLRequest().empty());  // the request is never written as XML
}

TEST_F(TradingRoad, TheURLAfterFailedUploads) {
  // A reply that was read but failed leaves the empty text, not null.
  market_.Control("eps-nomarkers");
  Upload(PictureFile("a.jpg", "x"));
  ASSERT_TRUE(RunAsync());
  ASSERT_EQ(log_.errors, 1);
  auto* url = trading_->EPS().Response()->Picture()->URL();
  EXPECT_FALSE(url->IsNull());
  EXPECT_EQ(url->Value(), "");
  // A response that served an upload keeps its URL when the next upload
  // fails before any reply is read.
  ASSERT_TRUE(RunAsync());
  ASSERT_EQ(log_.successes, 1);
  const std::string first = url->Value();
  EXPECT_EQ(first, market_.BaseUrl() + "/pics/1.jpg");
  Upload(Dir() + "/fehlt.jpg");
  ASSERT_TRUE(RunAsync());
  EXPECT_EQ(log_.errors, 2);
  EXPECT_EQ(trading_->Error().EType, 6);
  EXPECT_EQ(trading_->EPS().Response()->Picture()->URL()->Value(), first);
}

TEST(EPSReplyScan, RepliesAsATable) {
  struct Case {
    const char* what;
    std::string reply;
    EPSReply::Kind kind;
    std::string text;
  };
  const std::string ok = "pObj.error = \"\";\n";
  for (const Case& c : std::vector<Case>{
           {"URL", ok + "pObj.url = \"http://h/pics/1.jpg\";\n", EPSReply::kUrl, "http://h/pics/1.jpg"},
           {"URL and error on one line", "pObj.error = \"\"; pObj.url = \"u\";", EPSReply::kUrl, "u"},
           {"URL with blanks kept for the trim", ok + "pObj.url = \" u \";", EPSReply::kUrl, " u "},
           {"URL over a bare LF", ok + "pObj.url = \"a\nb\";", EPSReply::kUrl, "a\nb"},
           {"URL broken by CRLF", ok + "pObj.url = \"a\r\nb\";", EPSReply::kParseFailure, ""},
           {"closing mark on the next line", ok + "pObj.url = \"u\r\n\";", EPSReply::kParseFailure, ""},
           {"no URL marker", ok, EPSReply::kParseFailure, ""},
           {"URL without its end", ok + "pObj.url = \"u", EPSReply::kParseFailure, ""},
           {"service error", "pObj.error = \"Zu gro\xC3\x9F\";", EPSReply::kServiceError, "Zu gro\xC3\x9F"},
           {"error over two lines", "pObj.error = \"a\r\nb\";", EPSReply::kParseFailure, ""},
           {"error without its end", "pObj.error = \"a", EPSReply::kParseFailure, ""},
           {"no markers", "<html/>", EPSReply::kParseFailure, ""},
           {"empty reply", "", EPSReply::kParseFailure, ""},
           {"a quote without semicolon inside", ok + "pObj.url = \"a\"b\";", EPSReply::kUrl, "a\"b"},
       }) {
    SCOPED_TRACE(c.what);
    const EPSReply r = ScanEPSReply(c.reply);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(EPSPictureFile, ReadsOnlyRegularFilesUpToTheLimit) {
  testkit::TempDir dir;
  const std::string picture = dir.file("p.jpg");
  testkit::WriteFile(picture, kPictureBytes);
  std::string bytes;
  EXPECT_EQ(ReadPictureFile(picture, bytes), PictureFile::kRead);
  EXPECT_EQ(bytes, kPictureBytes);
  const std::string empty = dir.file("leer.jpg");
  testkit::WriteFile(empty, "");
  EXPECT_EQ(ReadPictureFile(empty, bytes), PictureFile::kRead);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadPictureFile(picture, bytes, 3), PictureFile::kTooLarge);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadPictureFile(picture, bytes, 4), PictureFile::kRead);
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {std::string(), dir.file("fehlt.jpg"), dir.path(), fifo, picture + "/x"}) {
    EXPECT_EQ(ReadPictureFile(name, bytes), PictureFile::kNotFound) << name;
  }
  // The file is only read.
  struct stat st {};
  ASSERT_EQ(stat(picture.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(testkit::ReadFile(picture), kPictureBytes);
}

}  // namespace
}  // namespace market
