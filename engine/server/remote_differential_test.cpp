// The differential workload: one table of steps over the access components
// (navigation, index switches, key searches and ranges, Locate and Lookup,
// expression and callback filters, edits with memo and graphic BLOBs,
// bookmarks, record and table locks and semaphores, whole and restricted
// transactions, table maintenance, import and export, streams, cached
// updates with a conflict, backup and restore, an encrypted table opened
// through OnPassword), run through a local session and through a remote one
// (testkit/differential_runner.h). The transcripts must be equal line for
// line, and afterwards both folders must hold the same rows.
//
// The SQL steps run statements through the query component: live and
// canned parameterised SELECTs with their plans, INSERT, UPDATE and DELETE
// with parameters and their RowsAffected, statements inside transactions
// that roll back, a live result navigated and edited, definitions, and
// failing statements with their codes, texts and places.
//
// NIMBRA_DIFFERENTIAL_TRANSCRIPT=<file> writes the local transcript there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_record.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"
#include "testkit/differential_runner.h"

namespace {

using nimbra::TNIMBRAQuery;
using nimbra::TNIMBRATable;
using plat::Variant;
using testkit::DifferentialSide;
using testkit::PositionText;
using testkit::RowText;

// The password as the session gets it in EncipheredTable and as the runner gets it for its own
// reading of the folders. It must be the same password as the one in BuildFixture's definition,
// which is spelled there with the single byte FC for the ü.
constexpr const char* kTresorPassword = "Schlüssel";
// Steps address rows by fixed Ids up to 16 and by row numbers, so a smaller value would turn their
// hits into misses on both sides, and the comparison would still succeed while testing less.
constexpr int kArticles = 20;

// ---- The fixture folder -----------------------------------------------------------------------

std::string Graphic(int Id) {
  // Length and content both depend on Id: Graphic(5) has 300 + 35 = 335 bytes and starts with byte
  // 5. As 31 is odd, 256 successive bytes run through all byte values, zero included, so a
  // transfer that stops at a zero byte shows up.
  std::string bytes;
  for (int i = 0; i < 300 + Id * 7; ++i) bytes.push_back(static_cast<char>((i * 31 + Id) & 0xff));
  return bytes;
}

// The length grows with Id, so both short and long memos are moved: Memo(2) is "Notiz 2:" and 80
// times " Maß", 328 characters, and Memo(20) has 3209. The ß makes a wrong character conversion
// visible.
std::string Memo(int Id) {
  std::string text = "Notiz " + std::to_string(Id) + ":";
  for (int i = 0; i < Id * 40; ++i) text += " Maß";
  return text;
}

// Takes the base class, so tables and live query results are filled alike. The values follow from
// Id alone, which lets both sides store the same row and lets the steps predict hits. It does not
// clear the fields it skips, so it is meant for a freshly inserted row.
void FillArticle(plat::TDataSet& Table, int Id) {
  Table.FieldByName("Id").SetAsInteger(Id);
  // The product is reduced before the addition: Id 3 gives 111 % 50 = 11 and the name "Größe 111".
  // As 37 and 50 share no factor, the numbers of 50 successive Ids differ, and they do not rise
  // with Id, so ByName orders the rows differently from the Ids.
  Table.FieldByName("Name").SetAsString((Id % 3 == 0 ? "Größe " : "Artikel ") + std::to_string(100 + Id * 37 % 50));
  Table.FieldByName("Code").SetAsString("C" + std::to_string(Id % 4));
  Table.FieldByName("Preis").SetAsFloat(Id * 1.25);
  Table.FieldByName("Stand").SetAsDateTime(45000.5 + Id);
  Table.FieldByName("Aktiv").SetAsBoolean(Id % 2 == 0);
  // Ids 1, 5, 9, 13 and 17 keep a NULL memo, and of the twenty rows just 5, 10, 15 and 20 get a
  // graphic. Rows with both, one or none of the BLOBs are thus present.
  if (Id % 4 != 1) Table.FieldByName("Notiz").SetAsString(Memo(Id));
  if (Id % 5 == 0) Table.FieldByName("Bild").SetAsString(Graphic(Id));
  Table.FieldByName("Menge").SetAsInteger(Id % 7);
}

// "Artikel" with kArticles rows, "Bestand" with three, the empty
// enciphered "Tresor".
void BuildFixture(const std::string& Folder) {
  {
    // The block ends the life of this helper before the components below open the tables in the
    // same folder.
    testkit::ArticleDatabase articles(Folder);
    articles.CreateArticles("Artikel");
    articles.CreateArticles("Bestand");
    nimbra::TDataTableDefinition tresor = testkit::ArticleDatabase::ArticleDefinition();
    tresor.Encrypted = true;
    // The byte FC is ü in Latin-1 and Windows-1252. The escape keeps it a single byte whatever the
    // encoding of this source.
    tresor.Password = "Schl\xFCssel";
    articles.CreateTable("Tresor", tresor);
  }
  for (const auto& [name, count] : {std::pair<const char*, int>{"Artikel", kArticles}, {"Bestand", 3}}) {
    TNIMBRATable table;
    table.SetDatabaseName(Folder);
    table.SetTableName(name);
    table.Open();
    for (int id = 1; id <= count; ++id) {
      table.Append();
      FillArticle(table, id);
      table.Post();
    }
  }
}

// ---- Helpers of the steps ---------------------------------------------------------------------

TNIMBRATable& Opened(DifferentialSide& Side, const std::string& Key, const std::string& TableName = {}) {
  // The side keeps the component under Key, so a later step that asks for the same key gets the
  // same one with its index, range and filter still set. Steps therefore undo such settings before
  // they end. A second key with the same TableName gives a second component on one table.
  TNIMBRATable& table = Side.Table(Key, TableName);
  if (!table.Active()) table.Open();
  return table;
}

// Writes the count apart from the walk, so a RecordCount that disagrees with the rows reached by
// Next is seen as well. The cursor is left at the end.
void WriteRows(DifferentialSide& Side, TNIMBRATable& Table) {
  Side.Write("count " + std::to_string(Table.RecordCount()));
  for (Table.First(); !Table.Eof(); Table.Next()) Side.Write(RowText(Table));
}

// The order of the Ids shows the active index, and the Ids missing from it show the range or
// filter: a range from 5 to 9 gives "ids 5 6 7 8 9". The walk leaves the cursor at the end, so a
// position needed later has to be set again.
std::string Ids(TNIMBRATable& Table) {
  std::string ids;
  for (Table.First(); !Table.Eof(); Table.Next()) ids += " " + Table.FieldByName("Id").AsString();
  return "ids" + ids;
}

std::string Flag(const char* What, bool Value) { return std::string(What) + (Value ? " yes" : " no"); }

// Sorted, because the order in which names are listed is not what the two sides are compared for.
// Each item brings its own leading space, so the result can be put straight after a label, and an
// empty list adds nothing.
std::string Joined(const plat::TStrings& List) {
  std::vector<std::string> items;
  for (int i = 0; i < List.Count(); ++i) items.push_back(List.Strings(i));
  std::sort(items.begin(), items.end());
  std::string text;
  for (const std::string& item : items) text += " " + item;
  return text;
}

void WriteTableNames(DifferentialSide& Side) {
  plat::TStringList names;
  Side.Session().GetTableNames(DifferentialSide::kDatabaseName, names);
  Side.Write("tables" + Joined(names));
}

void WriteIndexNames(DifferentialSide& Side, TNIMBRATable& Table) {
  plat::TStringList names;
  Table.GetIndexNames(names);
  Side.Write("indexes" + Joined(names));
}

// ---- Navigation and searches -------------------------------------------------------------------

void Navigation(DifferentialSide& Side) {
  WriteTableNames(Side);
  TNIMBRATable& t = Opened(Side, "Artikel");
  Side.Write("count " + std::to_string(t.RecordCount()));
  t.First();
  Side.Write(PositionText(t));
  for (int i = 0; i < 3; ++i) {
    t.Next();
    Side.Write(PositionText(t));
  }
  t.Last();
  Side.Write(PositionText(t));
  // Next on the last row has nowhere to go. The line shows whether both sides stay at the same
  // place, and MoveBy then starts from that state.
  t.Next();
  Side.Write(PositionText(t));
  Side.Write("moved " + std::to_string(t.MoveBy(-5)));
  Side.Write(PositionText(t));
  t.SetRecNo(7);
  Side.Write(PositionText(t));
  t.First();
  // The same check at the other end, with Prior on the first row.
  t.Prior();
  Side.Write(PositionText(t));
}

void IndexSwitches(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  t.SetIndexName("ByName");
  Side.Write(Ids(t));
  t.SetRecNo(4);
  Side.Write(PositionText(t));
  // Try writes the outcome, an error included, and lets the step go on with the index on Id.
  Side.Try("index on Menge", [&] { t.SetIndexFieldNames("Menge"); });
  t.SetIndexFieldNames("Id");
  Side.Write(Ids(t));
  WriteIndexNames(Side, t);
  // Back to the primary order: the next step gets this same component and searches it by Id.
  t.SetIndexName("");
}

void KeySearches(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  // 7 is present, while 99 and 0 lie beyond either end of the Ids 1 to 20. The position is written
  // after the misses too, since where a failed search leaves the cursor must also agree.
  for (int id : {7, 99, 0}) {
    Side.Write(Flag(("FindKey " + std::to_string(id)).c_str(), t.FindKey({Variant(id)})));
    Side.Write(PositionText(t));
  }
  // An exact hit, a key behind the last row and one before the first.
  for (int id : {5, 99, -3}) {
    t.FindNearest({Variant(id)});
    Side.Write("FindNearest " + std::to_string(id) + ": " + PositionText(t));
  }
  t.SetIndexName("ByName");
  // Id 3 is stored as "Größe 111". The search with a small g shows whether the index treats case,
  // next to an umlaut, in the same way on both sides.
  Side.Write(Flag("FindKey groesse", t.FindKey({Variant(std::string("größe 111"))})));
  Side.Write(PositionText(t));
  // No row has this name in full. The nearest one from there on is "Artikel 120", the row with Id
  // 10.
  t.FindNearest({Variant(std::string("Artikel 12"))});
  Side.Write("FindNearest Artikel 12: " + PositionText(t));
  // The nearest search again, this time through the key buffer: SetKey has to come before the
  // assignment, which would otherwise be aimed at the record, and GotoNearest then uses what the
  // buffer holds.
  t.SetKey();
  t.FieldByName("Name").SetAsString("Größe");
  t.GotoNearest();
  Side.Write("GotoNearest: " + PositionText(t));
  t.SetIndexName("");
}

void Ranges(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  t.SetRange({Variant(5)}, {Variant(9)});
  Side.Write(Flag("ranged", t.Ranged()) + " count " + std::to_string(t.RecordCount()));
  Side.Write(Ids(t));
  // Changes one bound and keeps the other: the range 5 to 9 becomes 5 to 12 once ApplyRange puts
  // it into force.
  t.EditRangeEnd();
  t.FieldByName("Id").SetAsInteger(12);
  t.ApplyRange();
  Side.Write(Ids(t));
  // Row 3 is in the table but outside the range, so this asks whether a key search respects the
  // range.
  Side.Write(Flag("FindKey 3 in range", t.FindKey({Variant(3)})));
  t.CancelRange();
  Side.Write(Flag("ranged", t.Ranged()) + " count " + std::to_string(t.RecordCount()));
  t.SetIndexName("ByName");
  // "Artikel 131" begins with the upper bound but is longer, so it depends on the comparison of
  // strings whether such names still belong to the range. Both sides must draw that line at the
  // same place.
  t.SetRange({Variant(std::string("Artikel"))}, {Variant(std::string("Artikel 13"))});
  Side.Write(Ids(t));
  t.CancelRange();
  t.SetIndexName("");
}

void LocateAndLookup(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  struct Search {
    std::string Fields;
    Variant Values;
    plat::TLocateOptions Options;
  };
  // By FillArticle's rules, Menge 3 with Code C2 is Id 10 (10 % 7 = 3, 10 % 4 = 2) and Preis 6.25
  // is Id 5. "größe 1" needs both options to match a stored name, and Id 1000 matches nothing. The
  // last search goes to a memo field.
  const Search searches[] = {
      {"Id", Variant(11), 0},
      {"Name", Variant(std::string("größe 1")), plat::loCaseInsensitive | plat::loPartialKey},
      {"Menge;Code", Variant(std::vector<Variant>{Variant(3), Variant(std::string("C2"))}), 0},
      {"Preis", Variant(6.25), 0},
      {"Id", Variant(1000), 0},
      {"Notiz", Variant(std::string("x")), 0},
  };
  for (const Search& s : searches) {
    // One Try per search, so that a search that raises does not keep the following ones from
    // running.
    Side.Try("Locate " + s.Fields, [&] {
      Side.Write(Flag("found", t.Locate(s.Fields, s.Values, s.Options)));
      Side.Write(PositionText(t));
    });
  }
  // Gives the cursor a known place before the lookups. The position written at the end of the step
  // shows whether they left it there.
  t.SetRecNo(2);
  const Variant name = t.Lookup("Id", Variant(8), "Name");
  Side.Write("Lookup 8: " + name.AsString());
  Side.Write(Flag("Lookup 80 null", t.Lookup("Id", Variant(80), "Name").IsNull()));
  // Two result fields come back as an array. Code C1 with Menge 5 is Id 5, whose Preis is 6.25.
  // The IsArray test below keeps a lookup without a hit from being indexed.
  const Variant both = t.Lookup("Code;Menge", Variant(std::vector<Variant>{Variant(std::string("C1")), Variant(5)}),
                                "Id;Preis");
  Side.Write(Flag("Lookup array", both.IsArray()) +
             (both.IsArray() ? " " + both.AsArray()[0].AsString() + " " + both.AsArray()[1].AsString() : ""));
  Side.Write(PositionText(t));
}

// ---- Filters ----------------------------------------------------------------------------------

void Filters(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  // Preis < 20 means Id < 16, and Menge > 3 leaves the remainders 4, 5 and 6 of the division by 7:
  // Ids 4, 5, 6, 11, 12 and 13.
  t.SetFilterText("Menge > 3 AND Preis < 20");
  t.SetFiltered(true);
  Side.Write(Ids(t) + " count " + std::to_string(t.RecordCount()));
  // The optimisation level is written too, so two sides that find the same rows in different ways
  // are told apart.
  Side.Write("filter count " + std::to_string(t.FilterRecordCount()) + " level " +
             std::to_string(static_cast<int>(t.FilterOptimizeLevel())));
  t.SetFilterText("Id >= 4 AND Id <= 9");
  Side.Write(Ids(t) + " level " + std::to_string(static_cast<int>(t.FilterOptimizeLevel())));
  std::vector<std::string> asked;
  // Comes on top of the expression filter, which still holds Ids 4 to 9, so the odd ones 5, 7 and
  // 9 remain. When the text is emptied below, the callback filters alone.
  t.SetOnFilterRecord([&](plat::TDataSet& d, bool& accept) {
    asked.push_back(d.FieldByName("Id").AsString());
    accept = d.FieldByName("Id").AsInteger() % 2 == 1;
  });
  Side.Write(Ids(t));
  t.SetFilterText("");
  Side.Write(Ids(t));
  // Id 4 exists, but the callback rejects even Ids, so this searches for a hidden row.
  Side.Write(Flag("FindKey 4 filtered", t.FindKey({Variant(4)})));
  // The callback refers to a local of this step, while the component lives on for later steps, so
  // it has to go before the function returns.
  t.SetOnFilterRecord(nullptr);
  // An unfinished expression, set while filtering is switched on. What counts is that both sides
  // give the same error.
  Side.Try("bad filter", [&] { t.SetFilterText("Menge >"); });
  t.SetFiltered(false);
  // The asterisk asks for names that begin with "Größe". Text and options are set while filtering
  // is off, so they take effect together.
  t.SetFilterText("Name = 'Größe*'");
  t.SetFilterOptions(plat::foCaseInsensitive);
  t.SetFiltered(true);
  Side.Write(Ids(t));
  t.SetFiltered(false);
  t.SetFilterText("");
  Side.Write(Flag("FindFirst", t.FindFirst()));
}

// ---- Editing with BLOBs and events ------------------------------------------------------------

void LogEvents(TNIMBRATable& Table, std::vector<std::string>& Log) {
  // The handlers keep a reference to Log, so they must be taken off the table before Log goes out
  // of scope. The names are string literals, so keeping the bare pointer is enough.
  auto note = [&Log](const char* what) { return [&Log, what](plat::TDataSet&) { Log.push_back(what); }; };
  Table.BeforeInsert = note("BeforeInsert");
  Table.AfterInsert = note("AfterInsert");
  Table.BeforeEdit = note("BeforeEdit");
  Table.AfterEdit = note("AfterEdit");
  Table.BeforePost = note("BeforePost");
  Table.AfterPost = note("AfterPost");
  Table.BeforeDelete = note("BeforeDelete");
  Table.AfterDelete = note("AfterDelete");
  Table.BeforeCancel = note("BeforeCancel");
  Table.AfterCancel = note("AfterCancel");
}

// Empties the log after writing it, so each line holds the events since the one before. Their
// order is part of the comparison.
void WriteEvents(DifferentialSide& Side, std::vector<std::string>& Log) {
  std::string text = "events";
  for (const std::string& event : Log) text += " " + event;
  Side.Write(text);
  Log.clear();
}

void Edits(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  std::vector<std::string> log;
  LogEvents(t, log);
  // Row 3 has a short memo and no graphic. It gets Memo(33) with 5289 characters and a graphic of
  // 531 bytes, so one BLOB grows and the other is created in the same Post.
  t.FindKey({Variant(3)});
  t.Edit();
  t.FieldByName("Name").SetAsString("Geändert");
  t.FieldByName("Notiz").SetAsString(Memo(33));
  t.FieldByName("Bild").SetAsString(Graphic(33));
  t.Post();
  Side.Write(PositionText(t));
  WriteEvents(Side, log);
  t.Insert();
  FillArticle(t, 100);
  // Replaces the memo FillArticle has just set, still before Post: 5000 plain characters with an
  // umlaut at the very end, where a cut would be noticed.
  t.FieldByName("Notiz").SetAsString(std::string(5000, 'x') + "ü");
  t.Post();
  Side.Write(PositionText(t));
  WriteEvents(Side, log);
  t.Append();
  t.FieldByName("Id").SetAsInteger(100);
  Side.Try("duplicate", [&] { t.Post(); });
  // The refused Post leaves the new row unfinished in the table. Cancel discards it, so that the
  // searches and edits below start from a browsing table, and its events join those in the log.
  t.Cancel();
  WriteEvents(Side, log);
  t.FindKey({Variant(4)});
  t.Delete();
  Side.Write(PositionText(t));
  WriteEvents(Side, log);
  // Row 5 has a graphic and a NULL memo. The edit turns both round: the graphic becomes NULL, and
  // the memo becomes an empty string, which need not read back like NULL.
  t.FindKey({Variant(5)});
  t.Edit();
  t.FieldByName("Bild").Clear();
  t.FieldByName("Notiz").SetAsString("");
  t.Post();
  Side.Write(PositionText(t));
  {
    // The block closes the stream before the cursor leaves the row whose memo it reads.
    std::unique_ptr<plat::TStream> memo = t.CreateBlobStream(&t.FieldByName("Notiz"), plat::bmRead);
    Side.Write("memo stream size " + std::to_string(memo->Size()));
  }
  t.FindKey({Variant(6)});
  Side.Write("memo size " + std::to_string(t.FieldByName("Notiz").AsString().size()));
  LogEvents(t, log);
  // All ten handlers are cleared, as they refer to the local log and the component is used again
  // by later steps.
  t.BeforeInsert = nullptr;
  t.AfterInsert = nullptr;
  t.BeforeEdit = t.AfterEdit = t.BeforePost = t.AfterPost = nullptr;
  t.BeforeDelete = t.AfterDelete = t.BeforeCancel = t.AfterCancel = nullptr;
  WriteRows(Side, t);
}

void Bookmarks(DifferentialSide& Side) {
  TNIMBRATable& t = Opened(Side, "Artikel");
  t.SetRecNo(2);
  const plat::TBookmark second = t.Bookmark();
  t.SetRecNo(6);
  const plat::TBookmark sixth = t.Bookmark();
  // Asks for all three answers: earlier against later, later against earlier, and a bookmark
  // against itself.
  Side.Write("compare " + std::to_string(t.CompareBookmarks(second, sixth)) + " " +
             std::to_string(t.CompareBookmarks(sixth, second)) + " " +
             std::to_string(t.CompareBookmarks(second, second)));
  t.GotoBookmark(second);
  Side.Write(PositionText(t));
  Side.Write(Flag("valid", t.BookmarkValid(sixth)));
  // Moves to the bookmarked row to delete it, so the bookmark then points at a row that is gone.
  // Both the test of its validity and the attempt to go there are recorded.
  t.GotoBookmark(sixth);
  t.Delete();
  Side.Write(Flag("valid after delete", t.BookmarkValid(sixth)));
  Side.Try("goto deleted", [&] { t.GotoBookmark(sixth); });
  Side.Write(PositionText(t));
}

// ---- Locks --------------------------------------------------------------------------------------

TNIMBRATable& OpenedElsewhere(DifferentialSide& Side, const std::string& Key, const std::string& TableName) {
  // OtherTable gives a table of the side's second session, so its locks do not belong to the
  // session whose tables Opened returns.
  TNIMBRATable& table = Side.OtherTable(Key, TableName);
  if (!table.Active()) table.Open();
  return table;
}

// Another session's locks refuse this session's changes until they go.
void LocksOfAnotherSession(DifferentialSide& Side) {
  TNIMBRATable& mine = Opened(Side, "Artikel");
  TNIMBRATable& theirs = OpenedElsewhere(Side, "Artikel@2", "Artikel");
  mine.FindKey({Variant(9)});
  theirs.FindKey({Variant(9)});
  // Edit takes the record lock that the following line runs into. Their Post further down gives it
  // up again.
  theirs.Edit();
  Side.Try("edit a record locked elsewhere", [&] { mine.Edit(); });
  // Runs on whatever the outcome: if the edit was granted after all, it is cancelled here, so the
  // step goes on from a browsing table without a record lock.
  if (mine.State() != plat::dsBrowse) mine.Cancel();
  theirs.FieldByName("Menge").SetAsInteger(90);
  theirs.Post();
  Side.Try("edit after their post", [&] {
    mine.Edit();
    // Written inside the edit, to show whether Edit picked up the row as the other session has
    // just posted it.
    Side.Write(PositionText(mine));
    mine.Cancel();
  });
  theirs.LockTable();
  Side.Try("lock a table locked elsewhere", [&] { mine.LockTable(); });
  Side.Try("append to a table locked elsewhere", [&] {
    mine.Append();
    FillArticle(mine, 300);
    mine.Post();
  });
  if (mine.State() != plat::dsBrowse) mine.Cancel();
  theirs.UnlockTable();
  // Each session takes one semaphore and asks for the one the other holds. Once 3 is given back,
  // the earlier refusal is tried again, and mine then frees both, so no later step meets them
  // locked.
  Side.Write(Flag("their semaphore 3", theirs.LockSemaphore(3)));
  Side.Write(Flag("my semaphore 3", mine.LockSemaphore(3)));
  Side.Write(Flag("my semaphore 4", mine.LockSemaphore(4)));
  Side.Write(Flag("their semaphore 4", theirs.LockSemaphore(4)));
  theirs.UnlockSemaphore(3);
  Side.Write(Flag("my semaphore 3 now", mine.LockSemaphore(3)));
  mine.UnlockSemaphore(3);
  mine.UnlockSemaphore(4);
  // The same row 300 that was tried under the lock, so what differs between the two attempts is
  // the lock alone.
  Side.Try("append after the unlock", [&] {
    mine.Append();
    FillArticle(mine, 300);
    mine.Post();
  });
  Side.Write(Ids(mine));
  Side.DropTable("Artikel@2");
}

// Two components of one session meet at a record lock, unlike in LocksOfAnotherSession. Nothing
// here asserts who wins; the lines only have to be equal on both sides. Artikel2 stays open for
// the next step, which drops it.
void RecordLocks(DifferentialSide& Side) {
  TNIMBRATable& first = Opened(Side, "Artikel");
  TNIMBRATable& second = Opened(Side, "Artikel2", "Artikel");
  first.FindKey({Variant(7)});
  second.FindKey({Variant(7)});
  first.Edit();
  Side.Write(Flag("locked", first.RecordIsLocked()));
  Side.Try("second edit", [&] { second.Edit(); });
  first.Cancel();
  Side.Write(Flag("locked after cancel", first.RecordIsLocked()));
  Side.Try("second edit again", [&] {
    second.Edit();
    second.FieldByName("Menge").SetAsInteger(70);
    second.Post();
  });
  // The change was made through the other component, so first is refreshed before its position is
  // written.
  first.Refresh();
  Side.Write(PositionText(first));
}

void TableLocksAndSemaphores(DifferentialSide& Side) {
  TNIMBRATable& first = Opened(Side, "Artikel");
  TNIMBRATable& second = Opened(Side, "Artikel2", "Artikel");
  // Held while the second component tries to lock and to edit, then freed, so that the semaphore
  // part runs without a table lock.
  first.LockTable();
  Side.Write(Flag("table locked", first.TableIsLocked()));
  Side.Try("second lock", [&] { second.LockTable(); });
  Side.Try("second edit", [&] {
    second.First();
    second.Edit();
  });
  if (second.State() != plat::dsBrowse) second.Cancel();
  first.UnlockTable();
  Side.Write(Flag("table locked", first.TableIsLocked()));
  Side.Write(Flag("semaphore 5", first.LockSemaphore(5)));
  Side.Write(Flag("semaphore 5 again", second.LockSemaphore(5)));
  Side.Write(Flag("semaphore 6", second.LockSemaphore(6)));
  // First gives 5 back, so the next line shows whether the second component can have it now.
  // Second then frees 5 and 6 before it is dropped.
  Side.Write(Flag("unlock 5", first.UnlockSemaphore(5)));
  Side.Write(Flag("semaphore 5 now", second.LockSemaphore(5)));
  second.UnlockSemaphore(5);
  second.UnlockSemaphore(6);
  Side.DropTable("Artikel2");
}

// ---- Transactions -------------------------------------------------------------------------------

void EditName(TNIMBRATable& Table, int Id, const std::string& Name) {
  // Needs the primary index to be active and Id to exist: the result of FindKey is not looked at,
  // so after a miss the edit would apply to whatever row is current. An error in Edit or Post
  // passes to the caller.
  Table.FindKey({Variant(Id)});
  Table.Edit();
  Table.FieldByName("Name").SetAsString(Name);
  Table.Post();
}

void WholeTransactions(DifferentialSide& Side) {
  nimbra::TNIMBRADatabase& db = Side.Database();
  TNIMBRATable& t = Opened(Side, "Artikel");
  db.StartTransaction();
  Side.Write(Flag("in transaction", db.InTransaction()));
  EditName(t, 8, "Zurückgerollt");
  t.Append();
  FillArticle(t, 200);
  t.Post();
  // A second start inside a running transaction. Whatever it answers, the Rollback below must
  // still undo both the changed name and row 200.
  Side.Try("start twice", [&] { db.StartTransaction(); });
  db.Rollback();
  Side.Write(Flag("in transaction", db.InTransaction()));
  // The rollback changed the data underneath the open table, so it is refreshed before it is read.
  // Row 8 should then show its old name, "Artikel 146", and Id 200 be missing.
  t.Refresh();
  Side.Write(Ids(t));
  Side.Write(Flag("FindKey 8", t.FindKey({Variant(8)})) + " " + t.FieldByName("Name").AsString());
  // The same kind of changes, this time committed. In the list that follows, 201 appears and 200
  // does not, which tells the two endings apart.
  db.StartTransaction();
  EditName(t, 8, "Bestätigt");
  t.Append();
  FillArticle(t, 201);
  t.Post();
  db.Commit();
  t.Refresh();
  Side.Write(Ids(t));
  Side.Try("commit without", [&] { db.Commit(); });
}

void RestrictedTransactions(DifferentialSide& Side) {
  nimbra::TNIMBRADatabase& db = Side.Database();
  TNIMBRATable& articles = Opened(Side, "Artikel");
  TNIMBRATable& stock = Opened(Side, "Bestand");
  plat::TStringList tables;
  tables.Add("Bestand");
  // The transaction covers Bestand only. The next two lines edit a table on the list and one that
  // is not on it, and the names read after the rollback show what became of either edit.
  Side.Try("start", [&] { db.StartTransaction(&tables); });
  Side.Try("edit listed", [&] { EditName(stock, 1, "Im Bestand"); });
  Side.Try("edit other", [&] { EditName(articles, 9, "Außerhalb"); });
  db.Rollback();
  stock.Refresh();
  articles.Refresh();
  Side.Write(Flag("FindKey 1", stock.FindKey({Variant(1)})) + " " + stock.FieldByName("Name").AsString());
  Side.Write(Flag("FindKey 9", articles.FindKey({Variant(9)})) + " " + articles.FieldByName("Name").AsString());
  // A listed table that no dataset has open yet.
  stock.Close();
  db.StartTransaction(&tables);
  stock.Open();
  EditName(stock, 2, "Bestätigt");
  db.Commit();
  WriteRows(Side, stock);
}

// ---- Cached updates -----------------------------------------------------------------------------

void CachedUpdates(DifferentialSide& Side) {
  TNIMBRATable& mine = Opened(Side, "Bestand");
  TNIMBRATable& other = Opened(Side, "Bestand2", "Bestand");
  mine.BeginCachedUpdates();
  EditName(mine, 3, "Gecacht");
  mine.Append();
  FillArticle(mine, 30);
  mine.Post();
  // Changes the row that mine has changed only in its cache so far. The two versions meet when the
  // cache is applied, which is the conflict this step needs. EditName and the appended row 30
  // above are still unsaved at this point.
  EditName(other, 3, "Dazwischen");
  std::vector<std::string> answers;
  mine.OnCachedUpdateError = [&](plat::TDataSet&, nimbra::TNIMBRARecord& record, const std::exception& e,
                                 nimbra::TUpdateType type, plat::TUpdateAction& action) {
    Side.Write("cache error type " + std::to_string(static_cast<int>(type)) + " on " +
               record.FieldByName("Name").AsString() + ": " + e.what());
    // Passes over the conflicting update, so the rest of the cache, the new row 30, can still be
    // dealt with. The rows written at the end show which of the two names row 3 kept.
    action = plat::uaSkip;
  };
  Side.Try("apply", [&] { mine.ApplyCachedUpdates(); });
  mine.OnCachedUpdateError = nullptr;
  Side.Write(Flag("caching", mine.CachingUpdates()));
  mine.Refresh();
  WriteRows(Side, mine);
  Side.DropTable("Bestand2");
}

// ---- Maintenance --------------------------------------------------------------------------------

void CopyOptimizeVerifyRepair(DifferentialSide& Side) {
  // Drops the open component, so that the next line gets a closed one. The table on disk stays.
  Side.DropTable("Artikel");
  TNIMBRATable& source = Side.Table("Artikel");
  source.CopyTable("", "Kopie");  // "": the table's own database, on both sides
  WriteTableNames(Side);
  TNIMBRATable& copy = Side.Table("Kopie");
  copy.Open();
  Side.Write(Ids(copy));
  copy.Close();
  // The copy is closed before it is rebuilt in the order of ByName, verified and repaired. The Ids
  // written afterwards show that its rows survived.
  copy.OptimizeTable("ByName");
  Side.Write(Flag("verify", copy.VerifyTable()));
  Side.Write(Flag("repair", copy.RepairTable()));
  copy.Open();
  Side.Write(Ids(copy));
  copy.Close();
  Side.Try("copy onto itself", [&] { source.CopyTable("", "Artikel"); });
}

void AlterWithDataLost(DifferentialSide& Side) {
  TNIMBRATable& copy = Side.Table("Kopie");
  // AlterTable works from the definitions held by the component, so these have to describe the
  // present table before two fields are changed in them.
  copy.Open();
  copy.Close();
  copy.UpdateIndexDefs();
  // Names such as "Artikel 137" have 11 characters and no longer fit into 6, and the line below
  // removes a filled field. Both give AlterTable data to lose.
  copy.TableFieldDefs().Find("Name")->SetSize(6);
  copy.TableFieldDefs().Delete(copy.TableFieldDefs().Find("Code")->Index());
  std::vector<std::string> causes;
  copy.OnDataLost = [&](plat::TDataSet&, uint8_t Cause, const std::string& Context, bool& Continue,
                        bool& StopAsking) {
    causes.push_back(std::to_string(Cause) + " " + Context);
    Continue = true;
    // Asks not to be called again, so the number of calls and the first cause, which are written
    // below, show whether this answer is obeyed.
    StopAsking = true;
  };
  copy.AlterTable();
  copy.OnDataLost = nullptr;
  Side.Write("data lost asked " + std::to_string(causes.size()) + (causes.empty() ? "" : ": " + causes.front()));
  copy.Open();
  WriteRows(Side, copy);
  copy.Close();
}

void IndexesEmptyRenameDelete(DifferentialSide& Side) {
  TNIMBRATable& copy = Side.Table("Kopie");
  // ixDescending turns both fields round, while DescFields turns Menge alone. Rows 10 and 17 both
  // get Menge 3: the first index puts 17 before 10, the second 10 before 17.
  copy.AddIndex({.Name = "ByMenge", .Fields = "Menge;Id", .Options = plat::IndexOption(plat::ixDescending)});
  copy.AddIndex({.Name = "ByMengeDesc", .Fields = "Menge;Id", .DescFields = "Menge"});
  copy.Open();
  copy.SetIndexName("ByMenge");
  Side.Write(Ids(copy));
  // Descending by Menge, ascending by Id within one Menge.
  copy.SetIndexName("ByMengeDesc");
  Side.Write(Ids(copy));
  copy.Last();
  Side.Write(PositionText(copy));
  // One value for an index of two fields, so the search goes by its leading field.
  Side.Write(Flag("FindKey Menge 5", copy.FindKey({Variant(5)})));
  Side.Write(PositionText(copy));
  WriteIndexNames(Side, copy);
  // Leaves the index before it is deleted, or the component would ask for a missing one at its
  // next Open.
  copy.SetIndexName("");
  copy.Close();
  copy.DeleteIndex("ByMenge");
  copy.DeleteIndex("ByMengeDesc");
  Side.Try("delete again", [&] { copy.DeleteIndex("ByMenge"); });
  copy.Open();
  WriteIndexNames(Side, copy);
  copy.Close();
  copy.EmptyTable();
  copy.Open();
  Side.Write("count " + std::to_string(copy.RecordCount()));
  copy.Close();
  copy.RenameTable("Umbenannt");
  // Tells whether the component follows its table to the new name. DeleteTable below relies on the
  // same name.
  Side.Write(Flag("exists", copy.Exists()));
  WriteTableNames(Side);
  copy.DeleteTable();
  WriteTableNames(Side);
  Side.DropTable("Kopie");
}

// ---- Transfer -----------------------------------------------------------------------------------

void ImportExport(DifferentialSide& Side) {
  TNIMBRATable& articles = Opened(Side, "Artikel");
  int progress = 0;
  // Just whether there was any progress is written, not the number of calls, which may depend on
  // how a side does the work.
  articles.OnExportProgress = [&](plat::TDataSet&, uint16_t) { ++progress; };
  articles.ExportTable({.FileName = Side.FileName("artikel.txt"), .Headers = true,
                        .Fields = {"Id", "Name", "Preis", "Menge"}});
  articles.OnExportProgress = nullptr;
  Side.Write(Flag("export progress", progress > 0));
  articles.Close();
  // Eingang takes over the structure of Artikel. It has to start without rows, because the import
  // brings the Ids of Artikel and they would collide.
  articles.CopyTable("", "Eingang", false);
  TNIMBRATable& target = Opened(Side, "Eingang");
  // Four of the fields travel through the text file, so the others are left unset in the imported
  // rows.
  target.ImportTable({.FileName = Side.FileName("artikel.txt"), .Headers = true,
                      .Fields = {"Id", "Name", "Preis", "Menge"}});
  WriteRows(Side, target);
  // A missing source file and, below, an unknown field name: the two refusals must read the same
  // on both sides.
  Side.Try("import missing", [&] { target.ImportTable({.FileName = Side.FileName("fehlt.txt")}); });
  Side.Try("export bad field", [&] {
    target.ExportTable({.FileName = Side.FileName("x.txt"), .Fields = {"Fehlt"}});
  });
}

void Streams(DifferentialSide& Side) {
  TNIMBRATable& articles = Opened(Side, "Artikel");
  plat::TMemoryStream stream;
  articles.SaveToStream(stream);
  Side.Write("stream size " + std::to_string(stream.Size()));
  TNIMBRATable& target = Side.Table("Eingang");
  // The import left rows with the same Ids in Eingang, so they are removed before the stream
  // brings them again. The table is closed for that and opened anew for the load.
  target.Close();
  target.EmptyTable();
  target.Open();
  target.LoadFromStream(stream);
  WriteRows(Side, target);
  plat::TMemoryStream broken;
  // Ten bytes that are no saved table. The count written after the refused load shows what it did
  // to the rows already there.
  broken.WriteBuffer("kein Strom", 10);
  Side.Try("load broken", [&] { target.LoadFromStream(broken); });
  Side.Write("count " + std::to_string(target.RecordCount()));
}

// ---- Backup and restore -------------------------------------------------------------------------

void BackupAndRestore(DifferentialSide& Side) {
  nimbra::TNIMBRADatabase& db = Side.Database();
  Side.DropTable("Eingang");
  TNIMBRATable& articles = Opened(Side, "Artikel");
  articles.Close();
  db.Open();
  plat::TStringList tables;
  tables.Add("Artikel");
  tables.Add("Bestand");
  int progress = 0;
  db.OnBackupProgress = [&](nimbra::TNIMBRADatabase&, const std::string&, uint16_t) { ++progress; };
  Side.Write(Flag("backup", db.Backup(Side.FileName("sicherung.bak"), "Stand vor dem Löschen", 6, tables)));
  db.OnBackupProgress = nullptr;
  Side.Write(Flag("backup progress", progress > 0));
  std::string description;
  plat::TDateTime when = 0;
  plat::TStringList stored;
  Side.Write(Flag("info", db.BackupInfo(Side.FileName("sicherung.bak"), description, when, stored)));
  // The two sides make their backups at different moments, so the time itself would be a
  // difference. It is written only whether the stamp is a plausible recent one.
  Side.Write("description " + description + " tables" + Joined(stored) + Flag(" dated", when > 45000));
  // Emptied after the backup, so the Ids written at the end can have come only from the restore.
  // That asks for Artikel alone, although the backup holds Bestand too.
  articles.EmptyTable();
  plat::TStringList restore;
  restore.Add("Artikel");
  std::vector<std::string> log;
  db.OnRestoreLog = [&](nimbra::TNIMBRADatabase&, const std::string& Line) { log.push_back(Line); };
  Side.Write(Flag("restore", db.Restore(Side.FileName("sicherung.bak"), restore)));
  db.OnRestoreLog = nullptr;
  // As with the progress, the presence of log lines is compared and not their wording.
  Side.Write(Flag("restore log", !log.empty()));
  articles.Open();
  Side.Write(Ids(articles));
  articles.Close();
  Side.Try("info missing",
           [&] { Side.Write(Flag("info", db.BackupInfo(Side.FileName("fehlt.bak"), description, when, stored))); });
}

// ---- The enciphered table ----------------------------------------------------------------------

void EncipheredTable(DifferentialSide& Side) {
  int asked = 0;
  // Opening the table without a password known to the session calls this handler. It adds the
  // password and asks for another attempt, and the number of calls is written as part of the
  // comparison.
  Side.Session().OnPassword = [&](nimbra::TNIMBRASession& Session, bool& Continue) {
    ++asked;
    Session.AddPassword(kTresorPassword);
    Continue = true;
  };
  TNIMBRATable& tresor = Opened(Side, "Tresor");
  // The handler counts in a local of this step, so it must not outlive it.
  Side.Session().OnPassword = nullptr;
  Side.Write("password asked " + std::to_string(asked));
  Side.Write(Flag("encrypted", tresor.Encrypted()));
  // Rows 1 and 5, the second with a graphic, so a BLOB is enciphered as well. The final check of
  // the test relies on exactly these two rows.
  for (int id : {1, 5}) {
    tresor.Append();
    FillArticle(tresor, id);
    tresor.Post();
  }
  WriteRows(Side, tresor);
}

// ---- SQL ----------------------------------------------------------------------------------------

void WriteResult(DifferentialSide& Side, TNIMBRAQuery& Query) {
  // Whether a live result was granted is written together with the rows, because a canned result
  // may hold the same data.
  Side.Write(Flag("live", Query.ResultIsLive()) + " count " + std::to_string(Query.RecordCount()));
  for (Query.First(); !Query.Eof(); Query.Next()) Side.Write(RowText(Query));
}

// The plan line by line, without its timing line.
void WritePlan(DifferentialSide& Side, const TNIMBRAQuery& Query) {
  std::istringstream plan(Query.Plan().Text());
  for (std::string line; std::getline(plan, line);) {
    // Timings differ from run to run, so a line with them would be reported as a difference.
    if (line.find("seconds") == std::string::npos) Side.Write("plan " + line);
  }
}

// The query lives for this call only, so it holds no table open for the statements that follow.
void WriteSelect(DifferentialSide& Side, const std::string& Sql) {
  std::unique_ptr<TNIMBRAQuery> query = Side.Query(Sql);
  query->Open();
  WriteResult(Side, *query);
}

// An engine error as a statement gives it: code, text and place. Errors
// name a local database by its folder and a server's by its name; the
// local folder is written as the name.
std::string StatementErrorText(DifferentialSide& Side) {
  // Rethrows the exception being handled to sort it by type, so this may be called only from
  // inside a catch block; without a current exception, throw ends the program.
  try {
    throw;
  } catch (const nimbra::ENIMBRAEngineError& e) {
    std::string text = e.Message;
    if (!Side.Remote()) {
      // FileName("") is the folder with its separator at the end, which is cut off here so that
      // the bare folder name is found in the text.
      const std::string folder = Side.FileName("").substr(0, Side.FileName("").size() - 1);
      for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), DifferentialSide::kDatabaseName);
    }
    return "error " + std::to_string(e.ErrorCode()) + " \"" + text + "\" line " + std::to_string(e.ErrorLine()) +
           " column " + std::to_string(e.ErrorColumn());
  } catch (...) {
    return testkit::CurrentErrorText();
  }
}

