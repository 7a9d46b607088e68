// Inflates a gzip (or zlib) body step by step, with an output cap and an
// abort check between steps.
//
// Window bits 47: zlib recognises a gzip or a zlib header by itself. The
// output grows in steps of 64 KiB; past `limit` bytes the inflate stops
// with plat::Exception ("Body exceeds ..."), so a small bomb cannot fill
// the memory. A corrupt or truncated stream raises plat::Exception with
// zlib's message; `out` is then empty. When *abort becomes true between steps the function
// returns false and `out` holds what was inflated so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

bool InflateGzip(std::string_view in, std::string& out, std::size_t limit,
                 const std::atomic<bool>* abort = nullptr);

}  // namespace plat
