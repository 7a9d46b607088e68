// The differential runner itself: a step that sees the two sides differ is
// reported with its name and both lines (the steps after it compared on
// their own), a step that raises writes its
// error and the run goes on, and a row one side stores and the other does
// not shows in the final read of the folders.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "testkit/differential_runner.h"

namespace {

// The fixture folder starts with an empty Artikel table, so every row a test sees was stored by
// its own steps, and the first row appended is number 1.
class DifferentialRunnerTest : public testkit::ComponentTest {
 protected:
  DifferentialRunnerTest() { testkit::ArticleDatabase(dir_.path()).CreateArticles(); }

  testkit::DifferentialReport Run(std::vector<testkit::DifferentialStep> Steps) {
    return testkit::RunDifferential({.FixtureFolder = dir_.path(), .Steps = std::move(Steps)});
  }
};

// The position line is written after Post, so an append that fails adds no line of its own. The
// error leaves this function, to be caught by Side.Try or, outside it, by the runner.
void AppendRow(testkit::DifferentialSide& Side, int Id) {
  nimbra::TNIMBRATable& table = Side.Table("Artikel");
  table.Open();
  table.Append();
  table.FieldByName("Id").SetAsInteger(Id);
  table.FieldByName("Name").SetAsString("Größe " + std::to_string(Id));
  table.Post();
  Side.Write(testkit::PositionText(table));
}

TEST_F(DifferentialRunnerTest, EqualSidesGiveEqualTranscriptsAndFolders) {
  const testkit::DifferentialReport report = Run({{"anfügen", [](auto& side) { AppendRow(side, 1); }}});
  EXPECT_TRUE(report.Differences.empty()) << report.Text();
  ASSERT_EQ(report.Local.size(), 1u);
  EXPECT_EQ(report.Local[0].Step, "anfügen");
  // Checks a prefix only: Code was not set and must read as NULL, while the fields after it are
  // left open here.
  EXPECT_EQ(report.Local[0].Text.find("RecNo 1 Id=1 Name=Größe 1 Code=NULL"), 0u) << report.Local[0].Text;
  EXPECT_EQ(report.LocalRows, report.RemoteRows);
  EXPECT_EQ(report.LocalRows.front(), "table Artikel 1");
}

TEST_F(DifferentialRunnerTest, ADifferenceNamesTheStepAndBothLines) {
  const testkit::DifferentialReport report = Run({
      {"gleich", [](auto& side) { side.Write("eins"); }},
      {"ungleich", [](auto& side) { side.Write(side.Remote() ? "fern" : "lokal"); }},
      {"nur lokal", [](auto& side) {
         if (!side.Remote()) side.Write("allein");
       }},
      {"wieder gleich", [](auto& side) { side.Write("zwei"); }},
  });
  ASSERT_EQ(report.Differences.size(), 2u) << report.Text();
  EXPECT_EQ(report.Differences[0], "transcript [ungleich] line 1: local lokal | remote fern");
  EXPECT_EQ(report.Differences[1], "transcript [nur lokal] line 1: local allein | remote <none>");
}

TEST_F(DifferentialRunnerTest, AStepThatRaisesWritesItsErrorAndTheRunGoesOn) {
  const testkit::DifferentialReport report = Run({
      {"doppelt",
       [](auto& side) {
         AppendRow(side, 1);
         side.Try("noch einmal", [&] { AppendRow(side, 1); });
         // The same duplicate without Try: the error ends the step here, and the runner writes it
         // without a label. That gives four lines: the stored row, the labelled error, the bare
         // error and the next step's text.
         AppendRow(side, 1);
       }},
      {"weiter", [](auto& side) { side.Write("weiter"); }},
  });
  EXPECT_TRUE(report.Differences.empty()) << report.Text();
  ASSERT_EQ(report.Local.size(), 4u);
  EXPECT_EQ(report.Local[1].Text, "noch einmal: error 9729");
  EXPECT_EQ(report.Local[2].Text, "error 9729");
  EXPECT_EQ(report.Local[3].Text, "weiter");
}

TEST_F(DifferentialRunnerTest, ARowOnlyOneSideStoredShowsInTheFolders) {
  const testkit::DifferentialReport report = Run({{"nur lokal", [](auto& side) {
                                                     // Id 7 stored on one side costs three differences:
                                                     // the step's line, the row count in the table's
                                                     // heading (1 against 0) and the row itself.
                                                     if (!side.Remote()) AppendRow(side, 7);
                                                   }}});
  ASSERT_EQ(report.Differences.size(), 3u) << report.Text();
  EXPECT_EQ(report.Differences[0].find("transcript [nur lokal] line 1: local RecNo 1 Id=7"), 0u);
  EXPECT_EQ(report.Differences[1], "folder [Artikel] line 1: local table Artikel 1 | remote table Artikel 0");
  EXPECT_EQ(report.Differences[2].find("folder [Artikel] line 2: local Id=7 Name="), 0u);
}

}  // namespace
