/*
 * Hands zlib the whole input at once and draws the output in steps, growing the caller's string
 * each time. InflateGzip empties that string before the start and again on an exception,
 * InflateSteps runs the loop, and InflateStream frees zlib's state on every way out of it.
 */
#include "platform/net/gzip_inflate.h"

#include <zlib.h>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

constexpr std::size_t kStep = 64 * 1024;

struct InflateStream {
  z_stream z{};
  InflateStream() {
    if (inflateInit2(&z, 47) != Z_OK) throw Exception("zlib: inflateInit2 failed");
  }
  ~InflateStream() { inflateEnd(&z); }
};

}  // namespace

namespace {

bool InflateSteps(std::string_view in, std::string& out, std::size_t limit,
                  const std::atomic<bool>* abort) {
  InflateStream s;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    if (abort != nullptr && abort->load()) return false;
    const std::size_t used = out.size();
    if (used >= limit + 1) throw Exception("Body exceeds " + std::to_string(limit) + " bytes");
    // One byte more than the limit is allowed for, so that a body of exactly `limit` bytes can
    // finish while a longer one shows itself: limit 100 gives a step of 101.
    const std::size_t step = std::min(kStep, limit + 1 - used);
    out.resize(used + step);
    s.z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    s.z.avail_out = static_cast<uInt>(step);
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    // Cuts off the part of the step that zlib did not fill.
    out.resize(used + step - s.z.avail_out);
    if (out.size() > limit) throw Exception("Body exceeds " + std::to_string(limit) + " bytes");
    if (rc == Z_STREAM_END) return true;
    // No progress and no input left means that the stream was cut short.
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0) throw Exception("zlib: unexpected end of gzip data");
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw Exception(std::string("zlib: ") + (s.z.msg != nullptr ? s.z.msg : "inflate failed"));
    }
  }
}

}  // namespace

bool InflateGzip(std::string_view in, std::string& out, std::size_t limit,
                 const std::atomic<bool>* abort) {
  out.clear();
  try {
    return InflateSteps(in, out, limit, abort);
  } catch (...) {
    out.clear();
    throw;
  }
}

}  // namespace plat
