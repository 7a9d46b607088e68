/*
 * Describes the protocol's requests as data and builds, sends or damages them from that
 * description. A layout lists the kinds of a request's parameters; Build turns one WireValue per
 * kind into a flat list of raw byte values, and Params packs that list into a frame. Mutate spoils
 * one raw value of such a list, using ValueStarts to find where each kind begins, so Build and
 * BlockValueCount have to agree on how many raw values a kind takes. The Read functions unpack
 * parts of replies, and Position and AtPosition turn a cursor state read that way into the values
 * of the next request.
 */
#include "testkit/wire_requests.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testkit {
namespace {

using K = WireKind;

// Position: bookmark, BOF, EOF.
#define POS K::Bookmark, K::U8, K::U8

// The order of the kinds is the order on the wire. The table is built on the first call and then
// never changes, so the pointers from FindLayout and the span from RequestLayouts stay valid. The
// name serves the message of the exception that Build throws.
const std::vector<WireRequestLayout>& Layouts() {
  static const std::vector<WireRequestLayout> layouts = {
      {50, "REQUEST_GETTABLENAMES", {K::Handle}},
      {60, "REQUEST_OPENDATADIR", {K::String, K::U8}},
      {70, "REQUEST_CLOSEDATADIR", {K::Handle}},
      {80, "REQUEST_ADDPASSWORD", {K::String}},
      {90, "REQUEST_DELPASSWORD", {K::String}},
      {100, "REQUEST_DELALLPASSWORDS", {}},
      {110, "REQUEST_STARTTRANS", {K::Handle, K::NameList}},
      {120, "REQUEST_COMMITTRANS", {K::Handle, K::U8, K::U8}},
      {130, "REQUEST_ROLLBACKTRANS", {K::Handle}},
      {131, "REQUEST_BACKUP", {K::Handle, K::String, K::String, K::U8, K::NameList, K::U8, K::U8}},
      {132, "REQUEST_BACKUPINFO", {K::Handle, K::String}},
      {133, "REQUEST_RESTORE", {K::Handle, K::String, K::NameList, K::U8, K::U8}},
      {140, "REQUEST_CREATECURSOR", {K::Handle}},
      {150, "REQUEST_OPENCURSOR", {K::Handle, K::String, K::U8, K::U8}},
      {160, "REQUEST_CLOSECURSOR", {K::Handle}},
      {170, "REQUEST_FREECURSOR", {K::Handle}},
      {180, "REQUEST_SETINDEXNAME", {K::Handle, POS, K::String}},
      {190, "REQUEST_SETTOBEGIN", {K::Handle}},
      {200, "REQUEST_SETTOEND", {K::Handle}},
      {210, "REQUEST_SETTORECNO", {K::Handle, K::I32}},
      {220, "REQUEST_SETTOCURSOR", {K::Handle, POS, K::Handle, POS}},
      {230, "REQUEST_GETCURRECORD", {K::Handle, POS, K::Record, K::U8}},
      {240, "REQUEST_CLONECURRECORD", {K::Handle, POS}},
      {250, "REQUEST_GETNEXTRECORD", {K::Handle, POS, K::Count}},
      {260, "REQUEST_GETPRIORRECORD", {K::Handle, POS, K::Count}},
      {270, "REQUEST_APPENDRECORD", {K::Handle, POS, K::Record, K::U8, K::Blobs}},
      {280, "REQUEST_MODIFYRECORD", {K::Handle, POS, K::Record, K::U8, K::U8, K::Blobs}},
      {290, "REQUEST_DELETERECORD", {K::Handle, POS, K::Record, K::U8}},
      {300, "REQUEST_CANCELRECORD", {K::Handle}},
      {310, "REQUEST_FLUSHBUFFERS", {K::Handle, K::U8, K::U8, K::U8, K::U8, K::U8}},
      {320, "REQUEST_FLUSHOSBUFFERS", {K::Handle}},
      {330, "REQUEST_REFRESH", {K::Handle, POS}},
      {340, "REQUEST_SETTOBOOKMARK", {K::Handle, K::Bookmark, K::U8, K::U8}},
      {350, "REQUEST_FIND", {K::Handle, POS, K::Key, K::I32, K::U8, K::U16, K::U8}},
      {360, "REQUEST_LOCATE", {K::Handle, POS, K::U16, K::FieldArray, K::Record, K::U8, K::U16, K::U8}},
      {370, "REQUEST_SETRANGE", {K::Handle, POS, K::Key, K::I32, K::Key, K::I32}},
      {380, "REQUEST_RESETRANGE", {K::Handle, POS}},
      {390, "REQUEST_LOCKTABLE", {K::Handle}},
      {400, "REQUEST_UNLOCKTABLE", {K::Handle}},
      {410, "REQUEST_UNLOCKRECORD", {K::Handle, POS, K::I32}},
      {420, "REQUEST_LOCKSEMAPHORE", {K::Handle, K::I32}},
      {430, "REQUEST_UNLOCKSEMAPHORE", {K::Handle, K::I32}},
      {440, "REQUEST_GETDATAHEADER", {K::Handle, K::String}},
      {450, "REQUEST_TABLEEXISTS", {K::Handle, K::String}},
      {451, "REQUEST_TABLESIZE", {K::Handle}},
      {470, "REQUEST_CREATETABLE", {K::Handle, K::String, K::U8, K::Settings, K::U8, K::Structure}},
      {480, "REQUEST_ALTERTABLE", {K::Handle, K::String, K::Settings, K::U8, K::U8, K::U8, K::Structure}},
      {490, "REQUEST_REPAIRTABLE", {K::Handle, K::String, K::U8, K::U8, K::U8, K::U8, K::U8}},
      {500, "REQUEST_UPGRADETABLE", {K::Handle, K::String, K::U8, K::U8}},
      {510, "REQUEST_EMPTYTABLE", {K::Handle}},
      {520, "REQUEST_DELETETABLE", {K::Handle, K::String}},
      {530, "REQUEST_RENAMETABLE", {K::Handle, K::String, K::String}},
      {540, "REQUEST_OPTIMIZETABLE", {K::Handle, K::String, K::String, K::U8, K::U8}},
      {550, "REQUEST_COPYTABLE", {K::Handle, K::String, K::String, K::U8, K::U8, K::U8}},
      {560, "REQUEST_IMPORTTABLE",
       {K::Handle, POS, K::String, K::U8, K::Definitions, K::String, K::String, K::U8, K::U8, K::U8}},
      {570, "REQUEST_EXPORTTABLE",
       {K::Handle, POS, K::String, K::U8, K::Definitions, K::String, K::String, K::U8, K::U8, K::U8}},
      {580, "REQUEST_LOADFROMSTREAM", {K::Handle, POS, K::Stream, K::U8, K::U8, K::U8}},
      {590, "REQUEST_SAVETOSTREAM", {K::Handle, POS, K::U8, K::U8}},
      {600, "REQUEST_ADDPRIMARYINDEX", {K::Handle, POS, K::Definition, K::U8, K::U8}},
      {610, "REQUEST_ADDSECONDARYINDEX", {K::Handle, POS, K::Definition, K::U8, K::U8}},
      {620, "REQUEST_DELETEINDEX", {K::Handle, POS, K::String}},
      {630, "REQUEST_DELETEALLINDEXES", {K::Handle, POS}},
      {640, "REQUEST_OPENBLOB", {K::Handle, K::U16, K::Record, K::U8, K::U8}},
      {650, "REQUEST_FREEBLOB", {K::Handle, K::U16, K::Record, K::U8}},
      {660, "REQUEST_FREEALLBLOBS", {K::Handle, K::U8}},
      {670, "REQUEST_GETBLOB", {K::Handle, K::U16, K::Record, K::Count, K::Count, K::U8}},
      {680, "REQUEST_PUTBLOB", {K::Handle, K::U16, K::Record, K::Count, K::Count, K::String, K::U8}},
      {690, "REQUEST_TRUNCATEBLOB", {K::Handle, K::U16, K::Record, K::Count, K::U8}},
      {700, "REQUEST_GETBLOBSIZE", {K::Handle, K::U16, K::Record, K::U8}},
      {710, "REQUEST_TEXTINDEXPARAMS", {K::Handle}},
      {720, "REQUEST_ADDEXPRFILTER", {K::Handle, K::Count, K::Tree, K::U8, K::U8, K::U8, K::U8}},
      {730, "REQUEST_ADDCALLBACKFILTER", {K::Handle, K::U8, K::U8}},
      {740, "REQUEST_DROPFILTER", {K::Handle, POS, K::I32}},
      {750, "REQUEST_ACTIVATEFILTER", {K::Handle, POS, K::I32}},
      {760, "REQUEST_DEACTIVATEFILTER", {K::Handle, POS, K::I32}},
      {790, "REQUEST_CREATESTMT", {K::Handle}},
      {800, "REQUEST_PREPARESTMT", {K::Handle, K::Count, K::String, K::U8, K::I32, K::I32, K::I32}},
      {810, "REQUEST_EXECUTESTMT", {K::Handle, K::Params, K::U8, K::U8, K::U8, K::U8}},
      {820, "REQUEST_FREESTMT", {K::Handle}},
      {830, "REQUEST_SAVERESULT", {K::Handle, K::String, K::String, K::U8}},
      {900, "REQUEST_GETDBNAMES", {}},
      {901, "REQUEST_GETPROCNAMES", {}},
      {990, "REQUEST_GETDBUSER", {K::String, K::String}},
      {1090, "REQUEST_GETSERVERNAME", {}},
      {1100, "REQUEST_GETSERVERDESC", {}},
      {1240, "REQUEST_GETDATETIME", {}},
      {1250, "REQUEST_GETUTCDATETIME", {}},
      {1251, "REQUEST_PROCEDURE", {K::String, K::Params}},
      {1270, "REQUEST_READNEXTRECORDBLOCK", {K::Handle, K::Count}},
      {1280, "REQUEST_READPRIORRECORDBLOCK", {K::Handle, K::Count}},
      {1290, "REQUEST_READFIRSTRECORDBLOCK", {K::Handle, K::Count}},
      {1300, "REQUEST_READLASTRECORDBLOCK", {K::Handle, K::Count}},
      {1310, "REQUEST_READABSOLUTERECORDBLOCK", {K::Handle, K::I32, K::Count}},
      {1320, "REQUEST_READBOOKMARKRECORDBLOCK", {K::Handle, K::I32, K::Bookmark, K::U8, K::Count}},
      {1330, "REQUEST_REFRESHRECORDBLOCK", {K::Handle, K::Count, K::Records, K::Bookmarks}},
      {1340, "REQUEST_ADDRECORDBLOCK", {K::Handle, K::Record, K::Bookmark, K::ParamValues}},
      {1350, "REQUEST_UPDATERECORDBLOCK", {K::Handle, K::Record, K::Bookmark, K::ParamValues}},
      {1360, "REQUEST_DELETERECORDBLOCK", {K::Handle, K::Count, K::Records, K::Bookmarks}},
  };
  return layouts;
}

#undef POS

std::vector<uint8_t> LittleEndian(int64_t Value, size_t Width) {
  std::vector<uint8_t> bytes(Width);
  // The shift works on the unsigned value, so negative numbers come out in two's complement: 1025
  // in two bytes gives 01 04, and -1 gives FF FF. Width may be at most 8, the size of the shifted
  // value.
  for (size_t i = 0; i < Width; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
  return bytes;
}

std::vector<uint8_t> TextBytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

// These are the kinds that Build writes as one number of a set size, which makes one extra byte a
// wrong width for them.
bool IsFixedWidth(WireKind Kind) {
  return Kind == K::Handle || Kind == K::U8 || Kind == K::U16 || Kind == K::I32 || Kind == K::Count ||
         Kind == K::I64 || Kind == K::Double;
}

// The little-endian number of Width bytes at Values[Index] (0 when there is
// none of that width).
int64_t NumberAt(const WireValues& Values, size_t Index, size_t Width) {
  // Returning 0 lets the counting functions go on over values that are missing or oddly sized;
  // they then see an empty list.
  if (Index >= Values.size() || Values[Index].size() != Width) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < Width; ++i) value |= static_cast<uint64_t>(Values[Index][i]) << (8 * i);
  // Four-byte numbers get their sign back, so FF FF FF FF is -1. Narrower ones stay unsigned: FF
  // FF is 65535.
  return Width == 4 ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
}

// How many raw values a block of Kind starting at Values[Index] takes.
size_t BlockValueCount(WireKind Kind, const WireValues& Values, size_t Index) {
  switch (Kind) {
    case K::Definitions:
      // The 16-bit count comes first, then one value per definition: a count of 3 makes 4 raw
      // values.
      return 1 + static_cast<size_t>(NumberAt(Values, Index, 2));
    case K::Settings:  // nine values, the stop words, two character sets
      // The stop-word count is the tenth value. The default block stores -1 there, which is
      // clamped to 0 and gives 9 + 1 + 0 + 2 = 12 values.
      return 9 + 1 + static_cast<size_t>(std::max<int64_t>(NumberAt(Values, Index + 9, 4), 0)) + 2;
    case K::Structure: {
      const auto fields = static_cast<size_t>(NumberAt(Values, Index, 2));
      // The one-byte index count sits behind the field count and the field definitions, so its
      // place depends on the number of fields.
      const auto indexes = static_cast<size_t>(NumberAt(Values, Index + 1 + fields, 1));
      // The definitions after the index count are one more than that count, and one closing value
      // follows. With 2 fields and 1 index this gives 1 + 2 + 1 + 2 + 1 = 7 values.
      return 1 + fields + 1 + (indexes + 1) + 1;
    }
    case K::Stream:
      return 2;
    default:
      // ParamValues may take more or fewer values than this, but it is the last kind in the
      // layouts that have it, so no later start depends on its count.
      return 1;
  }
}

// The blocks a test gives no items for.
void AppendDefaultBlock(WireKind Kind, WireValues& Raw) {
  const std::vector<uint8_t> definition(768, 0);
  switch (Kind) {
    case K::Definitions:
      Raw.push_back(LittleEndian(0, 2));
      break;
    case K::Settings:
      // The twelve values must keep this order and number, since BlockValueCount looks for the
      // stop-word count at the tenth.
      for (const auto& value : {LittleEndian(0, 4), LittleEndian(0, 2), LittleEndian(0, 2), LittleEndian(0, 1),
                                std::vector<uint8_t>{}, std::vector<uint8_t>{}, LittleEndian(1024, 4),
                                LittleEndian(512, 4), LittleEndian(0, 4), LittleEndian(-1, 4),
                                std::vector<uint8_t>{}, std::vector<uint8_t>{}}) {
        Raw.push_back(value);
      }
      break;
    case K::Structure:
      // No fields and no indexes still make four values: the two counts, the one definition that
      // is there even with an index count of 0, and the closing value.
      Raw.push_back(LittleEndian(0, 2));
      Raw.push_back(LittleEndian(0, 1));
      Raw.push_back(definition);
      Raw.push_back(definition);
      break;
    default:
      break;
  }
}

// The raw-value index where each kind's values start.
std::vector<size_t> ValueStarts(const WireRequestLayout& Layout, const WireValues& Values) {
  std::vector<size_t> starts;
  size_t index = 0;
  for (WireKind kind : Layout.Kinds) {
    starts.push_back(index);
    if (kind == K::NameList) {
      // A name list takes its count value plus one value per name; a negative count is taken as
      // none.
      index += 1 + static_cast<size_t>(std::max<int64_t>(NumberAt(Values, index, 4), 0));
    } else {
      index += BlockValueCount(kind, Values, index);
    }
  }
  return starts;
}

}  // namespace