// Runs the query's statement and writes its RowsAffected, or its error.
void Execute(DifferentialSide& Side, const std::string& What, TNIMBRAQuery& Query) {
  // An error becomes a line instead of ending the step, so a step can run failing statements in
  // the middle of others.
  try {
    Query.ExecSQL();
    Side.Write(What + ": rows affected " + std::to_string(Query.RowsAffected()));
  } catch (...) {
    Side.Write(What + ": " + StatementErrorText(Side));
  }
}

// The statement doubles as its label. Line breaks become spaces in the label only, which keeps one
// statement on one transcript line while the engine still counts lines in the original text.
void Execute(DifferentialSide& Side, const std::string& Sql) {
  std::unique_ptr<TNIMBRAQuery> query = Side.Query(Sql);
  std::string what = Sql;
  std::replace(what.begin(), what.end(), '\n', ' ');
  Execute(Side, what, *query);
}

void ParameterisedSelects(DifferentialSide& Side) {
  // First a canned result, then a request for a live one, from the same statement. In each round
  // the query is closed, gets other values and is opened again, so old parameter values must not
  // linger.
  for (const bool live : {false, true}) {
    std::unique_ptr<TNIMBRAQuery> query =
        Side.Query("SELECT Id, Name, Code, Preis, Notiz, Bild FROM Artikel WHERE Menge >= :Mindest AND Name LIKE :Muster");
    query->SetRequestLive(live);
    query->GeneratePlan = true;
    query->ParamByName("Mindest").SetAsInteger(2);
    query->ParamByName("Muster").SetAsString("Größe%");
    query->Open();
    WriteResult(Side, *query);
    WritePlan(Side, *query);
    query->Close();
    query->ParamByName("Mindest").SetAsInteger(5);
    query->ParamByName("Muster").SetAsString("Artikel 1%");
    query->Open();
    WriteResult(Side, *query);
  }
  std::unique_ptr<TNIMBRAQuery> computed =
      Side.Query("SELECT Id, Preis * 1.19 AS Brutto, UPPER(Name) AS Gross FROM Artikel WHERE Id BETWEEN :Von AND :Bis");
  // Asks for a live result although two columns are computed. The first line of WriteResult shows
  // whether it was granted.
  computed->SetRequestLive(true);
  computed->ParamByName("Von").SetAsInteger(3);
  computed->ParamByName("Bis").SetAsInteger(7);
  computed->Open();
  WriteResult(Side, *computed);
  // ORDER BY fixes the order of the groups, so that order cannot become a difference by itself.
  WriteSelect(Side, "SELECT Code, COUNT(*) AS Anzahl, SUM(Preis) AS Summe, MAX(Stand) AS Zuletzt FROM Artikel "
                    "GROUP BY Code ORDER BY Code");
}

