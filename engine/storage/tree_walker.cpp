/*
 * Checks the structure of an index file's pages and reports what is wrong as text, going on past
 * an error where it can. A tree is read level by level from its root: each page is checked alone,
 * then against its neighbours and its parent's entry, and key counts are compared last, when the
 * leaves are known. Chains of pages are followed separately, up to the first bad link. Given the
 * page lists of all owners, a final check finds pages that have no owner or several.
 */
#include "engine/storage/tree_walker.h"

#include <map>
#include <set>

#include "engine/storage/index_records.h"

namespace nimbra {

namespace {

// Cycles end without this limit, as no page is taken twice; it stops a long descent through ever
// deeper pages.
constexpr int kMaxLevels = 64;

std::string PageName(int32_t Number) { return "page " + std::to_string(Number); }

// One internal entry, kept for the counts checked once the levels below are
// known.
struct TChildLink {
  int32_t Parent;
  int32_t Child;
  int32_t Count;
};

// Walks one tree once: Run moves the result out, so an instance cannot be run again. It keeps a
// reference to the source, which must outlive it.
class TWalker {
 public:
  explicit TWalker(const TTreeSource& Source) : S(Source), Seen(static_cast<size_t>(Source.PagesInUse) + 1, false) {}

  // The two lists run in step: parents[i] is the page that links to level[i], with 0 standing for
  // no parent at the root. A root of 0 is an empty tree and gives an empty result without errors.
  TTreeWalk Run() {
    if (S.Root == 0) return std::move(W);
    std::vector<int32_t> level{S.Root};
    std::vector<int32_t> parents{0};
    for (int depth = 1; !level.empty(); ++depth) {
      if (depth > kMaxLevels) {
        Error("the tree is deeper than 64 levels");
        break;
      }
      std::vector<int32_t> next;
      std::vector<int32_t> next_parents;
      WalkLevel(level, parents, depth == 1, next, next_parents);
      level = std::move(next);
      parents = std::move(next_parents);
    }
    // Also runs after the depth error; pages that were not walked then count as holding no keys.
    CheckCounts();
    return std::move(W);
  }

 private:
  void Error(const std::string& Text) { W.Errors.push_back(Text); }
  int Compare(const uint8_t* A, const uint8_t* B) const { return CompareKeyBytes(*S.Order, A, B, S.Settings.KeySize); }

  // Accepts a page number once and marks it as seen, which keeps shared pages and cycles from
  // being walked again. The range test must come first because the number indexes Seen.
  bool Usable(int32_t Number, int32_t Parent) {
    const std::string from = Parent == 0 ? "the root is " : PageName(Parent) + " links to ";
    if (Number < 1 || Number > S.PagesInUse) {
      Error(from + PageName(Number) + ", not a page in use (1.." + std::to_string(S.PagesInUse) + ")");
      return false;
    }
    if (Seen[static_cast<size_t>(Number)]) {
      Error(from + PageName(Number) + ", which was reached before");
      return false;
    }
    Seen[static_cast<size_t>(Number)] = true;
    return true;
  }

  // Reports every fault it finds and stops nothing: WalkLevel still descends through a page of the
  // wrong type, going by IsLeaf.
  void CheckPage(const TPageEntries& Page, int32_t Number, bool Root) {
    const uint8_t type = Page.PageType();
    const bool type_fits = Root ? (type == ptRoot || type == ptRootLeaf) : (type == ptInternal || type == ptLeaf);
    if (!type_fits) Error(PageName(Number) + " has type " + std::to_string(type) + (Root ? " as the root" : ""));
    const uint32_t n = Page.NumberOfKeys();
    if (n == 0) Error(PageName(Number) + " holds no entry");
    // Entries are numbered from 1, so the last pair is n - 1 and n; a page with 0 or 1 entries has
    // no pair to compare.
    for (uint32_t k = 1; k < n; ++k) {
      const int c = Compare(Page.GetKey(k), Page.GetKey(k + 1));
      if (c > 0 || (c == 0 && !S.EqualKeysAllowed))
        Error(PageName(Number) + " entries " + std::to_string(k) + " and " + std::to_string(k + 1) + " are out of order");
    }
    if (Page.IsCompressedLeaf()) {
      // The compression is worked out again on a copy, so that the size stored in the page remains
      // for the comparison.
      TPageEntries packed = Page;
      for (uint32_t k = 1; k <= n; ++k) packed.UpdateCompression(k, true, true);
      packed.CalcCompressedSize();
      if (packed.CompressedSize() != Page.CompressedSize())
        Error(PageName(Number) + " CompressedSize " + std::to_string(Page.CompressedSize()) + ", packed " +
              std::to_string(packed.CompressedSize()));
    } else if (Page.CompressedSize() != 0) {
      Error(PageName(Number) + " CompressedSize " + std::to_string(Page.CompressedSize()) + " on an unpacked page");
    }
    if (Page.PageDataOverflowed()) Error(PageName(Number) + " holds more than fits");
    // On internal pages the record number is a child page, which Usable checks. A RecordsInUse of
    // 0 turns the range check off.
    if (!Page.IsLeaf() || S.RecordsInUse == 0) return;
    for (uint32_t k = 1; k <= n; ++k) {
      const int32_t record = Page.GetRecordNumber(k);
      if (record < 1 || record > S.RecordsInUse)
        Error(PageName(Number) + " entry " + std::to_string(k) + " points to record " + std::to_string(record));
    }
  }

