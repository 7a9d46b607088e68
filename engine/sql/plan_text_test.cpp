// Plan entries wrapped at 80 columns: at the last blank, comma or hyphen
// within the width, kept breaks, lines without a break character.
#include "engine/sql/plan_text.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbra {
namespace {

TEST(PlanTextTest, LongLinesBreakAtBlanksCommasAndHyphens) {
  const std::string A79(79, 'a');
  const std::string A80(80, 'a');
  const struct {
    std::string Text;
    std::string Wrapped;
  } Cases[] = {
      {"", ""},
      {A80, A80},
      {A80 + "b", A80 + "b"},                                   // no break character
      {A79 + " bb", A79 + "\r\nbb"},                            // blank dropped
      {A80 + " bb", A80 + "\r\nbb"},                            // the blank just past the width
      {A79 + ",bb", A79 + ",\r\nbb"},                           // the comma stays
      {A79 + "-bb", A79 + "-\r\nbb"},                           // the hyphen stays
      {"x " + A80 + " y", "x\r\n" + A80 + "\r\ny"},             // last break within the width
      {A80 + "b,c", A80 + "b,\r\nc"},                           // none within: the first after
      {"   " + A80, "   " + A80},                               // leading blanks are no break
      {"eins\nzwei\r\ndrei", "eins\r\nzwei\r\ndrei"},           // own breaks stay, as CR LF
      {"a, b, c", "a, b, c"},
  };
  for (const auto& C : Cases) EXPECT_EQ(WrapPlanText(C.Text), C.Wrapped) << C.Text;
  const std::string Words = "Result set will be ordered by the following column(s) using a case-insensitive temporary index:";
  EXPECT_EQ(WrapPlanText(Words),
            "Result set will be ordered by the following column(s) using a case-insensitive\r\ntemporary index:");
}

}  // namespace
}  // namespace nimbra
