// Any bytes as a sequence of database-port requests from one logged-in
// client ("pfleger" on the rights fixture, every right on "Lager"). The
// input is read as requests, each
//
//   offset size field
//   0      2    request code (little-endian)
//   2      1    value count V
//   3      ...  V values, each a length byte L and L bytes
//
// and sent in order (at most 64 per input); handles are small numbers, so
// the fuzzer reaches real databases, cursors and statements. After the
// sequence the server must still answer a request on a new connection, and
// the working directory (an empty folder two levels below an empty one, so
// that relative names like "../x" or "..\..\x" would land there) must
// still hold no file, or the run aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/wire/wire_format.h"
#include "testkit/rights_fixture.h"
#include "testkit/temp_dir.h"

namespace {

constexpr size_t kMaxRequests = 64;

// Made at the first input and destroyed at the process's exit, where it
// stops its server and joins every thread of it before the process's engine
// goes (the server made that engine first, so it is destroyed later).
testkit::RightsFixture& Fixture() {
  static testkit::RightsFixture fixture;
  return fixture;
}

// The folder the process works in while requests run; made once.
const std::string& Sentinel() {
  static testkit::TempDir dir;
  static const std::string path = [] {
    std::filesystem::create_directories(dir.path() + "/a/b");
    std::filesystem::current_path(dir.path() + "/a/b");
    return dir.path();
  }();
  return path;
}

bool SentinelHoldsAFile() {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Sentinel())) {
    if (!entry.is_directory()) return true;
  }
  return false;
}

struct FuzzRequest {
  uint16_t Code = 0;
  std::vector<std::vector<uint8_t>> Values;
};

std::vector<FuzzRequest> ReadRequests(const uint8_t* Data, size_t Size) {
  std::vector<FuzzRequest> requests;
  size_t pos = 0;
  while (pos + 3 <= Size && requests.size() < kMaxRequests) {
    FuzzRequest request;
    request.Code = static_cast<uint16_t>(Data[pos] | Data[pos + 1] << 8);
    const size_t count = Data[pos + 2];
    pos += 3;
    for (size_t i = 0; i < count && pos < Size; ++i) {
      const size_t length = Data[pos++];
      const size_t take = std::min(length, Size - pos);
      request.Values.emplace_back(Data + pos, Data + pos + take);
      pos += take;
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<FuzzRequest> requests = ReadRequests(Data, Size);
  Sentinel();
  {
    auto client = Fixture().LoggedIn("pfleger", {.TimeoutMs = 2000});
    for (const FuzzRequest& request : requests) {
      // Logout and the callback answer end or bend the exchange.
      if (request.Code == 30 || request.Code == 780) continue;
      client->Request(request.Code, [&](nimbra::TWireWriter& W) {
        for (const auto& value : request.Values) W.Pack(value.data(), value.size());
      });
      if (!client->Connected()) break;
    }
  }
  auto probe = Fixture().LoggedIn("leser", {.TimeoutMs = 2000});
  if (probe->Request(1240).Code != 0) std::abort();
  if (SentinelHoldsAFile()) std::abort();
  return 0;
}