  // Copies the outer keys, because the page itself is gone after its turn in WalkLevel. They stay
  // empty for a page without entries, so users must test NumberOfKeys first.
  TTreePageSummary Summary(const TPageEntries& Page, int32_t Number) const {
    TTreePageSummary s{Number, Page.PageType(), Page.LeftNumber(), Page.RightNumber(), Page.NumberOfKeys(), {}, {}};
    if (Page.NumberOfKeys() > 0) {
      s.FirstKey.assign(Page.GetKey(1), Page.GetKey(1) + S.Settings.KeySize);
      s.LastKey.assign(Page.GetKey(Page.NumberOfKeys()), Page.GetKey(Page.NumberOfKeys()) + S.Settings.KeySize);
    }
    return s;
  }

  // Reads one level from left to right and gathers the next in the same order, which CheckLinks
  // takes as the order of siblings. A page that is refused or unreadable is left out of the level,
  // so its neighbours are reported too: with 2, 3, 4 and 3 unreadable, page 2 is expected to link
  // to 4.
  void WalkLevel(const std::vector<int32_t>& Level, const std::vector<int32_t>& Parents, bool Root,
                 std::vector<int32_t>& Next, std::vector<int32_t>& NextParents) {
    std::vector<TTreePageSummary> pages;
    int leaves = 0;
    for (size_t i = 0; i < Level.size(); ++i) {
      const int32_t number = Level[i];
      if (!Usable(number, Parents[i])) continue;
      TPageEntries page(S.Settings, S.BufferSize);
      if (!S.ReadPage(number, page)) {
        Error(PageName(number) + " cannot be read");
        continue;
      }
      W.Pages.push_back(number);
      CheckPage(page, number, Root);
      pages.push_back(Summary(page, number));
      if (page.IsLeaf()) {
        ++leaves;
        LeafCount[number] = page.NumberOfKeys();
        W.KeyCount += page.NumberOfKeys();
        continue;
      }
      for (uint32_t k = 1; k <= page.NumberOfKeys(); ++k) {
        const int32_t child = page.GetRecordNumber(k);
        Next.push_back(child);
        NextParents.push_back(number);
        Links.push_back({number, child, page.GetLowerKeyCount(k)});
        // Kept until the next level is read, when CheckFirstKeys compares it. If two entries name
        // the same child, the later one replaces the earlier.
        ParentEntry[child] = {number, std::vector<uint8_t>(page.GetKey(k), page.GetKey(k) + S.Settings.KeySize)};
      }
    }
    // The level is added to W.Levels only below, hence the + 1; the root is level 1.
    if (leaves != 0 && leaves != static_cast<int>(pages.size()))
      Error("level " + std::to_string(W.Levels.size() + 1) + " mixes leaves and internal pages");
    CheckLinks(pages);
    CheckFirstKeys(pages);
    W.Levels.push_back(std::move(pages));
  }

  // The outer links of a level must be 0. For pages 4 and 7, page 4 needs left 0 and right 7, page
  // 7 left 4 and right 0.
  void CheckLinks(const std::vector<TTreePageSummary>& Pages) {
    for (size_t i = 0; i < Pages.size(); ++i) {
      const int32_t left = i == 0 ? 0 : Pages[i - 1].Number;
      const int32_t right = i + 1 == Pages.size() ? 0 : Pages[i + 1].Number;
      if (Pages[i].LeftNumber != left)
        Error(PageName(Pages[i].Number) + " left link " + std::to_string(Pages[i].LeftNumber) + ", expected " +
              std::to_string(left));
      if (Pages[i].RightNumber != right)
        Error(PageName(Pages[i].Number) + " right link " + std::to_string(Pages[i].RightNumber) + ", expected " +
              std::to_string(right));
      // Pages without entries have no stored keys to compare.
      if (i == 0 || Pages[i].NumberOfKeys == 0 || Pages[i - 1].NumberOfKeys == 0) continue;
      const int c = Compare(Pages[i - 1].LastKey.data(), Pages[i].FirstKey.data());
      if (c > 0 || (c == 0 && !S.EqualKeysAllowed))
        Error(PageName(Pages[i - 1].Number) + " and " + PageName(Pages[i].Number) + " are out of order");
    }
  }