void DataChangesWithParameters(DifferentialSide& Side) {
  std::unique_ptr<TNIMBRAQuery> insert = Side.Query(
      "INSERT INTO Artikel (Id, Name, Code, Preis, Stand, Aktiv, Notiz, Menge) "
      "VALUES (:Id, :Name, :Code, :Preis, :Stand, :Aktiv, :Notiz, :Menge)");
  // Prepared once and run four times below, with the parameters changed in between.
  insert->Prepare();
  for (int id : {400, 401, 402}) {
    insert->ParamByName("Id").SetAsInteger(id);
    insert->ParamByName("Name").SetAsString("Über SQL " + std::to_string(id));
    insert->ParamByName("Code").SetAsString("S" + std::to_string(id % 2));
    // Eighths are exact in binary: 401 gives 50.125. No rounding can make the sides differ here.
    insert->ParamByName("Preis").SetAsFloat(id / 8.0);
    insert->ParamByName("Stand").SetAsDateTime(45100.25 + id);
    insert->ParamByName("Aktiv").SetAsBoolean(id % 2 == 0);
    if (id == 401) {
      // Clear leaves a NULL without a type of its own, so the parameter is told first that it is a
      // memo.
      insert->ParamByName("Notiz").SetDataType(plat::ftMemo);
      insert->ParamByName("Notiz").Clear();
    } else {
      insert->ParamByName("Notiz").SetAsMemo(Memo(id % 30));
    }
    insert->ParamByName("Menge").SetAsInteger(id % 7);
    Execute(Side, "insert " + std::to_string(id), *insert);
  }
  // The parameters still hold the values of 402, so running the statement again meets its own row.
  Execute(Side, "insert duplicate", *insert);
  std::unique_ptr<TNIMBRAQuery> update =
      Side.Query("UPDATE Artikel SET Preis = Preis * :Faktor, Name = :Name WHERE Menge = :Menge AND Id < :Bis");
  // The new row 400 is among those updated, since 400 % 7 = 1 and 400 < 402. The factor applies to
  // the old Preis of each row.
  update->ParamByName("Faktor").SetAsFloat(2.5);
  update->ParamByName("Name").SetAsString("Verdoppelt ä");
  update->ParamByName("Menge").SetAsInteger(1);
  update->ParamByName("Bis").SetAsInteger(402);
  Execute(Side, "update", *update);
  std::unique_ptr<TNIMBRAQuery> remove = Side.Query("DELETE FROM Artikel WHERE Code = :Code OR Id = :Id");
  // S0 went to the even Ids 400 and 402, and 401 has S1 and stays. With row 13 that makes three
  // rows. The repeated delete then finds none and shows how zero is reported.
  remove->ParamByName("Code").SetAsString("S0");
  remove->ParamByName("Id").SetAsInteger(13);
  Execute(Side, "delete", *remove);
  Execute(Side, "delete again", *remove);
  WriteSelect(Side, "SELECT * FROM Artikel WHERE Id > 10 ORDER BY Id");
}