std::span<const WireRequestLayout> RequestLayouts() { return Layouts(); }

// Returns null for a code that the table lacks. The pointer refers into the shared table, so the
// caller must not free it.
const WireRequestLayout* FindLayout(uint16_t Code) {
  const auto& layouts = Layouts();
  auto it = std::find_if(layouts.begin(), layouts.end(), [Code](const WireRequestLayout& L) { return L.Code == Code; });
  return it != layouts.end() ? &*it : nullptr;
}

// One WireValue can become several raw values, or none for ParamValues without items, so positions
// in the result differ from positions in Values. Which member of a WireValue counts depends on the
// kind: Number, Text, Bytes, Names or Items.
WireValues Build(const WireRequestLayout& Layout, const std::vector<WireValue>& Values) {
  // Kinds whose value is ignored, such as Blobs and Params, still need a placeholder in Values, or
  // the numbers would not match.
  if (Values.size() != Layout.Kinds.size()) throw std::invalid_argument(std::string("values for ") + Layout.Name);
  WireValues raw;
  for (size_t i = 0; i < Values.size(); ++i) {
    const WireValue& value = Values[i];
    switch (Layout.Kinds[i]) {
      case K::U8:
        raw.push_back(LittleEndian(value.Number, 1));
        break;
      case K::U16:
        raw.push_back(LittleEndian(value.Number, 2));
        break;
      case K::Handle:
      case K::I32:
      case K::Count:
        raw.push_back(LittleEndian(value.Number, 4));
        break;
      case K::I64:
        raw.push_back(LittleEndian(value.Number, 8));
        break;
      case K::Double: {
        // The whole number is converted to a double first and its eight bytes are then copied in
        // the machine's own byte order.
        const double d = static_cast<double>(value.Number);
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &d, 8);
        raw.push_back(bytes);
        break;
      }
      case K::String:
        raw.push_back(TextBytes(value.Text));
        break;
      case K::Record:
      case K::Bookmark:
      case K::Key:
      case K::Records:
      case K::Bookmarks:
        raw.push_back(value.Bytes);
        break;
      case K::ParamValues:
        // Each item becomes a raw value of its own, and no count is written before them.
        raw.insert(raw.end(), value.Items.begin(), value.Items.end());
        break;
      case K::FieldArray: {
        // The array has 128 two-byte slots. The names are decimal field numbers, so "3" and "5"
        // put 3 into byte 0 and 5 into byte 2; text that is not a number makes stoi throw. Bytes
        // given by the test replace the whole array.
        std::vector<uint8_t> bytes(256, 0);
        for (size_t i = 0; i < value.Names.size() && i < 128; ++i) bytes[2 * i] = static_cast<uint8_t>(std::stoi(value.Names[i]));
        raw.push_back(value.Bytes.empty() ? bytes : value.Bytes);
        break;
      }
      case K::NameList:
        // The count precedes the names: two names make three raw values.
        raw.push_back(LittleEndian(static_cast<int64_t>(value.Names.size()), 4));
        for (const std::string& name : value.Names) raw.push_back(TextBytes(name));
        break;
      case K::Blobs:
        // The count is written as zero whatever the test passes, so requests built here carry no
        // BLOBs.
        raw.push_back(LittleEndian(0, 4));
        break;
      case K::Params:
        // As with Blobs, an empty list is written, here with a 16-bit count.
        raw.push_back(LittleEndian(0, 2));
        break;
      case K::Definition:
        raw.push_back(value.Bytes.empty() ? std::vector<uint8_t>(768, 0) : value.Bytes);
        break;
      case K::Definitions:
      case K::Settings:
      case K::Structure:
        // Items given by a test replace the default as a whole, so they have to contain the count
        // values as well; BlockValueCount reads the counts from them.
        if (value.Items.empty()) AppendDefaultBlock(Layout.Kinds[i], raw);
        raw.insert(raw.end(), value.Items.begin(), value.Items.end());
        break;
      case K::Stream:
        // The length is a raw value of its own before the data, which is why a stream counts as
        // two.
        raw.push_back(LittleEndian(static_cast<int64_t>(value.Bytes.size()), 4));
        raw.push_back(value.Bytes);
        break;
      case K::Tree:
        raw.push_back(value.Bytes);
        break;
    }
  }
  return raw;
}

