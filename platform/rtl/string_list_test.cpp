/*
 * Checks TStringList through its public interface, mostly with tables of inputs and expected
 * results that a loop runs one by one. Lists are filled with AddAll and read back with LinesOf, so
 * a failed comparison shows all the lines at once. Tracked objects count their own destructions in
 * an int of the test, which shows who deleted what. Settings such as SetSorted and SetDuplicates
 * come before the lines in most tests, because they decide where Add puts a line and whether it is
 * kept.
 */
#include "platform/rtl/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

using Lines = std::vector<std::string>;

// Reads through the TStrings interface, so it works for derived lists too, and copies the lines,
// so the result stays valid when the list changes.
Lines LinesOf(const TStrings& list) {
  Lines lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

// Lines go in one at a time, so on a sorted list the input order can matter: with dupAccept it
// decides how equal lines end up.
void AddAll(TStrings& list, const Lines& lines) {
  for (const std::string& s : lines) list.Add(s);
}

// Counts its own destructions, to show who deletes list objects.
class Tracked : public TObject {
 public:
  // Keeps a reference, so the counter must outlive each object that reports to it; the tests
  // declare the int first.
  explicit Tracked(int& deleted) : deleted_(deleted) {}
  ~Tracked() override { ++deleted_; }

 private:
  int& deleted_;
};

TEST(StringList, SortedAddFollowsDuplicatesMode) {
  // With dupAccept the list grows as b; A b; a A b; a A b c; a A B b c. With dupIgnore "a" and "B"
  // meet an equal line and are dropped, so the spelling that came first stays.
  const Lines input = {"b", "A", "a", "c", "B"};
  struct Case {
    TDuplicates mode;
    Lines expected;
  };
  const Case cases[] = {
      {TDuplicates::dupIgnore, {"A", "b", "c"}},
      // Find gives the first of equal lines, so a duplicate goes before them.
      {TDuplicates::dupAccept, {"a", "A", "B", "b", "c"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.mode);
    AddAll(list, input);
    EXPECT_EQ(LinesOf(list), c.expected);
  }

  TStringList ignoring;
  ignoring.SetSorted(true);
  AddAll(ignoring, {"b", "A"});
  EXPECT_EQ(ignoring.Add("a"), 0);  // the line already there
  EXPECT_EQ(ignoring.Add("C"), 2);

  TStringList strict;
  strict.SetSorted(true);
  strict.SetDuplicates(TDuplicates::dupError);
  AddAll(strict, {"b", "A"});
  EXPECT_THROW(strict.Add("a"), EListError);
  // The refused line leaves the list as it was.
  EXPECT_EQ(LinesOf(strict), (Lines{"A", "b"}));
}

TEST(StringList, FindGivesMatchOrInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  AddAll(list, {"cherry", "apple", "Banana"});
  struct Case {
    std::string s;
    bool found;
    int index;
  };
  // The sorted order is apple, Banana, cherry. "avocado" belongs between the first two, hence 1,
  // and "zz" goes after them all, hence 3, which is Count() and a valid place to insert.
  const Case cases[] = {
      {"BANANA", true, 1}, {"apple", true, 0},  {"cherry", true, 2}, {"", false, 0},
      {"avocado", false, 1}, {"blueberry", false, 2}, {"zz", false, 3},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a Find that left the index unset would be noticed.
    int index = -1;
    EXPECT_EQ(list.Find(c.s, index), c.found) << c.s;
    EXPECT_EQ(index, c.index) << c.s;
  }

  TStringList dups;
  dups.SetSorted(true);
  dups.SetDuplicates(TDuplicates::dupAccept);
  // Becomes a, b, B, b, x. A binary search may hit any of the three equal lines, so it has to go
  // on to the first one, at 1.
  AddAll(dups, {"x", "b", "B", "b", "a"});
  int index = -1;
  EXPECT_TRUE(dups.Find("b", index));
  EXPECT_EQ(index, 1);  // the first of the three
}

TEST(StringList, IndexOfIgnoresCaseIncludingNonAscii) {
  struct Case {
    std::string s;
    int insensitive;  // the index found with case ignored
    int sensitive;    // and with case respected
  };
  // Unsorted order: Straße, Äpfel, Birnen. Sorted: Birnen, Straße, Äpfel,
  // both by folded code points and by bytes ("Ä" is U+00C4 / U+00E4).
  const Case unsorted[] = {
      {"äPFEL", 1, -1}, {"Äpfel", 1, 1}, {"STRASSE", -1, -1}, {"strAße", 0, -1}, {"Kirschen", -1, -1},
  };
  const Case sorted[] = {
      {"äPFEL", 2, -1}, {"Äpfel", 2, 2}, {"STRASSE", -1, -1}, {"strAße", 1, -1}, {"Kirschen", -1, -1},
  };
  // One list serves all cases of a round. Changing the case setting sorts a sorted list again, and
  // the binary search depends on that, since it must use the same comparison as the order.
  // "STRASSE" is never found because simple folding keeps "ß" as one letter.
  for (bool is_sorted : {false, true}) {
    TStringList list;
    list.SetSorted(is_sorted);
    AddAll(list, {"Straße", "Äpfel", "Birnen"});
    for (const Case& c : is_sorted ? sorted : unsorted) {
      SCOPED_TRACE(c.s + (is_sorted ? " sorted" : " unsorted"));
      // Set again for each case, as the case before it left the list case-sensitive.
      list.SetCaseSensitive(false);
      EXPECT_EQ(list.IndexOf(c.s), c.insensitive);
      list.SetCaseSensitive(true);
      EXPECT_EQ(list.IndexOf(c.s), c.sensitive);
    }
  }
}

TEST(StringList, CaseSensitivityChangesSortOrder) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupAccept);
  list.SetCaseSensitive(true);
  // In byte order the capitals (0x41, 0x42) come before the small letters (0x61, 0x62). Once case
  // is ignored, "A" equals "a" and "B" equals "b", and the stable sort keeps the capital of each
  // pair in front.
  AddAll(list, {"b", "B", "a", "A"});
  EXPECT_EQ(LinesOf(list), (Lines{"A", "B", "a", "b"}));
  list.SetCaseSensitive(false);  // sorts again; equal lines keep their order
  EXPECT_EQ(LinesOf(list), (Lines{"A", "a", "B", "b"}));
}

