// The pages command. Which index a page belongs to is not stored in the
// page, so the command first walks every index tree from its root, the
// full-text parameter chain from slot 31's data root and the free-page
// chain, bounded by the pages in use; each page then decodes with the
// settings of the index that reached it.
#include <deque>

#include "engine/storage/error_codes.h"
#include "engine/storage/text_index_params.h"
#include "tools/nimbra-inspect/chain_walk.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// None stays on a page that no walk reached; such a page still gets its header printed, but no
// entries, since nothing says how to decode them.
enum class TOwnerKind { None, Index, TextParams, Free };

// Slot picks the page settings when Kind is Index; a Free page carries a plain 0 there, so check
// Kind before using it.
struct TPageOwner {
  TOwnerKind Kind = TOwnerKind::None;
  uint8_t Slot = 0;
};

// Built in two steps: the constructor sizes the tables, and Walk must run before Owner or
// TextChain tell anything. It keeps a reference to the table files and the report, so both must
// outlive it.
class TPageMap {
 public:
  // Page numbers start at 1, so FOwners has one element more than the pages in use and element 0
  // stays unused: with 12 pages the valid indexes are 1 to 12.
  TPageMap(const TTableFiles& Files, TReport& Report)
      : FFiles(Files), FReport(Report), FSeen(Files.PagesInUse()),
        FOwners(static_cast<size_t>(Files.PagesInUse()) + 1) {}

  // The order matters because the walks share FSeen: a page linked from two trees belongs to the
  // one walked first, and the later link is reported as an error.
  void Walk() {
    const TIndexHeader& h = FFiles.Indexes->Header;
    // Slot 0 comes on top of the count, so an IndexCount of 2 walks slots 0, 1 and 2. The minimum
    // keeps a damaged count from running the loop past kMaxSecondaryIndexes.
    const uint8_t count = std::min<uint8_t>(h.IndexCount, kMaxSecondaryIndexes);
    for (uint8_t slot = 0; slot <= count; ++slot) WalkTree(slot);
    WalkTree(kTextIndexPos);
    WalkTextParams();
    FReport.Line("free pages from " + std::to_string(h.NextFreePage));
    TIndented nested(FReport);
    // The callback indexes FOwners unchecked, so it relies on WalkChain handing it page numbers in
    // range.
    const int32_t n = WalkChain(FReport, "page", h.NextFreePage, FSeen, NIMBRA_INDEXCORRUPT, [&](int32_t page, int32_t& next) {
      FOwners[static_cast<size_t>(page)] = {TOwnerKind::Free, 0};
      return Header(page, next);
    });
    FReport.Field("pages", n);
  }

  // No bounds check here: the caller must have tested that Page lies in 1..PagesInUse.
  const TPageOwner& Owner(int32_t Page) const { return FOwners[static_cast<size_t>(Page)]; }
  const std::vector<int32_t>& TextChain() const { return FTextChain; }

 private:
  // Gives a chain its next link, the page's RightNumber. When the page cannot be read it returns
  // false and leaves Right untouched.
  bool Header(int32_t Page, int32_t& Right) {
    std::vector<uint8_t> bytes;
    if (!FFiles.ReadPage(Page, bytes)) return false;
    Right = DecodePageHeader(bytes.data()).RightNumber;
    return true;
  }

