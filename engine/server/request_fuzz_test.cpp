// Random request sequences of a logged-in client: every layout of
// WireRequests with random values (small handles, short texts, records of
// random sizes), mutated or not, sent in one session; the server answers
// each with a reply and goes on serving. NIMBRA_SERVER_REQUEST_ROUNDS sets
// the number of requests (a short run in server_tests, a long one labelled
// soak).
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

// Without the variable 300 requests are sent. A text that is no number gives 0, and then no round
// runs at all.
int Rounds() {
  const char* text = std::getenv("NIMBRA_SERVER_REQUEST_ROUNDS");
  return text != nullptr ? std::atoi(text) : 300;
}

// Picks values that often come close to valid ones, so that requests get past the first checks.
// Everything is drawn from Random, so an added or dropped draw changes all requests after it.
testkit::WireValue RandomValue(testkit::WireKind Kind, std::mt19937& Random) {
  // Gives 0 to N - 1; N has to match the length of the array it indexes.
  auto pick = [&](int N) { return static_cast<int>(Random() % static_cast<unsigned>(N)); };
  switch (Kind) {
    case testkit::WireKind::Handle:
      // Handles 0 to 3 only, so that a good part can meet something that is really open.
      return testkit::Num(pick(4));
    case testkit::WireKind::String: {
      static const char* kTexts[] = {"Moebel", "Lager", "", "../x", "Tresor", "SELECT * FROM Moebel", "Neu"};
      return testkit::Text(kTexts[pick(7)]);
    }
    case testkit::WireKind::Record:
    case testkit::WireKind::Bookmark:
    case testkit::WireKind::Key: {
      static const size_t kSizes[] = {0, 4, 21, 22, 64, 65};
      std::vector<uint8_t> bytes(kSizes[pick(6)]);
      // About one byte in three is random and the rest are zero, which leaves records partly
      // plausible.
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(3) == 0 ? Random() : 0);
      return testkit::Raw(bytes);
    }
    case testkit::WireKind::Records:
    case testkit::WireKind::Bookmarks: {
      static const size_t kSizes[] = {0, 22, 44, 64, 128, 65};
      std::vector<uint8_t> bytes(kSizes[pick(6)]);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(3) == 0 ? Random() : 0);
      return testkit::Raw(bytes);
    }
    case testkit::WireKind::ParamValues:
      return testkit::RawList(
          testkit::MoebelParams(pick(2) == 0 ? "Stuhl" : "Regal", pick(5), pick(2) == 0 ? "" : "Eiche"));
    case testkit::WireKind::NameList:
      return testkit::Names(pick(2) == 0 ? std::vector<std::string>{} : std::vector<std::string>{"Moebel"});
    default: {
      static const int64_t kNumbers[] = {0, 1, 2, 3, -1, 1000, 0x7FFFFFFF};
      return testkit::Num(kNumbers[pick(7)]);
    }
  }
}

TEST(ServerRequestFuzz, RandomRequestSequencesAreAnsweredAndTheServerGoesOn) {
  testkit::RightsFixture fixture;
  // A fixed seed repeats the same sequence, so a failing round can be reached again by its number.
  std::mt19937 random(4711);
  const auto layouts = testkit::RequestLayouts();
  {
    // The block ends this client before the probe logs in.
    auto client = fixture.LoggedIn("pfleger");
    ASSERT_EQ(client->Request(60, testkit::Params(testkit::Build(*testkit::FindLayout(60),
                                                                 {testkit::Text("Lager"), testkit::Num(0)})))
                  .Code,
              0);
    for (int round = 0; round < Rounds(); ++round) {
      const testkit::WireRequestLayout& layout = layouts[random() % layouts.size()];
      std::vector<testkit::WireValue> values;
      for (testkit::WireKind kind : layout.Kinds) values.push_back(RandomValue(kind, random));
      testkit::WireValues raw = testkit::Build(layout, values);
      // About half of the requests go out as built, the others with one of five mutations.
      if (random() % 2 == 0) testkit::Mutate(layout, raw, testkit::kAllMutations[random() % 5]);
      // The server may call back before it replies; an empty answer lets the request go on.
      const testkit::WireReply reply = client->RequestAnsweringCallbacks(
          layout.Code, testkit::Params(raw), [](const TCallbackMessage&) { return TCallbackAnswer{}; });
      // Only a reply is demanded, not success: an error code is a proper answer to random values.
      ASSERT_TRUE(reply.Received) << layout.Name << " in round " << round;
    }
  }
  // A new login by another user shows that the server still accepts sessions, not just that the
  // old one survived.
  auto probe = fixture.LoggedIn("leser");
  EXPECT_EQ(probe->Request(1240).Code, 0);
}

}  // namespace
}  // namespace nimbra