WireReply Request(WireClient& Client, uint16_t Code, const std::vector<WireValue>& Values) {
  // Code must be one of the table's, because the layout is used without a check for null.
  return Client.Request(Code, Params(Build(*FindLayout(Code), Values)));
}

WireParams Params(const WireValues& Values) {
  // The values are captured by copy, so the returned function can run after the caller's list is
  // gone. Each raw value is packed separately, which keeps a wrong width visible as the size of
  // that one value.
  return [Values](nimbra::TWireWriter& Writer) {
    for (const auto& value : Values) Writer.Pack(value.data(), value.size());
  };
}

const char* MutationName(WireMutation Mutation) {
  switch (Mutation) {
    case WireMutation::CutShort:
      return "cut short";
    case WireMutation::DropLast:
      return "last value missing";
    case WireMutation::WrongWidth:
      return "wrong width";
    case WireMutation::NegativeCount:
      return "negative count";
    case WireMutation::HugeCount:
      return "huge count";
  }
  return "?";
}

// Values must come from Build with the same Layout, or the starts would point at the wrong values.
// False means that the mutation does not fit this request, and Values is then unchanged.
bool Mutate(const WireRequestLayout& Layout, WireValues& Values, WireMutation Mutation) {
  if (Values.empty()) return false;
  const std::vector<size_t> starts = ValueStarts(Layout, Values);
  size_t count_width = 4;
  // Finds the first kind that starts with a count, and sets count_width as a side effect. Settings
  // is passed over because its count lies further in: in REQUEST_CREATETABLE with default
  // settings, the result is raw value 16, the field count of the structure.
  auto first_count = [&]() -> int {
    for (size_t i = 0; i < Layout.Kinds.size(); ++i) {
      const WireKind kind = Layout.Kinds[i];
      if (kind == K::Count || kind == K::NameList || kind == K::Blobs || kind == K::Params ||
          kind == K::Definitions || kind == K::Structure || kind == K::Stream) {
        count_width = kind == K::Params || kind == K::Definitions || kind == K::Structure ? 2 : 4;
        return static_cast<int>(starts[i]);
      }
    }
    return -1;
  };
  switch (Mutation) {
    case WireMutation::CutShort:
      // An empty last value, such as an empty string, has no byte to lose.
      if (Values.back().empty()) return false;
      Values.back().pop_back();
      return true;
    case WireMutation::DropLast:
      Values.pop_back();
      return true;
    case WireMutation::WrongWidth:
      // The search starts at the second kind, so a leading handle keeps its width.
      // REQUEST_SETTORECNO gets a record number of 5 bytes instead of 4, while a request with
      // nothing but a handle returns false.
      for (size_t i = 1; i < Layout.Kinds.size(); ++i) {
        if (IsFixedWidth(Layout.Kinds[i]) || Layout.Kinds[i] == K::Record || Layout.Kinds[i] == K::Bookmark ||
            Layout.Kinds[i] == K::Key || Layout.Kinds[i] == K::FieldArray || Layout.Kinds[i] == K::Definition) {
          Values[starts[i]].push_back(0);
          return true;
        }
      }
      return false;
    case WireMutation::NegativeCount:
    case WireMutation::HugeCount: {
      // This call has to come before count_width is read below, since it sets the width of the
      // count it finds.
      const int index = first_count();
      if (index < 0) return false;
      // A 16-bit count (parameter block, definition list, structure)
      // cannot be negative: both are past the 1,024 definitions a block
      // may hold.
      const int64_t huge = count_width == 2 ? 1025 : 0x7FFFFFFF;
      Values[static_cast<size_t>(index)] =
          LittleEndian(Mutation == WireMutation::NegativeCount ? -1 : huge, count_width);
      return true;
    }
  }
  return false;
}