// A derived list's comparison decides order, Find and IndexOf.
class ReversedList : public TStringList {
 public:
  // Negation swaps -1 and 1 and leaves 0 alone, so equal lines stay equal and the result is still
  // a consistent order, which a binary search needs.
  int CompareStrings(std::string_view a, std::string_view b) const override {
    return -TStringList::CompareStrings(a, b);
  }
};

TEST(StringList, DerivedCompareStringsDecidesOrder) {
  ReversedList list;
  list.SetSorted(true);
  AddAll(list, {"b", "c", "a"});
  EXPECT_EQ(LinesOf(list), (Lines{"c", "b", "a"}));
  // Found only if the search follows the reversed order as well; "A" matches "a" because the
  // inherited comparison ignores case.
  EXPECT_EQ(list.IndexOf("A"), 2);
}

TEST(StringList, TextSplitsOnEveryLineBreakAndJoinsWithCrLf) {
  struct Case {
    std::string text;
    Lines lines;
  };
  // Empty text gives no line at all, while a lone CR LF gives one empty line. In "a\r\r\nb" the
  // first CR stands alone and the second pairs with the LF, so there are two breaks and one empty
  // line between them.
  const Case cases[] = {
      {"", {}},
      {"x", {"x"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two breaks
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"Zeile 1\nZeile 2\r\nZeile 3\rZeile 4", {"Zeile 1", "Zeile 2", "Zeile 3", "Zeile 4"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    // A line already present shows that SetText replaces the lines and does not append.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(LinesOf(list), c.lines) << testing::PrintToString(c.text);
  }

  TStringList list;
  AddAll(list, {"a", "", "ü"});
  EXPECT_EQ(list.Text(), "a\r\n\r\nü\r\n");
  EXPECT_EQ(TStringList().Text(), "");
}

TEST(StringList, OnChangeRunsOncePerUpdate) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  struct Step {
    const char* what;
    std::function<void()> run;
    int expected_changes;
  };
  // The steps share one list and build on each other, so their order matters. The line must be
  // replaced before the list is sorted, since a sorted list refuses SetStrings, and "x" is a
  // duplicate only after the text was set. Sorting counts as a change even though x, Y, z are
  // already in order.
  const Step steps[] = {
      {"add", [&] { list.Add("a"); }, 1},
      {"update with three changes",
       [&] {
         list.BeginUpdate();
         list.Add("b");
         list.Add("c");
         list.Delete(0);
         EXPECT_EQ(changes, 0);
         list.EndUpdate();
       },
       1},
      {"nested update",
       [&] {
         list.BeginUpdate();
         list.BeginUpdate();
         list.Add("d");
         list.EndUpdate();
         // The inner EndUpdate only lowers the count from 2 to 1, so the notification is still
         // held back.
         EXPECT_EQ(changes, 0);
         list.EndUpdate();
       },
       1},
      {"update without change",
       [&] {
         list.BeginUpdate();
         list.EndUpdate();
       },
       0},
      {"unmatched end update", [&] { list.EndUpdate(); }, 0},
      {"set text", [&] { list.SetText("x\ny\nz"); }, 1},
      {"replace a line", [&] { list.SetStrings(1, "Y"); }, 1},
      {"sort", [&] { list.SetSorted(true); }, 1},
      {"ignored duplicate", [&] { list.Add("x"); }, 0},
      {"clear", [&] { list.Clear(); }, 1},
      {"clear an empty list", [&] { list.Clear(); }, 0},
  };
  for (const Step& step : steps) {
    // Reset for each step, so the expected numbers are per step and not running totals.
    changes = 0;
    step.run();
    EXPECT_EQ(changes, step.expected_changes) << step.what;
  }
  // The unmatched EndUpdate must not push the count below zero, or a later BeginUpdate would not
  // start an update.
  EXPECT_EQ(list.UpdateCount(), 0);
}

TEST(StringList, BadIndexOrOperationRaisesListError) {
  TStringList list;
  AddAll(list, {"a", "b"});
  EXPECT_THROW(list.Strings(-1), EListError);
  EXPECT_THROW(list.Strings(2), EListError);
  EXPECT_THROW(list.Objects(2), EListError);
  EXPECT_THROW(list.SetStrings(2, "x"), EListError);
  EXPECT_THROW(list.Delete(2), EListError);
  EXPECT_THROW(list.Insert(3, "x"), EListError);
  EXPECT_THROW(list.Insert(-1, "x"), EListError);
  list.Insert(2, "c");  // inserting at Count appends
  list.Insert(0, "0");
  EXPECT_EQ(LinesOf(list), (Lines{"0", "a", "b", "c"}));
  // Caught by hand because the message is checked too: it must name the bad index.
  try {
    list.Delete(7);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_NE(e.Message.find("7"), std::string::npos) << e.Message;
  }

  list.SetSorted(true);
  // Index 0 is valid here, so it is the sorting that makes both calls fail.
  EXPECT_THROW(list.Insert(0, "x"), EListError);
  EXPECT_THROW(list.SetStrings(0, "x"), EListError);
  EXPECT_EQ(LinesOf(list), (Lines{"0", "a", "b", "c"}));
}

TEST(StringList, ObjectsAreDeletedOnlyByAnOwningList) {
  int deleted = 0;
  // These live on the stack, so a list that deleted them would be an error in itself; the count
  // stays 0 while they are alive.
  Tracked kept1(deleted), kept2(deleted);
  {
    TStringList list;
    list.AddObject("a", &kept1);
    list.AddObject("b", &kept2);
    EXPECT_EQ(list.Objects(1), &kept2);
    EXPECT_EQ(list.IndexOfObject(&kept2), 1);
    list.Delete(0);
    list.Clear();
  }
  EXPECT_EQ(deleted, 0);

  {
    TStringList list;
    list.SetOwnsObjects(true);
    list.SetSorted(true);
    for (const char* s : {"a", "b", "c", "d"}) list.AddObject(s, new Tracked(deleted));
    list.Delete(0);
    EXPECT_EQ(deleted, 1);
    list.SetObjects(0, new Tracked(deleted));  // the replaced one goes
    EXPECT_EQ(deleted, 2);
    // Deleting the old object first would leave the list with a pointer to freed memory, so the
    // same pointer must be recognised.
    list.SetObjects(0, list.Objects(0));  // the same object stays
    EXPECT_EQ(deleted, 2);
    // An ignored duplicate stores nothing: its object stays the caller's.
    Tracked callers(deleted);
    // With "a" deleted the list is b, c, d, so "B" meets the equal line at 0.
    EXPECT_EQ(list.AddObject("B", &callers), 0);
    EXPECT_NE(list.Objects(0), &callers);
    list.Delete(2);
    EXPECT_EQ(deleted, 3);
  }
  // Three were counted inside the block; the objects of "b" and "c" and the local one make six.
  EXPECT_EQ(deleted, 6);  // the last two with the list, then `callers`
}

TEST(StringList, NamesAndValues) {
  TStringList list;
  // The last line has two "=" signs; the split is at the first, so the value keeps the second.
  AddAll(list, {"Server=localhost", "Port=12005", "no separator", "Pfad=C:\\a=b"});
  EXPECT_EQ(list.Names(0), "Server");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(3), "C:\\a=b");
  EXPECT_EQ(list.Values("PORT"), "12005");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.IndexOfName("pfad"), 3);

  list.SetValues("port", "12006");  // replaces, with the new spelling
  EXPECT_EQ(list.Strings(1), "port=12006");
  list.SetValues("User", "Anna");
  EXPECT_EQ(list.Strings(4), "User=Anna");
  // An empty value removes the whole line, so the lines after it move up by one.
  list.SetValues("Server", "");
  EXPECT_EQ(LinesOf(list), (Lines{"port=12006", "no separator", "Pfad=C:\\a=b", "User=Anna"}));
}