std::string InTransaction(DifferentialSide& Side) { return Flag("in transaction", Side.Database().InTransaction()); }

void StatementsRolledBack(DifferentialSide& Side) {
  // AND binds more tightly than OR, so this reads rows 14 to 16 and, in addition, 500. It is run
  // after each stage and shows the inserted, changed and deleted rows side by side.
  const std::string check = "SELECT Id, Name, Menge FROM Artikel WHERE Id >= 14 AND Id <= 16 OR Id = 500";
  Execute(Side, "START TRANSACTION");
  Side.Write(InTransaction(Side));
  Execute(Side, "INSERT INTO Artikel (Id, Name) VALUES (500, 'Vorläufig')");
  std::unique_ptr<TNIMBRAQuery> update = Side.Query("UPDATE Artikel SET Menge = Menge + :Plus WHERE Id >= :Ab");
  update->ParamByName("Plus").SetAsInteger(1000);
  update->ParamByName("Ab").SetAsInteger(14);
  Execute(Side, "update", *update);
  WriteSelect(Side, check);
  // A start inside a running transaction. The ROLLBACK after it has to bring back the state before
  // the first start.
  Execute(Side, "START TRANSACTION");
  Execute(Side, "ROLLBACK");
  Side.Write(InTransaction(Side));
  WriteSelect(Side, check);
  // Now the component starts and ends the transaction while the work is done by statements, so
  // both ways must share the same transaction of the session.
  Side.Database().StartTransaction();
  Execute(Side, "update in the component's transaction", *update);
  Execute(Side, "DELETE FROM Artikel WHERE Id = 15");
  Side.Database().Rollback();
  Side.Write(InTransaction(Side));
  WriteSelect(Side, check);
  Side.Database().StartTransaction();
  Execute(Side, "DELETE FROM Artikel WHERE Id = 16");
  // Started by the component and ended by a statement. Row 16 is gone for good after this, while
  // 15 came back with the earlier rollback.
  Execute(Side, "COMMIT");
  Side.Write(InTransaction(Side));
  // No transaction is left at this point, so this records how a rollback without one is answered.
  Execute(Side, "ROLLBACK");
  WriteSelect(Side, check);
}