// The reader moves on with each value, so these lines must stay in the order of the reply.
// Afterwards it stands behind the EOF flag, where ReadRecordBlock goes on with the count.
WireCursorInfo ReadCursorInfo(nimbra::TWireReader& Reader) {
  WireCursorInfo info;
  info.RecordNumber = Reader.UnpackInt<int32_t>();
  info.PhysicalRecordNumber = Reader.UnpackInt<int32_t>();
  info.RecordCount = Reader.UnpackInt<int32_t>();
  info.PhysicalRecordsUsed = Reader.UnpackInt<int32_t>();
  info.LastAutoIncID = Reader.UnpackInt<int32_t>();
  info.LastUpdated = Reader.UnpackDouble();
  info.TotalRecordCount = Reader.UnpackInt<int32_t>();
  const auto bookmark = Reader.UnpackBytes();
  info.Bookmark.assign(bookmark.begin(), bookmark.end());
  info.BOF = Reader.UnpackBool();
  info.EOF_ = Reader.UnpackBool();
  return info;
}

WireValues ReadStaticTableInfo(nimbra::TWireReader& Reader, bool WithPassword) {
  WireValues values;
  // Returns a copy of the value just stored; a reference into values could dangle as soon as the
  // next value makes the vector grow.
  auto take = [&] {
    const auto bytes = Reader.UnpackBytes();
    values.emplace_back(bytes.begin(), bytes.end());
    return values.back();
  };
  take();                          // ReadOnly
  take();                          // MarkedReadOnly
  const auto header = take();      // data header
  // WithPassword has to match the reply: a wrong choice shifts the values after the data header by
  // one.
  if (WithPassword) take();
  // FieldCount: the data header's 16-bit value at offset 47 would need the
  // layout; the definitions are 768-byte values, the index header 512.
  while (true) {
    const auto value = take();
    // The size alone tells a header from a definition, and the header is stored as well. Two
    // fields and one index definition, without a password, give 3 + 2 + 1 + 1 + 1 = 8 values.
    if (value.size() == 512) break;  // the index header ends the fields
  }
  while (true) {
    const auto value = take();
    if (value.size() == 512) break;  // the BLOB header ends the indexes
  }
  (void)header;
  return values;
}