  // An internal entry must carry exactly the first key of its child, not merely a bound for it.
  // Pages without a parent entry, such as the root, are skipped.
  void CheckFirstKeys(const std::vector<TTreePageSummary>& Pages) {
    for (const TTreePageSummary& page : Pages) {
      const auto entry = ParentEntry.find(page.Number);
      if (page.NumberOfKeys == 0 || entry == ParentEntry.end()) continue;
      if (Compare(entry->second.second.data(), page.FirstKey.data()) != 0)
        Error(PageName(entry->second.first) + " entry for " + PageName(page.Number) + " is not its first key");
    }
  }

  // Leaf keys below each page, bottom-up; each internal entry's count must
  // equal its child's.
  void CheckCounts() {
    std::map<int32_t, int64_t> below(LeafCount.begin(), LeafCount.end());
    // Links were added from the top down, so going backwards completes a page's sum before it is
    // added to its parent. If page 1 links to 2 and 3, and leaves below them hold 5 and 7 keys, 2
    // and 3 get their sums first and page 1 then gets 12.
    for (auto it = Links.rbegin(); it != Links.rend(); ++it) below[it->Parent] += below[it->Child];
    if (S.Settings.NoKeyStatistics) return;
    for (const TChildLink& link : Links) {
      if (link.Count != below[link.Child])
        Error(PageName(link.Parent) + " counts " + std::to_string(link.Count) + " keys below " + PageName(link.Child) +
              ", which holds " + std::to_string(below[link.Child]));
    }
  }

  const TTreeSource& S;
  TTreeWalk W;
  std::vector<bool> Seen;
  std::vector<TChildLink> Links;
  // Each child's parent and the parent's key for it.
  std::map<int32_t, std::pair<int32_t, std::vector<uint8_t>>> ParentEntry;
  std::map<int32_t, int64_t> LeafCount;
};

}  // namespace

TTreeWalk WalkTree(const TTreeSource& Source) { return TWalker(Source).Run(); }

// Header reports the page after the given one, 0 at the end, and returns false when it cannot read
// the page. The pages found before an error are still returned: 5, 8, 5 gives 5 and 8 with one
// loop error.
std::vector<int32_t> WalkChain(int32_t First, int32_t PagesInUse, const std::function<bool(int32_t, int32_t&)>& Header,
                               std::vector<std::string>& Errors, const std::string& What) {
  std::vector<int32_t> chain;
  std::set<int32_t> seen;
  for (int32_t page = First; page != 0;) {
    if (page < 1 || page > PagesInUse) {
      Errors.push_back(What + " reaches " + PageName(page) + ", not a page in use");
      break;
    }
    if (!seen.insert(page).second) {
      Errors.push_back(What + " loops back to " + PageName(page));
      break;
    }
    // Added before its header is read, so an unreadable page still counts as part of the chain.
    chain.push_back(page);
    int32_t next = 0;
    if (!Header(page, next)) {
      Errors.push_back(What + ": " + PageName(page) + " cannot be read");
      break;
    }
    page = next;
  }
  return chain;
}

// Counts how often each page is listed, so a page named twice in one list is reported as well.
// With 3 pages in use and the lists 1, 2 and 2, page 2 has two owners and page 3 none. Numbers out
// of range are ignored, which keeps the index inside the array.
std::vector<std::string> CheckPageOwnership(int32_t PagesInUse, const std::vector<std::vector<int32_t>>& Owners) {
  std::vector<int> owners(static_cast<size_t>(PagesInUse) + 1, 0);
  for (const std::vector<int32_t>& pages : Owners)
    for (int32_t page : pages)
      if (page >= 1 && page <= PagesInUse) ++owners[static_cast<size_t>(page)];
  std::vector<std::string> errors;
  for (int32_t page = 1; page <= PagesInUse; ++page) {
    const int n = owners[static_cast<size_t>(page)];
    if (n == 0) errors.push_back(PageName(page) + " belongs to no tree and no chain");
    if (n > 1) errors.push_back(PageName(page) + " belongs to " + std::to_string(n) + " trees or chains");
  }
  return errors;
}

}  // namespace nimbra