void LiveResultEdited(DifferentialSide& Side) {
  std::unique_ptr<TNIMBRAQuery> query = Side.Query("SELECT * FROM Artikel WHERE Menge >= :Mindest");
  query->SetRequestLive(true);
  query->ParamByName("Mindest").SetAsInteger(3);
  query->Open();
  Side.Write(Flag("live", query->ResultIsLive()) + Flag(" can modify", query->CanModify()) + " count " +
             std::to_string(query->RecordCount()));
  query->First();
  Side.Write(PositionText(*query));
  query->Next();
  query->Next();
  Side.Write(PositionText(*query));
  query->Last();
  Side.Write(PositionText(*query));
  Side.Write("moved " + std::to_string(query->MoveBy(-3)));
  // Taken before the jumps below, so that returning to it checks bookmarks within a filtered
  // result.
  const plat::TBookmark mark = query->Bookmark();
  query->SetRecNo(2);
  Side.Write(PositionText(*query));
  Side.Write(Flag("Locate 9", query->Locate("Id", Variant(9), 0)));
  Side.Write(PositionText(*query));
  // FillArticle gives row 1 a Menge of 1, below the bound of 3: it is in the table, but not meant
  // to be in this result.
  Side.Write(Flag("Locate 1", query->Locate("Id", Variant(1), 0)));
  query->GotoBookmark(mark);
  Side.Write(PositionText(*query));
  query->Edit();
  query->FieldByName("Name").SetAsString("Im Ergebnis geändert");
  query->FieldByName("Notiz").SetAsString(Memo(7));
  query->Post();
  Side.Write(PositionText(*query));
  query->Edit();
  query->FieldByName("Menge").SetAsInteger(0);  // leaves the result's condition
  query->Post();
  // The count and the new position show whether the edited row has left the result and where the
  // cursor went.
  Side.Write("count " + std::to_string(query->RecordCount()) + " " + PositionText(*query));
  query->Append();
  // 600 % 7 = 5 meets the condition, so the new row belongs to the result. It also carries the
  // largest BLOBs of the workload, a memo of over 96000 characters and a graphic of 4500 bytes.
  FillArticle(*query, 600);
  query->Post();
  Side.Write("count " + std::to_string(query->RecordCount()) + " " + PositionText(*query));
  query->SetRecNo(1);
  query->Delete();
  Side.Write("count " + std::to_string(query->RecordCount()) + " " + PositionText(*query));
  query->Append();
  query->FieldByName("Id").SetAsInteger(600);
  Side.Try("duplicate", [&] { query->Post(); });
  // The duplicate may leave an unfinished row behind, which must be gone before the result is
  // refreshed.
  if (query->State() != plat::dsBrowse) query->Cancel();
  query->Refresh();
  WriteResult(Side, *query);
  query->Close();
  // Reads the table through a new query, to show that the edits made in the live result were
  // really stored.
  WriteSelect(Side, "SELECT Id, Name, Menge, Notiz FROM Artikel WHERE Id = 600 OR Name = 'Im Ergebnis geändert'");
}

