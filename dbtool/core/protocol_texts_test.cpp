// The protocol lines with their singular and plural forms.
#include "dbtool/core/protocol_texts.h"

#include <gtest/gtest.h>

namespace kellerwart {
namespace {

// Checks the finished strings, so a changed word, blank or umlaut fails here as well as a wrong
// plural.
TEST(ProtocolTexts, ExactlyOneTakesTheSingularEveryOtherCountThePlural) {
  struct Case {
    std::string got, expected;
  };
  // The pairs (1, 1) and (1, 2) differ only in the damaged count and so prove that it decides the
  // form. Zero is tried because it must take the plural. "a b*.xml" shows that a blank and an
  // asterisk in a file name are left alone.
  const Case cases[] = {
      {OptimizedLine(1), "1 Tabelle optimiert"},
      {OptimizedLine(0), "0 Tabellen optimiert"},
      {OptimizedLine(7), "7 Tabellen optimiert"},
      {ErrorCountLine(1), "1 Fehler"},
      {DamagedFoundLine(1), "1 beschädigte Tabelle gefunden"},
      {DamagedFoundLine(0), "0 beschädigte Tabellen gefunden"},
      {RepairedCountLine(1, 1), "1 von 1 beschädigte Tabelle repariert"},
      {RepairedCountLine(1, 2), "1 von 2 beschädigte Tabellen repariert"},
      {RepairedCountLine(0, 0), "0 von 0 beschädigte Tabellen repariert"},
      {ArchivedLine(1), "1 Artikel in das Archiv verschoben"},
      {RestoredLine(3), "3 Artikel aus dem Archiv zurückgespielt"},
      {DeletedCountLine(1), "1 obsolete Datei gelöscht"},
      {DeletedCountLine(0), "0 obsolete Dateien gelöscht"},
      {ErrorLine("NIMBRA Engine Error # 11013"), "Fehler: NIMBRA Engine Error # 11013"},
      {OptimizingLine("Watcher"), "Optimiere Tabelle Watcher"},
      {NoRepairNeededLine("Descr"), "Tabelle Descr musste nicht repariert werden"},
      {RepairedTableLine("Descr"), "Tabelle Descr wurde repariert"},
      {DeletingFileLine("a b*.xml"), "Lösche Datei a b*.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ProtocolTexts, TheActionsInButtonOrderWithTheirArchiveButtonTexts) {
  // An ASSERT, because the text checks below use the fixed rows 3 and 4 and would mean nothing if
  // the rows had moved.
  ASSERT_EQ(static_cast<int>(kActionTexts[3].action), static_cast<int>(Action::MoveToArchive));
  EXPECT_STREQ(kActionTexts[3].caption, "Verkäufe archivieren");
  EXPECT_STREQ(kActionTexts[3].button, "Artikel archivieren");
  EXPECT_STREQ(kActionTexts[4].button, "Artikel zurückspielen");
  // Ties each row's position to the number of its Action, so a row inserted or swapped in only one
  // of the two lists fails here.
  for (int i = 0; i < kActionCount; ++i) EXPECT_EQ(static_cast<int>(kActionTexts[i].action), i);
}

}  // namespace
}  // namespace kellerwart
