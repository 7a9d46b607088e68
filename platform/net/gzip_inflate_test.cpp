// The capped, abortable gzip inflate.
#include "platform/net/gzip_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

// Window bits 31 produce a gzip wrapper, 15 a zlib one. The output is sized by deflateBound, so a
// single Z_FINISH call completes the stream.
std::string Deflate(std::string_view data, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Repeatable text without randomness: 7919 mod 26 is 15, so the letters run a, p, e and so on,
// repeating after 26.
std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7919) % 26);
  return s;
}

TEST(InflateGzip, GzipAndZlibHeadersAreRecognised) {
  // Larger than one 64 KiB step, so the output has to be joined from several.
  const std::string plain = Text(300000);
  for (int bits : {31, 15}) {
    std::string out;
    EXPECT_TRUE(InflateGzip(Deflate(plain, bits), out, 1 << 20));
    EXPECT_EQ(out, plain);
  }
  // The old content must be gone even though the body is empty.
  std::string out = "stale";
  EXPECT_TRUE(InflateGzip(Deflate("", 31), out, 10));
  EXPECT_EQ(out, "");
}

TEST(InflateGzip, BadInputRaises) {
  const std::string z = Deflate(Text(100000), 31);
  struct Case {
    const char* name;
    std::string input;
    size_t limit;
    const char* message;
  };
  std::string corrupt = z;
  // Starts behind the 10-byte gzip header, so the header is still accepted and the failure arises
  // in the compressed data.
  for (size_t i = 12; i < 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  for (const Case& c : {Case{"truncated", z.substr(0, z.size() / 2), 1 << 20, "zlib: unexpected end of gzip data"},
                        Case{"corrupt", corrupt, 1 << 20, "zlib: "},
                        Case{"not gzip", "plain text, not compressed", 1 << 20, "zlib: "},
                        Case{"empty", "", 1 << 20, "zlib: unexpected end of gzip data"},
                        Case{"bomb", Deflate(std::string(5000000, '\0'), 31), 1 << 20, "Body exceeds 1048576 bytes"},
                        Case{"one byte over", Deflate(std::string(101, 'x'), 31), 100, "Body exceeds 100 bytes"}}) {
    SCOPED_TRACE(c.name);
    std::string out;
    try {
      InflateGzip(c.input, out, c.limit);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // Only the beginning is compared, because zlib's own wording may follow the prefix.
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message)), c.message) << e.what();
    }
    // Holds also for the cases that had already produced output before they failed.
    EXPECT_TRUE(out.empty());
  }
  std::string out;
  EXPECT_TRUE(InflateGzip(Deflate(std::string(100, 'x'), 31), out, 100));  // exactly at the cap
}

TEST(InflateGzip, AbortStopsBetweenSteps) {
  // Set before the call, so the first check stops the loop ahead of any output: the result is
  // false, without an exception, and `out` is empty.
  std::atomic<bool> abort{true};
  std::string out;
  EXPECT_FALSE(InflateGzip(Deflate(Text(1000000), 31), out, 1 << 24, &abort));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace plat