TEST(StringList, AssignCopiesLinesAndSettings) {
  TStringList source;
  source.SetSorted(true);
  source.SetDuplicates(TDuplicates::dupError);
  AddAll(source, {"b", "a"});
  int deleted = 0;
  Tracked object(deleted);
  // Allowed on a sorted list, because the order depends on the text alone. Index 0 is "a" after
  // sorting.
  source.SetObjects(0, &object);

  TStringList copy;
  copy.Add("old");
  int changes = 0;
  copy.OnChange = [&] { ++changes; };
  copy.Assign(source);
  // Replacing the old line, the new lines and the settings together count as one change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(LinesOf(copy), (Lines{"a", "b"}));
  EXPECT_EQ(copy.Objects(0), &object);
  EXPECT_TRUE(copy.Sorted());
  // Raises only if both the sorting and dupError were taken over; "A" equals "a" as case is
  // ignored.
  EXPECT_THROW(copy.Add("A"), EListError);

  TStringList owning;
  owning.SetOwnsObjects(true);
  EXPECT_THROW(owning.Assign(source), EListError);
  EXPECT_EQ(owning.Count(), 0);

  TStringList appended;
  appended.Add("z");
  appended.AddStrings(source);
  // Adding a list to itself must stop at the lines it had at the start, three here, although it
  // grows meanwhile.
  appended.AddStrings(appended);
  EXPECT_EQ(LinesOf(appended), (Lines{"z", "a", "b", "z", "a", "b"}));
  EXPECT_EQ(deleted, 0);
}

}  // namespace
}  // namespace plat