  // Walks breadth first with a queue instead of recursion, so a damaged, very deep tree cannot
  // exhaust the stack. It ends because a page is marked before its children are queued and a
  // marked page is not expanded again. If root 5 links to 7 and 9, the queue goes from (0,5) to
  // (5,7), (5,9); a link from 7 back to 5 is then reported and dropped.
  void WalkTree(uint8_t Slot) {
    const int32_t root = FFiles.Indexes->Header.RootPages[Slot];
    if (root == 0) return;
    FReport.Line("index " + std::to_string(Slot) + " tree from " + std::to_string(root));
    TIndented nested(FReport);
    if (!FFiles.SlotUsable(Slot)) {
      FReport.Error(NIMBRA_INDEXCORRUPT, "the index's definition cannot serve pages");
      return;
    }
    const TPageSettings settings = FFiles.PageSettings(Slot);
    std::deque<std::pair<int32_t, int32_t>> pending{{0, root}};  // parent, page
    int32_t pages = 0;
    std::vector<uint8_t> bytes;
    while (!pending.empty()) {
      const auto [parent, page] = pending.front();
      pending.pop_front();
      const std::string link = parent == 0 ? "the root is page " : "page " + std::to_string(parent) + " links to page ";
      // The range test must come first, as a number read from a damaged page would otherwise index
      // FOwners out of bounds.
      if (!FSeen.InRange(page)) {
        FReport.Error(NIMBRA_INDEXCORRUPT, link + std::to_string(page) + ", not a page in use (1.." +
                                               std::to_string(FSeen.InUse()) + ")");
        continue;
      }
      if (FSeen.Seen(page)) {
        FReport.Error(NIMBRA_INDEXCORRUPT, link + std::to_string(page) + ", which was reached before: a loop");
        continue;
      }
      // Marked, owned and counted before the read, so a page that cannot be read still has an
      // owner and is part of the total.
      FSeen.Mark(page);
      FOwners[static_cast<size_t>(page)] = {TOwnerKind::Index, Slot};
      ++pages;
      TPageEntries entries(settings, FFiles.PageSize() - kPageHeaderSize);
      // A page that fails to read or unpack is passed over quietly here; Page reports the failure
      // when that page is printed.
      if (!FFiles.ReadPage(page, bytes) || !entries.Unpack(bytes.data()) || entries.IsLeaf()) continue;
      if (entries.PageType() == ptTextParams) {
        FReport.Error(NIMBRA_INDEXCORRUPT, "page " + std::to_string(page) + " in the tree is a full-text parameter page");
        continue;
      }
      // Keys count from 1, and in an inner page the record number of an entry is the number of its
      // child page.
      for (uint32_t k = 1; k <= entries.NumberOfKeys(); ++k) pending.emplace_back(page, entries.GetRecordNumber(k));
    }
    FReport.Field("pages", pages);
  }

  void WalkTextParams() {
    const int32_t first = FFiles.Indexes->Header.DataRootPages[kTextIndexPos];
    if (first == 0) return;
    FReport.Line("full-text parameters from " + std::to_string(first));
    TIndented nested(FReport);
    const int32_t n = WalkChain(FReport, "page", first, FSeen, NIMBRA_INDEXCORRUPT, [&](int32_t page, int32_t& next) {
      FOwners[static_cast<size_t>(page)] = {TOwnerKind::TextParams, kTextIndexPos};
      // Added before the page is read, so the chain can end in an unreadable page; TextParams
      // stops there.
      FTextChain.push_back(page);
      return Header(page, next);
    });
    FReport.Field("pages", n);
  }

  const TTableFiles& FFiles;
  TReport& FReport;
  TUnitSet FSeen;
  std::vector<TPageOwner> FOwners;
  std::vector<int32_t> FTextChain;
};

std::string CharSetBytes(const TCharSet& Set) { return HexBytes(Set.Bits.data(), Set.Bits.size()); }

// The parameter stream, printed under the chain's first page.
void TextParams(const TTableFiles& Files, TReport& Report, const std::vector<int32_t>& Chain) {
  // The unpacked pages are held here until decoding is over, because the decoder receives plain
  // pointers to them. A bad page ends the list, and the decoder then sees the stream end early
  // through a null pointer.
  std::vector<std::unique_ptr<TPageEntries>> pages;
  for (int32_t number : Chain) {
    std::vector<uint8_t> bytes;
    auto entries = std::make_unique<TPageEntries>(TPageSettings{}, Files.PageSize() - kPageHeaderSize);
    if (!Files.ReadPage(number, bytes) || !entries->Unpack(bytes.data())) break;
    pages.push_back(std::move(entries));
  }
  size_t next = 0;
  TTextIndexParams params;
  const bool unpacked = UnpackTextIndexParams(
      [&]() -> const TPageEntries* { return next < pages.size() ? pages[next++].get() : nullptr; }, params);
  Report.Line("parameter stream");
  TIndented nested(Report);
  if (!unpacked) {
    Report.Error(NIMBRA_INDEXCORRUPT, "the full-text parameter stream does not decode");
    return;
  }
  Report.Field("StopWords", static_cast<int64_t>(params.StopWords.size()));
  for (const std::string& word : params.StopWords) Report.Field("StopWord", QuotedText(word));
  Report.Field("SpaceChars", CharSetBytes(params.SpaceChars));
  Report.Field("IncludeChars", CharSetBytes(params.IncludeChars));
}

