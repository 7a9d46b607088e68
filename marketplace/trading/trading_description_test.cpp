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
// The list ids run from kFirstList to this one inclusive, which is 1787 - 1552 + 1 = 236 ids.
constexpr int kLastList = 1787;
// A count, not an id: it is kLastList + 1, so it also serves as the exclusive end of the Trading
// positions and as the position of the first picture-upload class.
constexpr size_t kTradingClasses = 1788;

// Up to id 1551 a class's position equals its id, so tests index this vector by id there. From
// 1552 on that no longer holds, and a class has to be found through its own id field.
const std::vector<SchemaClass>& Classes() { return Description().classes; }

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Looks a class up by its exact, case-sensitive name and returns null when there is none. Many
// tests dereference the result at once, so the names they pass must exist in the description. The
// index is built on the first call and keeps pointers into the vector of Classes(), which
// therefore must not change or move afterwards.
const SchemaClass* Find(const std::string& name) {
  static const std::map<std::string, const SchemaClass*> byName = [] {
    std::map<std::string, const SchemaClass*> index;
    // If two classes shared a name, the later one would replace the earlier in the index, and
    // lookups by name would not show the first.
    for (const SchemaClass& c : Classes()) index[c.name] = &c;
    return index;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

bool EndsWith(const std::string& s, const std::string& end) {
  // The size test has to come first: with a shorter s the unsigned subtraction would wrap round
  // and compare would throw out_of_range.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A type X + "Type" with a root X sorts as X; every other class, the header
// root RequesterCredentials included, under its own name.
std::string SortKey(const SchemaClass& c) {
  // NotificationMessageType has the root NotificationMessage, whose base it is, so both get the
  // key "notificationmessage". CustomSecurityHeaderType is the base of RequesterCredentials, but
  // its name is not that root's name plus "Type", so it keeps its full name as key.
  if (EndsWith(c.name, "Type")) {
    const std::string root = c.name.substr(0, c.name.size() - 4);
    // All three conditions are needed: a class with the shortened name must exist, be a root, and
    // be based on this very type. Otherwise a mere likeness of names would change the sort key.
    if (const SchemaClass* r = Find(root); r != nullptr && r->kind == Kind::kRoot && r->base == c.name) {
      return Lower(root);
    }
  }
  return Lower(c.name);
}

// Request and response types of calls, and their roots; the two
// notification types are neither.
bool IsCallClass(const SchemaClass& c) {
  // A root is judged by the type it is based on, so a call's type and its root give the same
  // answer. The base of a root must be a class of the description, since the pointer is used
  // without a check.
  const SchemaClass* type = c.kind == Kind::kRoot ? Find(c.base) : &c;
  // Kind and name are both tested. The name alone would let in BotBlockRequestType, which is a
  // record, and the kind alone would let in a response type such as NotificationMessageType.
  return (type->kind == Kind::kRequest && EndsWith(type->name, "RequestType")) ||
         (type->kind == Kind::kResponse && EndsWith(type->name, "ResponseType"));
}

// Counts what is written in the description for this class alone: the values of an enumeration,
// the members of anything else. Inherited members are not included.
int Held(const SchemaClass& c) {
  return static_cast<int>(c.kind == Kind::kEnum ? c.values.size() : c.members.size());
}
// A class without a stated count is taken as complete, because its own size then stands in for the
// statement and the difference to Held is zero.
int Stated(const SchemaClass& c) { return c.expect.value_or(Held(c)); }

// A class's own members as "name type", with "[]" for a list and "@" before
// an attribute.
std::vector<std::string> MemberLines(const SchemaClass& c) {
  std::vector<std::string> lines;
  for (const Member& m : c.members) {
    // The attribute currencyID of AmountType becomes "@currencyID CurrencyCodeType", and the list
    // Errors of AbstractResponseType becomes "Errors ErrorType[]". The expectations in the tests
    // use this exact form, so a change here has to be made in them too.
    lines.push_back((m.attribute ? "@" : "") + m.name + " " + m.type + (m.list ? "[]" : ""));
  }
  return lines;
}

TEST(TradingDescription, FileOrderIsRegistrationOrder) {
  // This is an assertion that ends the test, because the loops below index up to kTradingClasses
  // without checking bounds.
  ASSERT_EQ(Classes().size(), kTradingClasses + 4);
  // The tests that read Classes()[id] for types and roots rest on this equality of id and
  // position.
  for (int id = 0; id < kFirstList; ++id) ASSERT_EQ(Classes()[id].id, id) << Classes()[id].name;
  // The lists stand in the order of registration, not of their ids, so their ids are collected in
  // a set instead of being compared with positions. A doubled id would make the set smaller than
  // the number of lists.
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
  // Each of these classes has exactly one member, written in the form MemberLines gives.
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
    // The four stand directly after the last list: position 1788 holds id 19999 and position 1791
    // holds id 19996, so ids fall while positions rise.
    const SchemaClass& c = Classes().at(kTradingClasses + i);
    EXPECT_EQ(c.id, expected[i].id);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.kind, expected[i].kind);
    EXPECT_EQ(c.base, expected[i].base);
    // Comparing with a vector of one line also fails when a class has a further member.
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
  // For a built-in value, name is the schema's spelling and base is the name of a class that does
  // not come from this table. The position in the table is the expected id, so the order of the
  // rows matters.
  for (int id = 0; id < 16; ++id) {
    EXPECT_EQ(Classes()[id].kind, Kind::kSimple);
    EXPECT_EQ(Classes()[id].name, builtIns[id][0]);
    EXPECT_EQ(Classes()[id].base, builtIns[id][1]);
  }
  // The two call bases follow the sixteen built-in values at fixed ids and stand outside the
  // sorted part, which starts at 18.
  EXPECT_EQ(Classes()[16].name, "AbstractRequestType");
  EXPECT_EQ(Classes()[17].name, "AbstractResponseType");
  EXPECT_EQ(Classes()[16].kind, Kind::kAbstract);
  EXPECT_EQ(Classes()[17].kind, Kind::kAbstract);
}

TEST(TradingDescription, TypesAndRootsAscendByTheirSortKeys) {
  // The last pair compared is 1550 and 1551. The lists after them follow an order of their own.
  for (int id = 18; id < 1551; ++id) {
    const SchemaClass& a = Classes()[id];
    const SchemaClass& b = Classes()[id + 1];
    // A type and its root share one sort key, so a strict comparison alone would reject them.
    // Equal keys are accepted only when the root comes second and is based on the class just
    // before it.
    const bool rootAfterItsType = b.kind == Kind::kRoot && b.base == a.name && SortKey(a) == SortKey(b);
    EXPECT_TRUE(SortKey(a) < SortKey(b) || rootAfterItsType) << id << " " << a.name << " / " << b.name;
  }
  EXPECT_EQ(Classes()[1552].kind, Kind::kList);
}

TEST(TradingDescription, KindTotals) {
  std::map<Kind, int> kinds;
  std::set<std::string> strict;
  // Stops before the picture-upload classes, which would otherwise add two records, a request and
  // a response to the totals.
  for (size_t i = 0; i < kTradingClasses; ++i) {
    const SchemaClass& c = Classes()[i];
    ++kinds[c.kind];
    if (c.kind == Kind::kEnum && c.strict) strict.insert(c.name);
  }
  // The totals add up to 1788, the number of Trading classes, so no class can be of a kind left
  // out here. The 281 roots are one for each of the 139 requests and 141 responses, plus
  // RequesterCredentials. When a class changes its kind, two of these numbers change.
  EXPECT_EQ(kinds, (std::map<Kind, int>{{Kind::kSimple, 16},   {Kind::kAbstract, 2},  {Kind::kRequest, 139},
                                        {Kind::kResponse, 141}, {Kind::kRoot, 281},    {Kind::kRecord, 621},
                                        {Kind::kDerived, 26},   {Kind::kEnum, 326},    {Kind::kList, 236}}));
  // The last two names have ids from 1172 on and the other seven lie below. Two later tests check
  // these halves separately, so a new strict enumeration has to be entered here and in one of
  // them.
  EXPECT_EQ(strict, (std::set<std::string>{"BusinessRoleType", "DetailLevelCodeType", "ErrorHandlingCodeType",
                                           "MeasurementSystemCodeType", "PayoutMethodType",
                                           "ProfileCategoryGroupCodeType", "ReasonHideFromSearchCodeType",
                                           "ShippingServiceType", "WarningLevelCodeType"}));
}

// Walks over neighbouring ids, so the root must be the very next class and carry the type's name
// without "Type".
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
  // The 280 pairs must match the request and response counts in KindTotals. This also catches a
  // call type at id 1551, which the loop does not visit as c.
  EXPECT_EQ(pairs, 139 + 141);
  // Records despite their names; the header root sorts under its own name.
  EXPECT_EQ(Find("BotBlockRequestType")->kind, Kind::kRecord);
  EXPECT_EQ(Find("BotBlockResponseType")->kind, Kind::kRecord);
  // Its base has an unrelated name, so this root is not covered by the pairing above and its id is
  // pinned instead.
  EXPECT_EQ(Find("RequesterCredentials")->id, 1101);
  EXPECT_EQ(Find("RequesterCredentials")->base, "CustomSecurityHeaderType");
}

// The stretches of ids the service's class lists cover, and what they add up
// to. The first record list counts complex types only: the derived values of
// its stretch are listed apart.
struct Stretch {
  // Shown as the trace of a failing comparison, to tell which stretch is off.
  const char* what;
  // Both ends are inclusive ids, and must stay below kFirstList because they are used as
  // positions.
  int first, last;
  // A value of -1 means that no such number is stated for the stretch, and the comparison is left
  // out.
  int recordProperties, callElements, values;
};
// The last row covers the same ids as the two before it, since calls and values are stated there
// only for both together. The rows must therefore not be summed as they stand. Leaving that
// overlap aside, they run without a gap from 18 to 1171.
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

// Sums Stated rather than Held, so an incomplete class counts with its full stated size. The
// totals can thus be met while members are still lacking, provided each expected count in the
// description is right.
Totals StatedTotals(int first, int last) {
  Totals t;
  for (int id = first; id <= last; ++id) {
    const SchemaClass& c = Classes()[id];
    const int n = Stated(c);
    if (c.kind == Kind::kEnum) {
      t.values += n;
    } else if (IsCallClass(c)) {
      // A root of a call passes IsCallClass as well, so anything counted for it goes to the same
      // sum as its type.
      t.callElements += n;
    } else if (!(first == 18 && c.kind == Kind::kDerived)) {
      // Only the stretch that starts at 18 leaves derived types out. AmountType, id 115, adds
      // nothing there, while RefundLineType, id 1073, adds its _type attribute to the stretch from
      // 827. The test looks at the number 18 itself, so moving the start of the first stretch
      // requires changing it here too. The notification types are counted here as well, since
      // IsCallClass refuses them.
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
    // A class that holds more than stated gives a negative number here. The calling test has by
    // then already reported such a class by name.
    const int missing = Stated(c) - Held(c);
    if (missing == 0) continue;
    // 1172 is the first id of the S to X types. The trailing space separates the half from the
    // words appended to it below.
    const std::string half = c.id < 1172 ? "A-R " : "S-X ";
    const bool call = IsCallClass(c);
    // Indexing creates a missing entry with both counts at zero, and the references let the two
    // additions below change the map directly.
    auto& [classes, items] = lacks[half + (c.kind == Kind::kEnum ? "enumeration values"
                                           : call               ? "call elements"
                                                                : "record properties")];
    ++classes;
    items += missing;
    // 11 is the length of "RequestType" and 12 that of "ResponseType". SendInvoiceRequestType
    // would become "S-X SendInvoice", and since calls is a set, a call whose request and response
    // both lack elements is counted once.
    if (call) calls.insert(half + c.name.substr(0, c.name.size() - (c.kind == Kind::kRequest ? 11 : 12)));
  }
  for (const auto& [what, lack] : lacks) {
    std::cout << "lacking " << what << ": " << lack.second << " in " << lack.first << " classes\n";
  }
  for (const char* half : {"A-R", "S-X"}) {
    // Searching backwards from position 0 can match only at the start of the text, so this counts
    // the calls whose entry begins with the half.
    std::cout << "calls lacking elements, " << half << ": "
              << std::count_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(half, 0) == 0; })
              << "\n";
  }
}

