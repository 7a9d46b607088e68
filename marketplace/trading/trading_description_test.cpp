// The Trading description (trading.schema) as the generator reads it: ids,
// order and kinds, the call roots, the member and value totals the service's
// class lists state, the types from S to X in full, the list classes and the
// order in which they register, and the picture-upload types after them. A
// misspelt name or a misnumbered id breaks the order check; a lost or
// doubled line breaks the totals, whose test also prints what the
// description lacks against the stated counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>

#include "marketplace/trading/trading_test_util.h"

namespace market::trading {
namespace {

using schema::Kind;
using schema::Member;
using schema::SchemaClass;

// File positions: the Trading classes, ids 0-1551 at their own positions and
// the lists after them, then the picture upload.
constexpr int kFirstList = 1552;
constexpr int kLastList = 1787;
constexpr size_t kTradingClasses = 1788;

const std::vector<SchemaClass>& Classes() { return Description().classes; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const SchemaClass* Find(const std::string& name) {
  static const std::map<std::string, const SchemaClass*> byName = [] {
    std::map<std::string, const SchemaClass*> index;
    for (const SchemaClass& c : Classes()) index[c.name] = &c;
    return index;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A type X + "Type" with a root X sorts as X; every other class, the header
// root RequesterCredentials included, under its own name.
std::string SortKey(const SchemaClass& c) {
  if (EndsWith(c.name, "Type")) {
    const std::string root = c.name.substr(0, c.name.size() - 4);
    if (const SchemaClass* r = Find(root); r != nullptr && r->kind == Kind::kRoot && r->base == c.name) {
      return Lower(root);
    }
  }
  return Lower(c.name);
}

// Request and response types of calls, and their roots; the two
// notification types are neither.
bool IsCallClass(const SchemaClass& c) {
  const SchemaClass* type = c.kind == Kind::kRoot ? Find(c.base) : &c;
  return (type->kind == Kind::kRequest && EndsWith(type->name, "RequestType")) ||
         (type->kind == Kind::kResponse && EndsWith(type->name, "ResponseType"));
}

int Held(const SchemaClass& c) {
  return static_cast<int>(c.kind == Kind::kEnum ? c.values.size() : c.members.size());
}
int Stated(const SchemaClass& c) { return c.expect.value_or(Held(c)); }

// A class's own members as "name type", with "[]" for a list and "@" before
// an attribute.
std::vector<std::string> MemberLines(const SchemaClass& c) {
  std::vector<std::string> lines;
  for (const Member& m : c.members) {
    lines.push_back((m.attribute ? "@" : "") + m.name + " " + m.type + (m.list ? "[]" : ""));
  }
  return lines;
}

TEST(TradingDescription, FileOrderIsRegistrationOrder) {
  ASSERT_EQ(Classes().size(), kTradingClasses + 4);
  for (int id = 0; id < kFirstList; ++id) ASSERT_EQ(Classes()[id].id, id) << Classes()[id].name;
  std::set<int> lists;
  for (size_t i = kFirstList; i < kTradingClasses; ++i) {
    EXPECT_EQ(Classes()[i].kind, Kind::kList) << Classes()[i].name;
    lists.insert(Classes()[i].id);
  }
  // 236 distinct ids from the first to the last: no gap.
  EXPECT_EQ(lists.size(), 236u);
  EXPECT_EQ(*lists.begin(), kFirstList);
  EXPECT_EQ(*lists.rbegin(), kLastList);
  EXPECT_EQ(Description().prefix, "TeBayT_");
  EXPECT_EQ(Description().version, "1039");
}

// The picture upload stands beside the Trading schema, on its call bases,
// with ids counting down from the top of the type cache and no roots.
TEST(TradingDescription, ThePictureUploadClassesCloseTheFile) {
  struct Expected {
    int id;
    const char* name;
    Kind kind;
    const char* base;
    const char* member;
  } expected[] = {
      {19999, "EPSPictureFileType", Kind::kRecord, "", "FileName string"},
      {19998, "EPSRequestType", Kind::kRequest, "AbstractRequestType", "Picture EPSPictureFileType"},
      {19997, "EPSPictureURLType", Kind::kRecord, "", "URL string"},
      {19996, "EPSResponseType", Kind::kResponse, "AbstractResponseType", "Picture EPSPictureURLType"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const SchemaClass& c = Classes().at(kTradingClasses + i);
    EXPECT_EQ(c.id, expected[i].id);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.kind, expected[i].kind);
    EXPECT_EQ(c.base, expected[i].base);
    EXPECT_EQ(MemberLines(c), std::vector<std::string>{expected[i].member});
  }
  EXPECT_EQ(Find("EPSRequest"), nullptr);
  EXPECT_EQ(Find("EPSResponse"), nullptr);
}

TEST(TradingDescription, BuiltInValuesAndCallBasesComeFirst) {
  const char* const builtIns[][2] = {
      {"string", "TXWSDLString"},      {"double", "TXWSDLDouble"},   {"float", "TXWSDLFloat"},
      {"int", "TXWSDLInt"},            {"integer", "TXWSDLInteger"}, {"decimal", "TXWSDLDecimal"},
      {"boolean", "TXWSDLBoolean"},    {"long", "TXWSDLLong"},       {"dateTime", "TXWSDLDateTime"},
      {"time", "TXWSDLTime"},          {"date", "TXWSDLDate"},       {"duration", "TXWSDLDuration"},
      {"anyURI", "TXWSDLAnyURI"},      {"token", "TXWSDLToken"},     {"base64Binary", "TXWSDLBase64Binary"},
      {"positiveInteger", "TXWSDLPositiveInteger"}};
  for (int id = 0; id < 16; ++id) {
    EXPECT_EQ(Classes()[id].kind, Kind::kSimple);
    EXPECT_EQ(Classes()[id].name, builtIns[id][0]);
    EXPECT_EQ(Classes()[id].base, builtIns[id][1]);
  }
  EXPECT_EQ(Classes()[16].name, "AbstractRequestType");
  EXPECT_EQ(Classes()[17].name, "AbstractResponseType");
  EXPECT_EQ(Classes()[16].kind, Kind::kAbstract);
  EXPECT_EQ(Classes()[17].kind, Kind::kAbstract);
}

TEST(TradingDescription, TypesAndRootsAscendByTheirSortKeys) {
  for (int id = 18; id < 1551; ++id) {
    const SchemaClass& a = Classes()[id];
    const SchemaClass& b = Classes()[id + 1];
    const bool rootAfterItsType = b.kind == Kind::kRoot && b.base == a.name && SortKey(a) == SortKey(b);
    EXPECT_TRUE(SortKey(a) < SortKey(b) || rootAfterItsType) << id << " " << a.name << " / " << b.name;
  }
  EXPECT_EQ(Classes()[1552].kind, Kind::kList);
}

TEST(TradingDescription, KindTotals) {
  std::map<Kind, int> kinds;
  std::set<std::string> strict;
  for (size_t i = 0; i < kTradingClasses; ++i) {
    const SchemaClass& c = Classes()[i];
    ++kinds[c.kind];
    if (c.kind == Kind::kEnum && c.strict) strict.insert(c.name);
  }
  EXPECT_EQ(kinds, (std::map<Kind, int>{{Kind::kSimple, 16},   {Kind::kAbstract, 2},  {Kind::kRequest, 139},
                                        {Kind::kResponse, 141}, {Kind::kRoot, 281},    {Kind::kRecord, 621},
                                        {Kind::kDerived, 26},   {Kind::kEnum, 326},    {Kind::kList, 236}}));
  EXPECT_EQ(strict, (std::set<std::string>{"BusinessRoleType", "DetailLevelCodeType", "ErrorHandlingCodeType",
                                           "MeasurementSystemCodeType", "PayoutMethodType",
                                           "ProfileCategoryGroupCodeType", "ReasonHideFromSearchCodeType",
                                           "ShippingServiceType", "WarningLevelCodeType"}));
}

TEST(TradingDescription, EveryCallTypeIsFollowedByItsRoot) {
  int pairs = 0;
  for (int id = 18; id < 1551; ++id) {
    const SchemaClass& c = Classes()[id];
    if (c.kind != Kind::kRequest && c.kind != Kind::kResponse) continue;
    const SchemaClass& next = Classes()[id + 1];
    EXPECT_EQ(next.kind, Kind::kRoot) << c.name;
    EXPECT_EQ(next.base, c.name);
    EXPECT_EQ(next.name + "Type", c.name);
    ++pairs;
  }
  EXPECT_EQ(pairs, 139 + 141);
  // Records despite their names; the header root sorts under its own name.
  EXPECT_EQ(Find("BotBlockRequestType")->kind, Kind::kRecord);
  EXPECT_EQ(Find("BotBlockResponseType")->kind, Kind::kRecord);
  EXPECT_EQ(Find("RequesterCredentials")->id, 1101);
  EXPECT_EQ(Find("RequesterCredentials")->base, "CustomSecurityHeaderType");
}

// The stretches of ids the service's class lists cover, and what they add up
// to. The first record list counts complex types only: the derived values of
// its stretch are listed apart.
struct Stretch {
  const char* what;
  int first, last;
  int recordProperties, callElements, values;
};
constexpr Stretch kStretches[] = {
    {"AccessRule to CountryCode", 18, 270, 543, 107, 818},
    {"CountryDetails to the calls up to GetVeROReportStatus", 271, 745, 413, 581, 697},
    {"ItemCompatibilityEnabledDefinition to LookupAttribute", 746, 826, 264, -1, -1},
    {"MarkUpMarkDownEvent to RevokeToken", 827, 1171, 683, -1, -1},
    {"ItemCompatibilityEnabledDefinition to RevokeToken", 746, 1171, -1, 147, 706},
};

struct Totals {
  int recordProperties = 0, callElements = 0, values = 0;
};

Totals StatedTotals(int first, int last) {
  Totals t;
  for (int id = first; id <= last; ++id) {
    const SchemaClass& c = Classes()[id];
    const int n = Stated(c);
    if (c.kind == Kind::kEnum) {
      t.values += n;
    } else if (IsCallClass(c)) {
      t.callElements += n;
    } else if (!(first == 18 && c.kind == Kind::kDerived)) {
      t.recordProperties += n;
    }
  }
  return t;
}

// What the description lacks against the stated counts, by half and kind.
void PrintLacks() {
  std::map<std::string, std::pair<int, int>> lacks;  // what -> classes, items
  std::set<std::string> calls;
  for (const SchemaClass& c : Classes()) {
    const int missing = Stated(c) - Held(c);
    if (missing == 0) continue;
    const std::string half = c.id < 1172 ? "A-R " : "S-X ";
    const bool call = IsCallClass(c);
    auto& [classes, items] = lacks[half + (c.kind == Kind::kEnum ? "enumeration values"
                                           : call               ? "call elements"
                                                                : "record properties")];
    ++classes;
    items += missing;
    if (call) calls.insert(half + c.name.substr(0, c.name.size() - (c.kind == Kind::kRequest ? 11 : 12)));
  }
  for (const auto& [what, lack] : lacks) {
    std::cout << "lacking " << what << ": " << lack.second << " in " << lack.first << " classes\n";
  }
  for (const char* half : {"A-R", "S-X"}) {
    std::cout << "calls lacking elements, " << half << ": "
              << std::count_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(half, 0) == 0; })
              << "\n";
  }
}

TEST(TradingDescription, StatedTotalsOfTheClassListsAreMet) {
  for (const Stretch& s : kStretches) {
    SCOPED_TRACE(s.what);
    const Totals t = StatedTotals(s.first, s.last);
    if (s.recordProperties >= 0) {
      EXPECT_EQ(t.recordProperties, s.recordProperties);
    }
    if (s.callElements >= 0) {
      EXPECT_EQ(t.callElements, s.callElements);
    }
    if (s.values >= 0) {
      EXPECT_EQ(t.values, s.values);
    }
  }
  for (const SchemaClass& c : Classes()) {
    EXPECT_LE(Held(c), Stated(c)) << c.name;
    if (c.kind == Kind::kEnum && c.strict) {
      EXPECT_EQ(Held(c), Stated(c)) << c.name;
    }
  }
  PrintLacks();
}

}  // namespace
}  // namespace market::trading
