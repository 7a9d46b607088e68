/*
 * Checks both SQL readers against tables of statements with their expected results. The first two
 * tests pass text only, so names are taken as written and column numbers cannot be resolved. The
 * last one adds an in-memory dataset with two fields, against which names and numbers are looked
 * up.
 */
#include "platform/data/sql_text.h"

#include <gtest/gtest.h>

#include "platform/data/mem_dataset.h"

namespace plat {
namespace {

// An empty expected table covers two outcomes alike: more than one table, and no table recognised.
TEST(SqlTextTest, TableNameOfEachStatementKind) {
  struct Case {
    const char* sql;
    const char* table;
  };
  const Case cases[] = {
      {"SELECT * FROM Artikel", "Artikel"},
      {"select Nr, Titel from Artikel where Nr > 3 order by Titel", "Artikel"},
      {"SELECT * FROM Artikel a WHERE a.Nr = 1", "Artikel"},
      {"SELECT * FROM Artikel AS a", "Artikel"},
      {"SELECT * FROM \"Beobachtete Artikel\"", "Beobachtete Artikel"},
      {"SELECT * FROM [Beobachtete Artikel] WHERE x = 1", "Beobachtete Artikel"},
      {"SELECT (SELECT MAX(Nr) FROM Ordner) FROM Artikel", "Artikel"},
      {"SELECT * FROM Artikel, Ordner", ""},
      {"SELECT * FROM Artikel a, Ordner o", ""},
      {"SELECT * FROM Artikel JOIN Ordner ON Artikel.O = Ordner.Nr", ""},
      {"SELECT * FROM Artikel a LEFT OUTER JOIN Ordner o ON a.O = o.Nr", ""},
      {"SELECT 'FROM x' AS t", ""},
      {"SELECT 1 -- FROM Kommentar", ""},
      {"INSERT INTO Artikel (Nr) VALUES (1)", "Artikel"},
      {"UPDATE Artikel SET Nr = 2", "Artikel"},
      {"DELETE FROM Artikel WHERE Nr = 2", "Artikel"},
      {"/* Kopf */ DELETE FROM Artikel", "Artikel"},
      {"CREATE TABLE Artikel (Nr INTEGER)", ""},
      {"", ""},
      {"SELECT * FROM", ""},
  };
  // The statement is attached to the check, since a failure in the loop would otherwise not show
  // which row it came from.
  for (const Case& c : cases) EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table) << c.sql;
}

TEST(SqlTextTest, OrderByBecomesAnIndexDefinition) {
  struct Case {
    const char* sql;
    const char* fields;  // nullptr: no order
    const char* desc_fields;
    bool all_descending;
  };
  const Case cases[] = {
      {"SELECT * FROM t ORDER BY Titel", "Titel", "", false},
      {"SELECT * FROM t ORDER BY Titel, Nr", "Titel;Nr", "", false},
      {"SELECT * FROM t ORDER BY Titel DESC, Nr", "Titel;Nr", "Titel", false},
      {"SELECT * FROM t ORDER BY Titel DESC, Nr DESC", "Titel;Nr", "", true},
      {"SELECT * FROM t a ORDER BY a.Titel ASC", "Titel", "", false},
      {"SELECT * FROM t ORDER BY \"Letzte Aktualisierung\"", "Letzte Aktualisierung", "", false},
      {"SELECT * FROM t ORDER BY Titel;", "Titel", "", false},
      {"SELECT * FROM (SELECT * FROM u ORDER BY x) v", nullptr, "", false},
      {"SELECT * FROM t", nullptr, "", false},
      {"SELECT * FROM t ORDER BY UPPER(Titel)", nullptr, "", false},
      {"SELECT * FROM t ORDER BY Nr + 1", nullptr, "", false},
      {"SELECT * FROM t ORDER BY 2", nullptr, "", false},  // a position needs the dataset
      {"SELECT * FROM t ORDER BY", nullptr, "", false},
      {"SELECT 'ORDER BY x' FROM t", nullptr, "", false},
  };
  for (const Case& c : cases) {
    const auto index = GetIndexForOrderBy(c.sql);
    if (c.fields == nullptr) {
      EXPECT_EQ(index, nullptr) << c.sql;
      // There is no index to look into for these rows, so the checks below must be skipped.
      continue;
    }
    // ASSERT rather than EXPECT, because the following lines dereference the pointer.
    ASSERT_NE(index, nullptr) << c.sql;
    EXPECT_EQ(index->Fields(), c.fields) << c.sql;
    EXPECT_EQ(index->DescFields(), c.desc_fields) << c.sql;
    // The option is also expected when only some fields descend, as in "Titel DESC, Nr", although
    // GetIndexForOrderBy sets it directly only when all do.
    EXPECT_EQ(HasOption(index->Options(), ixDescending), c.all_descending || *c.desc_fields != 0) << c.sql;
  }
}

TEST(SqlTextTest, OrderByChecksTheDatasetsFields) {
  TMemDataSet dataset;
  dataset.FieldDefs().Add("Nr", ftInteger);
  dataset.FieldDefs().Add("Titel", ftString, 40);
  dataset.Open();
  // The order of the items counts, not that of the fields: 2 is Titel and 1 is Nr, hence
  // "Titel;Nr".
  EXPECT_EQ(GetIndexForOrderBy("SELECT * FROM t ORDER BY 2, 1", &dataset)->Fields(), "Titel;Nr");
  // With two fields, 3 is out of range and yields nullptr rather than a shortened order.
  EXPECT_EQ(GetIndexForOrderBy("SELECT * FROM t ORDER BY 3", &dataset), nullptr);
  EXPECT_EQ(GetIndexForOrderBy("SELECT * FROM t ORDER BY Preis", &dataset), nullptr);
  // The lookup finds Titel despite the lower case, but the index keeps the statement's spelling.
  EXPECT_EQ(GetIndexForOrderBy("SELECT * FROM t ORDER BY titel", &dataset)->Fields(), "titel");
}

}  // namespace
}  // namespace plat
