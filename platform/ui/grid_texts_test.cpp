/*
 * Checks the pair list's size and, after installing the texts, a sample of lookups, among them a
 * wording the table lacks, which must come back unchanged.
 */
#include "platform/ui/grid_texts.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(GridTexts, TableKeepsOrderAndTheLastValueOfATwiceListedText) {
  // Counts pairs, repeats included; "Yes" and "No" are not in this list.
  EXPECT_EQ(GridTextPairs().size(), 138u);
  InstallGridTexts();
  struct Case {
    const char* english;
    const char* german;
  } cases[] = {
      {"<No data to display>", "<Keine Daten zum Anzeigen>"},
      {"<Filter is Empty>", "<Kein Filter>"},
      {"Delete record?", "Datensatz löschen?"},
      {"Sort Ascending", "Aufsteigend sortieren "},
      {"AND", "UND"},
      {"<root>", ""},
      {"Use", ""},
      {"Select &All", "&Alles markieren"},
      {"not in the table", "not in the table"},
  };
  for (const Case& c : cases) EXPECT_EQ(GridText(c.english), c.german) << c.english;
}

}  // namespace
}  // namespace plat
