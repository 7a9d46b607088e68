// The record object outside triggers: OnCachedUpdateError hands the failing
// cached change to its handler as a record in edit state, and the handler's
// action decides what the apply does next.
#include "engine/components/nimbra_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// Two table components work on the same stored data: cached_ holds its changes back, while other_
// stores directly and so provokes the collision and shows what was really written.
class CachedUpdateErrorTest : public testkit::ComponentTest {
 protected:
  CachedUpdateErrorTest() {
    testkit::CreateArticleTables(dir_.path(), {&cached_, &other_});
    cached_.Open();
    other_.Open();
  }
  static void Add(TNIMBRATable& T, int Id, const std::string& Name) {
    T.Append();
    T.FieldByName("Id").SetAsInteger(Id);
    T.FieldByName("Name").SetAsString(Name);
    T.Post();
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Refreshing first makes other_ see rows that the apply stored through cached_.
    other_.Refresh();
    for (other_.First(); !other_.Eof(); other_.Next())
      rows.push_back(other_.FieldByName("Id").AsString() + " " + other_.FieldByName("Name").AsString());
    return rows;
  }
  // A cached insert of Id 2 that collides with a row the other component
  // stored meanwhile.
  void CollideOnApply() {
    cached_.BeginCachedUpdates();
    // The cached insert stays in memory, so the same Id from other_ is accepted next, and the
    // clash appears only when the cache is applied.
    Add(cached_, 2, "zwischengespeichert");
    Add(other_, 2, "schon da");
    cached_.ApplyCachedUpdates();
  }

  TNIMBRATable cached_;
  TNIMBRATable other_;
};

// Runs the same key collision once per action and compares the exception or the stored rows with
// the expected outcome. An untouched action must end like uaFail, since the handler receives that
// value as its default.
TEST_F(CachedUpdateErrorTest, TheHandlersActionDecidesTheApply) {
  struct TCase {
    std::optional<plat::TUpdateAction> Action;  // none: left as it came
    const char* Outcome;                        // "error", "abort" or the rows afterwards
  };
  const std::vector<TCase> cases = {
      {std::nullopt, "error"},
      {plat::uaFail, "error"},
      {plat::uaAbort, "abort"},
      {plat::uaSkip, "2 schon da"},
      {plat::uaApplied, "2 schon da"},
      {plat::uaRetry, "2 schon da|3 zwischengespeichert"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Outcome);
    // Each case needs an empty table, because rows left by the one before would alter both the
    // collision and the row list.
    other_.First();
    while (!other_.IsEmpty()) other_.Delete();
    int calls = 0;
    cached_.OnCachedUpdateError = [&](plat::TDataSet& Sender, TNIMBRARecord& Record, const std::exception& E,
                                      TUpdateType UpdateType, plat::TUpdateAction& Action) {
      ++calls;
      EXPECT_EQ(&Sender, &cached_);
      EXPECT_EQ(UpdateType, utInsert);
      EXPECT_NE(dynamic_cast<const ENIMBRAEngineError*>(&E), nullptr);
      EXPECT_EQ(Action, plat::uaFail);
      EXPECT_EQ(Record.FieldByName("Name").AsString(), "zwischengespeichert");
      // A retry with Id 2 would collide again. Changing it to 3 lets the second attempt succeed,
      // which gives two rows and still one handler call.
      if (c.Action == plat::uaRetry) Record.FieldByName("Id").SetAsInteger(3);
      if (c.Action) Action = *c.Action;
    };
    std::string outcome;
    try {
      CollideOnApply();
      for (const std::string& row : Rows()) outcome += (outcome.empty() ? "" : "|") + row;
    } catch (const plat::EAbort&) {
      outcome = "abort";
    } catch (const ENIMBRAEngineError&) {
      outcome = "error";
    }
    EXPECT_EQ(outcome, c.Outcome);
    EXPECT_EQ(calls, 1);
    // The cache must be closed after every outcome, or the next case could not begin its cached
    // updates from a clean start.
    EXPECT_FALSE(cached_.CachingUpdates());
  }
}

TEST_F(CachedUpdateErrorTest, WithoutAHandlerTheFailureEndsTheApply) {
  EXPECT_THROW(CollideOnApply(), ENIMBRAEngineError);
  EXPECT_FALSE(cached_.CachingUpdates());
  // Only the directly stored row remains, so the failed insert left no trace in the table.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2 schon da"}));
}

}  // namespace
}  // namespace nimbra