void Definitions(DifferentialSide& Side) {
  Execute(Side, "CREATE TABLE Lieferant (Nr INTEGER, Firma VARCHAR(30), Ort VARCHAR(20), PRIMARY KEY (Nr))");
  Execute(Side, "CREATE INDEX ByOrt ON Lieferant (Ort DESC)");
  std::unique_ptr<TNIMBRAQuery> insert = Side.Query("INSERT INTO Lieferant (Nr, Firma, Ort) VALUES (:Nr, :Firma, :Ort)");
  const std::pair<const char*, const char*> firms[] = {{"Müller & Söhne", "Köln"}, {"Holz AG", "Bremen"},
                                                       {"Stuhlbau", "Zwickau"}};
  for (int i = 0; i < 3; ++i) {
    insert->ParamByName("Nr").SetAsInteger(i + 1);
    insert->ParamByName("Firma").SetAsString(firms[i].first);
    insert->ParamByName("Ort").SetAsString(firms[i].second);
    Execute(Side, "insert", *insert);
  }
  insert.reset();  // a prepared statement keeps its table open
  // The new field goes to the second place, and Ort shrinks to 4 characters: "Köln" still fits,
  // while "Bremen" and "Zwickau" do not. The query below shows what is left of them.
  Execute(Side, "ALTER TABLE Lieferant ADD Rabatt FLOAT AT 2, REDEFINE Ort VARCHAR(4)");
  std::unique_ptr<TNIMBRAQuery> query = Side.Query("SELECT * FROM Lieferant WHERE Ort > 'B' ORDER BY Ort DESC");
  query->GeneratePlan = true;
  query->Open();
  WriteResult(Side, *query);
  WritePlan(Side, *query);
  // Closes the result for the same reason as the insert above, before the index of its table is
  // dropped.
  query.reset();
  WriteTableNames(Side);
  Execute(Side, "DROP INDEX Lieferant.ByOrt");
  // The index has just been dropped, so this one records the error for a missing index.
  Execute(Side, "DROP INDEX Lieferant.ByOrt");
  TNIMBRATable& table = Opened(Side, "Lieferant");
  WriteIndexNames(Side, table);
  // Drops the component, not the table: Lieferant stays in the folder and is part of the final
  // comparison.
  Side.DropTable("Lieferant");
}