// Settings must be those of the index that owns the page: they steer the unpacking, and KeySize
// sets how many key bytes are printed.
void Entries(const TTableFiles& Files, TReport& Report, const TPageSettings& Settings, const uint8_t* Block) {
  TPageEntries entries(Settings, Files.PageSize() - kPageHeaderSize);
  if (!entries.Unpack(Block)) {
    Report.Error(NIMBRA_INDEXCORRUPT, "the entries do not unpack: type, NumberOfKeys, d or t out of range");
    return;
  }
  const bool leaf = entries.IsLeaf();
  for (uint32_t k = 1; k <= entries.NumberOfKeys(); ++k) {
    std::string line = "entry " + std::to_string(k) + " key " + HexBytes(entries.GetKey(k), Settings.KeySize);
    line += (leaf ? " record " : " child ") + std::to_string(entries.GetRecordNumber(k));
    if (!leaf) line += " lower " + std::to_string(entries.GetLowerKeyCount(k));
    line += " d " + std::to_string(entries.DuplicateCount(k)) + " t " + std::to_string(entries.TrailingCount(k));
    Report.Line(line);
  }
}

// Number may come straight from the caller's list, so it is checked before Map.Owner. With 12
// pages in use, 0 and 13 each get a plain line, not an error.
void Page(const TTableFiles& Files, TReport& Report, const TPageMap& Map, int32_t Number) {
  Report.Line("page " + std::to_string(Number));
  TIndented nested(Report);
  std::vector<uint8_t> bytes;
  if (Number < 1 || Number > Files.PagesInUse()) {
    Report.Line("not a page in use (1.." + std::to_string(Files.PagesInUse()) + ")");
    return;
  }
  if (!Files.ReadPage(Number, bytes)) {
    Report.Error(NIMBRA_READERR, "the page cannot be read");
    return;
  }
  const TPageOwner& owner = Map.Owner(Number);
  switch (owner.Kind) {
    case TOwnerKind::Index: Report.Field("owner index", owner.Slot); break;
    case TOwnerKind::TextParams: Report.Field("owner", "full-text parameters"); break;
    case TOwnerKind::Free: Report.Field("owner", "free-page chain"); break;
    case TOwnerKind::None: Report.Field("owner", "none: no index and no chain reaches it"); break;
  }
  const TPageHeader header = DecodePageHeader(bytes.data());
  Report.Field("PageType", header.PageType);
  Report.Field("NumberOfKeys", header.NumberOfKeys);
  Report.Field("LeftNumber", header.LeftNumber);
  Report.Field("RightNumber", header.RightNumber);
  Report.Field("CompressedSize", header.CompressedSize);
  // The owner decides the decoding. Calling front() is valid in the branches below because the
  // walk sets the TextParams owner and extends the chain together.
  if (owner.Kind == TOwnerKind::Index) {
    Entries(Files, Report, Files.PageSettings(owner.Slot), bytes.data());
  } else if (owner.Kind == TOwnerKind::TextParams && Number == Map.TextChain().front()) {
    TextParams(Files, Report, Map.TextChain());
  } else if (owner.Kind == TOwnerKind::TextParams) {
    Report.Line("continues the parameter stream of page " + std::to_string(Map.TextChain().front()));
  }
}

}  // namespace

// The whole walk runs even when a single page is asked for, since its owner is known only
// afterwards. Requested pages print in the order given, repeats included; an empty list prints all
// pages in use.
void DumpPages(const TTableFiles& Files, TReport& Report, const std::vector<int32_t>& Numbers) {
  if (!Loaded(Report, Files.IndexError)) return;
  PrintFindings(Report, Files.PageFindings);
  Report.Line("page walk");
  TPageMap map(Files, Report);
  {
    TIndented nested(Report);
    map.Walk();
  }
  if (!Numbers.empty()) {
    for (int32_t number : Numbers) Page(Files, Report, map, number);
    return;
  }
  for (int32_t number = 1; number <= Files.PagesInUse(); ++number) Page(Files, Report, map, number);
}

}  // namespace nimbra::inspect