TEST(TradingDescription, StatedTotalsOfTheClassListsAreMet) {
  for (const Stretch& s : kStretches) {
    SCOPED_TRACE(s.what);
    const Totals t = StatedTotals(s.first, s.last);
    // Negative marks a number the class lists do not give for this stretch.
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
  // Runs over every class, the lists and the picture upload included, while the stretches above
  // end at 1171.
  for (const SchemaClass& c : Classes()) {
    // Holding fewer than stated is tolerated and only reported in the printout, but holding more
    // is an error. A strict enumeration has to be complete.
    EXPECT_LE(Held(c), Stated(c)) << c.name;
    if (c.kind == Kind::kEnum && c.strict) {
      EXPECT_EQ(Held(c), Stated(c)) << c.name;
    }
  }
  // Printed on every run, whether or not a comparison failed, so the output shows how much is
  // still to be filled in.
  PrintLacks();
}

// The types from S to X in full, range by range as the service's class
// lists state them: the kinds, the values, the records and responses
// without elements of their own and the largest record.
struct Range {
  // Inclusive ids that are also used as positions, so they must lie below kFirstList.
  int first, last;
  std::map<Kind, int> kinds;
  int values;
  // Empty means without members of its own; an empty response still inherits those of
  // AbstractResponseType.
  int emptyRecords, emptyResponses;
  const char* largest;  // the record the list names the largest, or null
  // Read only when largest is not null; the rows without a named record leave it at 0.
  size_t largestMembers;
};
// The ranges join without a gap from 1172 to 1551. In each row the kinds add up to the width of
// the range: 49 + 27 + 1 + 2 + 2 + 4 = 85 in the first, which is 1256 - 1172 + 1.
// ShippingServiceCodeType fills a range of its own.
const Range kSToX[] = {
    {1172, 1256, {{Kind::kRecord, 49}, {Kind::kEnum, 27}, {Kind::kDerived, 1}, {Kind::kRequest, 2},
                  {Kind::kResponse, 2}, {Kind::kRoot, 4}}, 213, 3, 1, nullptr, 0},
    {1257, 1344, {{Kind::kRecord, 14}, {Kind::kEnum, 10}, {Kind::kRequest, 16}, {Kind::kResponse, 16},
                  {Kind::kRoot, 32}}, 245, 0, 10, nullptr, 0},
    {1345, 1345, {{Kind::kEnum, 1}}, 711, 0, 0, nullptr, 0},
    {1346, 1422, {{Kind::kRecord, 50}, {Kind::kEnum, 26}, {Kind::kDerived, 1}}, 164, 7, 0, "SiteDefaultsType", 134},
    {1423, 1551, {{Kind::kRecord, 59}, {Kind::kEnum, 33}, {Kind::kDerived, 5}, {Kind::kRequest, 8},
                  {Kind::kResponse, 8}, {Kind::kRoot, 16}}, 177, 9, 1, "TransactionType", 72},
};

TEST(TradingDescription, TheTypesFromSToXAreComplete) {
  int values = 0;
  std::set<std::string> simple;
  std::set<std::string> strict;
  for (const Range& r : kSToX) {
    SCOPED_TRACE(std::to_string(r.first) + "-" + std::to_string(r.last));
    std::map<Kind, int> kinds;
    int rangeValues = 0, emptyRecords = 0, emptyResponses = 0;
    size_t largest = 0;
    for (int id = r.first; id <= r.last; ++id) {
      const SchemaClass& c = Classes()[id];
      // Tests whether a count is stated at all, not its value. An expected count marks a class as
      // incomplete, so none may be left in this half, even one that equals what the class holds.
      EXPECT_FALSE(c.expect) << c.name << " is not complete";
      ++kinds[c.kind];
      // Added for all kinds, so values wrongly placed on a class that is no enumeration would
      // upset the sum as well.
      rangeValues += static_cast<int>(c.values.size());
      // The condition converts to 0 or 1, so each match adds one.
      emptyRecords += c.kind == Kind::kRecord && c.members.empty();
      emptyResponses += c.kind == Kind::kResponse && c.members.empty();
      if (c.kind == Kind::kRecord) largest = std::max(largest, c.members.size());
      if (c.kind == Kind::kDerived) {
        simple.insert(c.name);
        // Every derived type in this half rests directly on string, unlike those before S, where
        // AmountType is based on double and RefundLineType on AmountType.
        EXPECT_EQ(c.base, "string") << c.name;
      }
      if (c.kind == Kind::kEnum && c.strict) strict.insert(c.name);
    }
    EXPECT_EQ(kinds, r.kinds);
    EXPECT_EQ(rangeValues, r.values);
    EXPECT_EQ(emptyRecords, r.emptyRecords);
    EXPECT_EQ(emptyResponses, r.emptyResponses);
    if (r.largest != nullptr) {
      // The two checks together say that the named record has this size and that no record in the
      // range is larger. A second record of equal size would pass.
      EXPECT_EQ(Find(r.largest)->members.size(), r.largestMembers);
      EXPECT_EQ(largest, r.largestMembers);
    }
    values += rangeValues;
  }
  // The sum of the five ranges: 213 + 245 + 711 + 164 + 177.
  EXPECT_EQ(values, 1510);
  EXPECT_EQ(simple, (std::set<std::string>{"SelectionModeCodeType", "SKUType", "TaxIdentifierAttributeType",
                                           "TransactionReferenceType", "UserIdentityType", "UserIDType",
                                           "UUIDType"}));
  EXPECT_EQ(strict, (std::set<std::string>{"ShippingServiceType", "WarningLevelCodeType"}));
  EXPECT_EQ(Find("ShippingDetailsType")->members.size(), 34u);
}

// Names as the service spells them, and kinds their names do not tell.
TEST(TradingDescription, SpellingsAndKindsFromSToX) {
  // These spellings are compared letter by letter. Forms such as FavoriteSearcheCount,
  // OverrideGSPserviceWithIntlService and the names with a small leading "e" are intended here and
  // must not be tidied up, neither in this table nor in the description.
  const char* const members[][2] = {
      {"UserDefinedListType", "FavoriteSearcheCount int"},
      {"SetUserPreferencesRequestType", "OverrideGSPserviceWithIntlService boolean"},
      {"ShippingDetailsType", "InternationalShippingServiceOption InternationalShippingServiceOptionsType[]"},
      {"SendInvoiceRequestType", "InternationalShippingServiceOptions InternationalShippingServiceOptionsType[]"},
      {"SellingManagerOrderStatusType", "eBayPaymentStatus PaymentStatusCodeType"},
      {"TransactionStatusType", "eBayPaymentStatus PaymentStatusCodeType"},
      {"TransactionStatusType", "eBayPaymentMismatchDetails eBayPaymentMismatchDetailsType"},
      {"TransactionType", "eBayPaymentID string"},
      {"TransactionType", "eBayPlusTransaction boolean"},
      {"UserType", "eBayGoodStanding boolean"},
      {"UserType", "eBayWikiReadOnly boolean"},
      {"XMLRequesterCredentialsType", "eBayAuthToken string"},
      {"SiteDefaultsType", "eBayMotorsProAdFormatEnabled AdFormatEnabledCodeType"},
      {"SellerType", "SellereBayPaymentProcessConsent SellereBayPaymentProcessConsentCodeType"},
      {"ShippingCostPaidByDetailsType", "ShippingCostPaidByOption token"},
      {"UserType", "BusinessRole BusinessRoleType"},
  };
  for (const auto& [type, member] : members) {
    const std::vector<std::string> lines = MemberLines(*Find(type));
    // The whole line has to match, so a wrong type or a missing list mark fails as well as a wrong
    // name. Other members of the class are not looked at.
    EXPECT_NE(std::find(lines.begin(), lines.end(), member), lines.end()) << type << "." << member;
  }
  // The names mislead in two ways: a name ending in "CodeType" can belong to a record, and the
  // classes ending in "ArrayType" are records, not lists.
  const std::pair<const char*, Kind> kinds[] = {
      {"SellereBayPaymentProcessConsentCodeType", Kind::kRecord}, {"TransactionArrayType", Kind::kRecord},
      {"UserIDArrayType", Kind::kRecord},      {"WantItNowPostArrayType", Kind::kRecord},
      {"SellerRatingSummaryArrayType", Kind::kRecord},
      {"SelectionModeCodeType", Kind::kDerived}, {"UserIDType", Kind::kDerived}, {"UUIDType", Kind::kDerived},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(Find(name)->kind, kind) << name;
  // Two names that are easily confused belong to separate classes, and the ids keep them apart.
  EXPECT_EQ(Find("ShipPackageDetailsType")->id, 1328);
  EXPECT_EQ(Find("ShippingPackageDetailsType")->id, 1341);
}

// Only the seven reserved words take "_", on these members from S to X.
TEST(TradingDescription, ReservedWordMembersFromSToX) {
  // Entries are "class.member" with "@" for an attribute, and the set is compared whole: a member
  // that loses its underscore fails just as one that gains it without need.
  std::set<std::string> underscored;
  for (int id = 1172; id < kFirstList; ++id) {
    for (const Member& m : Classes()[id].members) {
      if (m.name[0] == '_') underscored.insert(Classes()[id].name + "." + (m.attribute ? "@" : "") + m.name);
    }
  }
  EXPECT_EQ(underscored, (std::set<std::string>{
                             "SellingManagerAutoRelistType._Type", "ShippingServicePackageDetailsType._Name",
                             "StoreColorSchemeType._Name", "StoreCustomCategoryType._Name",
                             "StoreCustomPageType._Name", "StoreLogoType._Name", "StoreThemeType._Name",
                             "StoreType._Name", "TaxIdentifierAttributeType.@_name", "TaxIdentifierType._Type",
                             "TransactionReferenceType.@_type", "UnpaidItemType._Type",
                             "UserDefinedListType._Name", "UserIdentityType.@_type"}));
}

// The site prefix of a shipping service: two or four capitals before the
// first "_"; empty for a value without one.
std::string SitePrefix(const std::string& value) {
  const size_t end = value.find('_');
  // Without an underscore find returns npos, which is neither 2 nor 4, so this line also covers
  // that case. "DE_IloxxTransportXXL" goes on with 2 and "BEFR_LaPosteEnvoiPRIOR" with 4, while
  // "UPSGround" gives the empty prefix.
  if (end != 2 && end != 4) return "";
  // The length alone is not enough, since an ordinary word of two or four letters may also stand
  // before an underscore.
  const bool capitals = std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
  return capitals ? value.substr(0, end) : "";
}

// The largest table, checked against the facts the service states about it
// rather than restated: a misplaced or misspelt line breaks one of them.
TEST(TradingDescription, TheShippingServiceCodes) {
  const SchemaClass& c = *Find("ShippingServiceCodeType");
  const std::vector<std::string>& v = c.values;
  EXPECT_EQ(c.id, 1345);
  EXPECT_FALSE(c.strict);
  // Ends the test on a wrong size, because front and back are undefined on an empty vector and the
  // later counts would mean little.
  ASSERT_EQ(v.size(), 711u);
  EXPECT_EQ(v.front(), "UPSGround");
  EXPECT_EQ(v.back(), "eBayNowImmediateDelivery");
  // Texts that differ only in case fall together here, so a size below 711 reveals such a pair or
  // a plain duplicate.
  std::set<std::string> folded;
  for (const std::string& text : v) folded.insert(Lower(text));
  EXPECT_EQ(folded.size(), 711u) << "texts equal ignoring case";

  std::map<std::string, int> perPrefix;
  int runs = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    ++perPrefix[SitePrefix(v[i])];
    // A run starts at the first value and wherever the prefix differs from that of the value
    // before. The test for i == 0 must come first, as it keeps v[i - 1] from being read before the
    // start.
    runs += i == 0 || SitePrefix(v[i]) != SitePrefix(v[i - 1]);
  }
  // The counts add up to 711, so each value is assigned to exactly one of these 21 prefixes, the
  // empty one included.
  EXPECT_EQ(perPrefix, (std::map<std::string, int>{
                           {"", 97},    {"AT", 29}, {"AU", 61}, {"BEFR", 44}, {"BENL", 43}, {"CA", 43}, {"CAFR", 34},
                           {"CH", 33},  {"CN", 16}, {"DE", 91}, {"ES", 21},   {"FR", 38},   {"HK", 6},  {"IE", 24},
                           {"IN", 10},  {"IT", 16}, {"NL", 18}, {"PL", 11},   {"SG", 9},    {"TW", 23}, {"UK", 44}}));
  // The counts per prefix do not notice a value that sits in another site's block. Such a move
  // usually changes the number of runs, which is why both are checked.
  EXPECT_EQ(runs, 68);

  const auto byLength = [](const std::string& a, const std::string& b) { return a.size() < b.size(); };
  // min_element returns the first of several equally short values, so this also asks that no other
  // value as short as "Other" comes before it.
  EXPECT_EQ(*std::min_element(v.begin(), v.end(), byLength), "Other");
  std::vector<std::string> longest;
  for (const std::string& text : v) {
    if (text.size() == 51) longest.push_back(text);
  }
  EXPECT_EQ(std::max_element(v.begin(), v.end(), byLength)->size(), 51u);
  // The two must appear in this order, which is the order of the table.
  EXPECT_EQ(longest, (std::vector<std::string>{"USPSPriorityMailInternationalPaddedFlatRateEnvelope",
                                               "BEFR_LivraisonStandardInternationalePrixforFaitaire"}));

  // Look-alikes are distinct values; positions as the service counts them.
  const auto position = [&](const char* text) {
    // Positions count from 1. A text that is not in the table gives 711 + 1 = 712, so the
    // comparison with 711 below is a test for presence.
    return static_cast<int>(std::find(v.begin(), v.end(), text) - v.begin()) + 1;
  };
  for (const char* text : {"UPSWorldWideExpress", "UPSWorldwideSaver", "DE_IloxxTransportXXL",
                           "DE_iLoxxTransportXXLInternational", "BEFR_LaPosteEnvoiPRIOR", "BEFR_LaPosteenvoiePRIOR",
                           "FR_ChronoposteInternationalClassic", "FR_ChronopostClassicInternational"}) {
    EXPECT_LE(position(text), 711) << text;
  }
  // The first of these two values has no prefix and the second has CA, so a border between two
  // runs lies between positions 163 and 164. Inserting or dropping a line earlier in the table
  // shifts all the positions checked here.
  EXPECT_EQ(position("CanadaPostExpeditedFlatRateBox"), 163);
  EXPECT_EQ(position("CA_PostExpeditedFlatRateBox"), 164);
  EXPECT_EQ(position("CA_PostExpeditedFlatRateBoxUSA"), 182);
  EXPECT_EQ(position("CanadaPostExpeditedFlatRateBoxUSA"), 194);
  EXPECT_EQ(position("ES_ENTREGA_KIALA_8KG"), 318);
  EXPECT_EQ(position("FR_KIALA_DELIVERY"), 348);
}

// A class's attributes, those of its base chain first.
std::vector<std::string> AttributesOf(const SchemaClass& c) {
  std::vector<std::string> names;
  // Recurses towards the base and stops where Find knows no class of that name. For RefundLineType
  // this gives currencyID from AmountType first and then its own _type.
  if (const SchemaClass* base = Find(c.base)) names = AttributesOf(*base);
  for (const Member& m : c.members) {
    if (m.attribute) names.push_back(m.name);
  }
  return names;
}

// The element kinds of the two blocks of lists (a simple element is a
// built-in value or a simple type derived from one), the one strict element
// enumeration and the simple elements that carry attributes.
TEST(TradingDescription, TheListBlocks) {
  struct Block {
    // Inclusive list ids, 118 in each block, which is also the sum of the element kinds in each
    // row.
    int first, last;
    std::map<Kind, int> elementKinds;
  } blocks[] = {
      {1552, 1669, {{Kind::kRecord, 95}, {Kind::kEnum, 13}, {Kind::kSimple, 4}, {Kind::kDerived, 6}}},
      {1670, 1787, {{Kind::kRecord, 94}, {Kind::kEnum, 13}, {Kind::kSimple, 1}, {Kind::kDerived, 10}}},
  };
  // Lists stand in the order of registration, so an id cannot be used as a position here and this
  // index is needed.
  std::map<int, const SchemaClass*> lists;
  for (size_t i = kFirstList; i < kTradingClasses; ++i) lists[Classes()[i].id] = &Classes()[i];
  std::set<std::string> strict;
  std::map<int, std::vector<std::string>> withAttributes;
  for (const Block& b : blocks) {
    std::map<Kind, int> kinds;
    for (int id = b.first; id <= b.last; ++id) {
      // at throws if a list id is missing, and the element's name must belong to a class of the
      // description.
      const SchemaClass& element = *Find(lists.at(id)->element);
      ++kinds[element.kind];
      if (element.kind == Kind::kEnum && element.strict) strict.insert(element.name + " " + std::to_string(id));
      const bool simple = element.kind == Kind::kSimple || element.kind == Kind::kDerived;
      // Records may have attributes too; they are left out because only simple elements are of
      // interest here.
      if (const auto attributes = AttributesOf(element); simple && !attributes.empty()) {
        withAttributes[id] = attributes;
      }
    }
    EXPECT_EQ(kinds, b.elementKinds) << b.first;
  }
  EXPECT_EQ(strict, std::set<std::string>{"DetailLevelCodeType 1620"});
  // At 1725 the order of the two names shows the base chain at work: currencyID is inherited and
  // _type is the element's own.
  EXPECT_EQ(withAttributes, (std::map<int, std::vector<std::string>>{{1625, {"_type"}},
                                                                     {1636, {"_type"}},
                                                                     {1643, {"_type"}},
                                                                     {1649, {"_type"}},
                                                                     {1704, {"_type"}},
                                                                     {1725, {"currencyID", "_type"}},
                                                                     {1768, {"currencyID"}},
                                                                     {1772, {"_name"}}}));
  EXPECT_EQ(Find("PaymentTransactionCodeType")->kind, Kind::kRecord);  // row 1702
}

// The lists register in the order in which a member first uses each,
// walking the types in id order and each type's own members in order. The
// description lacks members up to R, so the lists that no member held here
// uses are placed after the others, in id order.
TEST(TradingDescription, ListsRegisterInTheOrderOfTheirFirstUse) {
  std::vector<std::string> walk;
  std::set<std::string> used;
  for (int id = 0; id < kFirstList; ++id) {
    for (const Member& m : Classes()[id].members) {
      // m.list has to be tested before the insertion. Otherwise a single member of a type would
      // mark that type as used, and its later first use as a list would be missed. The insertion
      // succeeds only once per type, which keeps the first use and drops the rest.
      if (m.list && used.insert(m.type).second) walk.push_back(m.type);
    }
  }
  // A map keyed by id, so that the lists left over come out in id order whatever their order in
  // the file.
  std::map<int, std::string> unused;
  for (size_t i = kFirstList; i < kTradingClasses; ++i) {
    if (used.count(Classes()[i].element) == 0) unused[Classes()[i].id] = Classes()[i].element;
  }
  for (const auto& [id, element] : unused) walk.push_back(element);
  std::vector<std::string> file;
  for (size_t i = kFirstList; i < kTradingClasses; ++i) file.push_back(Classes()[i].element);
  // When a missing member of a list type is added to the description, its list moves from the
  // leftovers at the end to the place of its first use. The list's line in the description then
  // has to move with it.
  EXPECT_EQ(file, walk);
  ASSERT_GE(file.size(), 4u);
  // AbstractRequestType supplies the first two through DetailLevel and OutputSelector,
  // AbstractResponseType the third through Errors, and a class after them the fourth.
  EXPECT_EQ(std::vector<std::string>(file.begin(), file.begin() + 4),
            (std::vector<std::string>{"DetailLevelCodeType", "string", "ErrorType", "AccountEntryType"}));
  std::cout << "lists first used by a member the description lacks (registered last): " << unused.size() << "\n";
}

// What the second half relies on of the first, where the tests above do not
// already show it.
TEST(TradingDescription, TheFirstHalfAsTheSecondReliesOnIt) {
  // The comparison covers the order of the members as well as their names, types and list marks.
  EXPECT_EQ(MemberLines(*Find("AbstractRequestType")),
            (std::vector<std::string>{"DetailLevel DetailLevelCodeType[]", "ErrorLanguage string", "MessageID string",
                                      "Version string", "EndUserIP string", "ErrorHandling ErrorHandlingCodeType",
                                      "InvocationID UUIDType", "OutputSelector string[]",
                                      "WarningLevel WarningLevelCodeType", "BotBlock BotBlockRequestType"}));
  EXPECT_EQ(MemberLines(*Find("AbstractResponseType")),
            (std::vector<std::string>{"Timestamp dateTime", "Ack AckCodeType", "CorrelationID string",
                                      "Errors ErrorType[]", "Message string", "Version string", "Build string",
                                      "NotificationEventName string",
                                      "DuplicateInvocationDetails DuplicateInvocationDetailsType",
                                      "RecipientUserID string", "EIASToken string", "NotificationSignature string",
                                      "HardExpirationWarning string", "BotBlock BotBlockResponseType",
                                      "ExternalUserData string"}));
  std::set<std::string> strictBeforeS;
  // The half ends just below 1172, where the ranges of the S to X types begin.
  for (int id = 0; id < 1172; ++id) {
    if (Classes()[id].kind == Kind::kEnum && Classes()[id].strict) strictBeforeS.insert(Classes()[id].name);
  }
  EXPECT_EQ(strictBeforeS, (std::set<std::string>{"BusinessRoleType", "DetailLevelCodeType", "ErrorHandlingCodeType",
                                                  "MeasurementSystemCodeType", "PayoutMethodType",
                                                  "ProfileCategoryGroupCodeType", "ReasonHideFromSearchCodeType"}));
  EXPECT_EQ(Find("DetailLevelCodeType")->id, 319);

  struct Simple {
    const char* name;
    int id;  // 0: not pinned
    const char* base;
    // The type's own members only: RefundLineType lists _type but not the currencyID it inherits.
    std::vector<std::string> members;
  } simple[] = {
      {"AmountType", 115, "double", {"@currencyID CurrencyCodeType"}},
      {"RefundLineType", 1073, "AmountType", {"@_type RefundLineTypeCodeType"}},
      {"AddressAttributeType", 0, "string", {"@_type AddressAttributeCodeType"}},
      {"BuyerPackageEnclosureType", 0, "string", {"@_type PaymentInstructionCodeType"}},
      {"CharityIDType", 0, "string", {"@_type CharityAffiliationTypeCodeType"}},
      {"ListingDurationReferenceType", 0, "int", {"@_type ListingTypeCodeType"}},
      {"ItemIDType", 0, "string", {}},
      {"BestOfferIDType", 0, "string", {}},
  };
  for (const Simple& s : simple) {
    const SchemaClass& c = *Find(s.name);
    EXPECT_EQ(c.kind, Kind::kDerived) << s.name;
    // 0 can stand for "not pinned" because that id belongs to the built-in string and so cannot be
    // the id of a derived type.
    if (s.id != 0) {
      EXPECT_EQ(c.id, s.id) << s.name;
    }
    EXPECT_EQ(c.base, s.base) << s.name;
    EXPECT_EQ(MemberLines(c), s.members) << s.name;
  }

  // The roots that are no call roots.
  const char* const roots[][3] = {{"ItemsCanceledEvent", "ItemsCanceledEventType", "AbstractResponseType"},
                                  {"NotificationMessage", "NotificationMessageType", "AbstractResponseType"},
                                  {"RequesterCredentials", "CustomSecurityHeaderType", ""}};
  // Each row gives a root, the type it is based on and the base of that type.
  for (const auto& [root, type, typeBase] : roots) {
    EXPECT_EQ(Find(root)->kind, Kind::kRoot);
    EXPECT_EQ(Find(root)->base, type);
    EXPECT_EQ(Find(type)->base, typeBase);
    // None of the three types ends in "RequestType" or "ResponseType", so IsCallClass refuses
    // their roots, although two of the types rest on the response base.
    EXPECT_FALSE(IsCallClass(*Find(root))) << root;
  }
}

}  // namespace
}  // namespace market::trading