void FailingStatements(DifferentialSide& Side) {
  Execute(Side, "SELECT Id\nFROM Artikel WHERE Menge >");
  Execute(Side, "SELECT * FROM Fehlt");
  Execute(Side, "SELECT Fehlt FROM Artikel");
  Execute(Side, "INSERT INTO Artikel (Id, Name) VALUES (3, 'doppelt')");
  // The literal has 45 characters. The line records whether the statement fails or how many rows
  // it changes.
  Execute(Side, "UPDATE Artikel SET Name = 'länger als vierzig Zeichen wird abgeschnitten' WHERE Id = 2");
  Execute(Side, "CREATE TABLE Artikel (Id INTEGER)");
  Execute(Side, "COMMIT");
  std::unique_ptr<TNIMBRAQuery> unset = Side.Query("SELECT * FROM Artikel WHERE Id = :Id");
  // The parameter is never given a value. If the query opens all the same, its rows are written
  // instead of an error.
  Side.Try("unset parameter", [&] {
    unset->Open();
    WriteResult(Side, *unset);
  });
}

// The order is part of the test: the steps share one folder and its components, and build on what
// earlier ones left. Kopie is made by the copy step, altered by the next and deleted by the one
// after; Eingang passes from the import to the streams and is given up by the backup step. A new
// step belongs where the rows it expects exist.
std::vector<testkit::DifferentialStep> Workload() {
  return {
      {"navigation", Navigation},
      {"index switches", IndexSwitches},
      {"key searches", KeySearches},
      {"ranges", Ranges},
      {"locate and lookup", LocateAndLookup},
      {"filters", Filters},
      {"edits with BLOBs", Edits},
      {"bookmarks", Bookmarks},
      {"record locks", RecordLocks},
      {"table locks and semaphores", TableLocksAndSemaphores},
      {"locks of another session", LocksOfAnotherSession},
      {"whole transactions", WholeTransactions},
      {"restricted transactions", RestrictedTransactions},
      {"cached updates", CachedUpdates},
      {"copy, optimise, verify, repair", CopyOptimizeVerifyRepair},
      {"alter with data lost", AlterWithDataLost},
      {"indexes, empty, rename, delete", IndexesEmptyRenameDelete},
      {"import and export", ImportExport},
      {"streams", Streams},
      {"backup and restore", BackupAndRestore},
      {"enciphered table", EncipheredTable},
      {"parameterised SELECTs", ParameterisedSelects},
      {"data changes with parameters", DataChangesWithParameters},
      {"statements rolled back", StatementsRolledBack},
      {"live result edited", LiveResultEdited},
      {"definitions", Definitions},
      {"failing statements", FailingStatements},
  };
}