WireRecordBlock ReadRecordBlock(nimbra::TWireReader& Reader) {
  WireRecordBlock block;
  block.Result = Reader.UnpackInt<uint16_t>();
  block.Info = ReadCursorInfo(Reader);
  block.Count = Reader.UnpackInt<int32_t>();
  // Records and bookmarks are one value each, however many rows Count announces; dividing them
  // into rows is left to the caller.
  const auto records = Reader.UnpackBytes();
  block.Records.assign(records.begin(), records.end());
  const auto bookmarks = Reader.UnpackBytes();
  block.Bookmarks.assign(bookmarks.begin(), bookmarks.end());
  return block;
}

// The three values match the POS part of the layouts: bookmark, BOF, EOF.
std::vector<WireValue> Position(const WireCursorInfo& Info) {
  return {Raw(Info.Bookmark), Num(Info.BOF ? 1 : 0), Num(Info.EOF_ ? 1 : 0)};
}

// Gives the values of a request that begins with a handle and a position; Tail holds the rest. For
// REQUEST_SETTOCURSOR, Tail is the second handle with its own position, 4 values, which makes the
// 8 that Build expects.
std::vector<WireValue> AtPosition(int32_t Cursor, const WireCursorInfo& Info, std::vector<WireValue> Tail) {
  std::vector<WireValue> values = {Num(Cursor)};
  for (const WireValue& v : Position(Info)) values.push_back(v);
  values.insert(values.end(), Tail.begin(), Tail.end());
  return values;
}

}  // namespace testkit