// The workload over a plain connection, and over an encrypted one whose
// messages are compressed at level 6.
class RemoteDifferentialTest : public testkit::ComponentTest,
                               public ::testing::WithParamInterface<testkit::DifferentialConnection> {};

TEST_P(RemoteDifferentialTest, TheWorkloadGivesTheSameTranscriptAndRowsThroughBothSessions) {
  BuildFixture(dir_.path());
  // The password is handed over separately from the one added in EncipheredTable, because the
  // folders are read once more after the steps and Tresor has to be opened for that.
  const testkit::DifferentialReport report = testkit::RunDifferential(
      {.FixtureFolder = dir_.path(), .Steps = Workload(), .Passwords = {kTresorPassword}, .Connection = GetParam()});
  EXPECT_TRUE(report.Differences.empty()) << report.Text();
  if (const char* file = std::getenv("NIMBRA_DIFFERENTIAL_TRANSCRIPT")) {
    // Opening the file empties it, so when both connections are tested in one run, the transcript
    // of the later one remains.
    std::ofstream out(file);
    for (const testkit::DifferentialSide::Line& line : report.Local) out << "[" << line.Step << "] " << line.Text << "\n";
  }
  // The workload ran: its steps wrote their lines, and the folders hold
  // the rows it changed.
  EXPECT_GT(report.Local.size(), 150u);
  // EncipheredTable stored two rows, and the heading with that count must appear exactly once. It
  // also proves that the enciphered table could be read at the end.
  EXPECT_EQ(std::count(report.LocalRows.begin(), report.LocalRows.end(), "table Tresor 2"), 1);
}

// The last argument names the two runs after their connection, so a failure shows at once which of
// them it concerns. The names must stay distinct, so a further connection needs its own.
INSTANTIATE_TEST_SUITE_P(Connections, RemoteDifferentialTest,
                         ::testing::Values(testkit::DifferentialConnection{},
                                           testkit::DifferentialConnection{.Encrypted = true, .Compression = 6}),
                         [](const auto& Info) { return Info.param.Encrypted ? "Encrypted" : "Plain"; });

}  // namespace
