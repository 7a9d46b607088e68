/*
 * Builds one sorted table of request codes from the compact code sets below and answers the
 * lookups from it. Each set is a list of single codes plus stepped ranges, and InSet tests both.
 * BuildTable combines port, nesting and repeat membership into one entry per served code; the
 * public queries find that entry by binary search.
 */
#include "engine/wire/request_table.h"

#include <algorithm>
#include <vector>

namespace nimbra {
namespace {

// Both ends are included: {140, 450, 10} stands for 140, 150, and so on up to 450.
struct TCodeRange {
  uint16_t First;
  uint16_t Last;
  uint16_t Step;
};

// Database port: sessions, databases, cursors, tables, BLOBs and filters,
// statements, the shared administration codes, record blocks.
constexpr uint16_t kDatabaseCodes[] = {
    0,    1,    10,   20,   30,   40,   41,   840,  50,   60,   70,   80,   90,   100,  110,  120,
    130,  131,  132,  133,  451,  790,  800,  810,  820,  830,  1251, 900,  901,  990,  1090, 1100,
    1240, 1250};
constexpr TCodeRange kDatabaseRanges[] = {{140, 450, 10}, {470, 760, 10}, {1270, 1360, 10}};

// Administration port: the session codes and the administration group
// (1171 and 1181 have names but no handler).
constexpr uint16_t kAdminCodes[] = {0,   1,   10,  20,  30,  40,  900, 901, 911, 921, 931,
                                    941, 951, 961, 971, 981, 990, 991, 1240, 1250};
constexpr TCodeRange kAdminRanges[] = {{850, 890, 10}, {910, 980, 10}, {1000, 1230, 10}};

// May not run nested.
constexpr uint16_t kNotNestable[] = {0, 10, 20, 30, 41, 60, 70, 131, 132, 133, 1110, 1120, 1220, 1230, 1251};
constexpr TCodeRange kNotNestableRanges[] = {{110, 130, 10}, {140, 170, 10}, {470, 630, 10},
                                             {720, 760, 10}, {790, 830, 10}};

// Repeatable.
constexpr uint16_t kRepeatable[] = {1,   50,  250,  260, 440, 450, 451, 670, 700, 710, 890,  900, 901,
                                    940, 941, 950, 951, 990, 991, 1000, 1040, 1240, 1250};
constexpr TCodeRange kRepeatableRanges[] = {{180, 230, 10}, {330, 380, 10}, {1060, 1100, 10},
                                            {1130, 1210, 10}, {1290, 1330, 10}};

template <size_t N, size_t M>
bool InSet(uint16_t Code, const uint16_t (&Codes)[N], const TCodeRange (&Ranges)[M]) {
  if (std::find(std::begin(Codes), std::end(Codes), Code) != std::end(Codes)) return true;
  return std::any_of(std::begin(Ranges), std::end(Ranges), [Code](const TCodeRange& r) {
    // The lower bound is tested first, so the difference is never negative. For {140, 450, 10},
    // 230 matches (90 % 10 = 0) and 235 does not.
    return Code >= r.First && Code <= r.Last && (Code - r.First) % r.Step == 0;
  });
}

bool WithoutHandler(uint16_t Code) { return Code == 770 || Code == 1171 || Code == 1181; }

std::vector<TRequestInfo> BuildTable() {
  std::vector<TRequestInfo> table;
  // Counting upwards leaves the table sorted, which FindRequest relies on. The limit must stay at
  // or above the highest listed code, now 1360, or that code would be dropped silently.
  for (uint32_t code = 0; code <= 1400; ++code) {
    const auto c = static_cast<uint16_t>(code);
    if (WithoutHandler(c)) continue;
    const bool database = InSet(c, kDatabaseCodes, kDatabaseRanges);
    const bool admin = InSet(c, kAdminCodes, kAdminRanges);
    if (database || admin) {
      // Nesting is recorded by exclusion and repeatability by inclusion, so a code added only to a
      // port's set becomes nestable and not repeatable.
      table.push_back({c, database, admin, !InSet(c, kNotNestable, kNotNestableRanges),
                       InSet(c, kRepeatable, kRepeatableRanges)});
    }
  }
  return table;
}

}  // namespace

std::span<const TRequestInfo> RequestTable() {
  // Built once, on first use, and never changed, so the spans and pointers handed out stay valid.
  static const std::vector<TRequestInfo> table = BuildTable();
  return table;
}

const TRequestInfo* FindRequest(uint16_t Code) {
  const auto table = RequestTable();
  auto it = std::lower_bound(table.begin(), table.end(), Code,
                             [](const TRequestInfo& info, uint16_t c) { return info.Code < c; });
  // The search stops at the first code not below the wanted one, so equality must still be
  // checked: 42 lands on 50 and gives null.
  return it != table.end() && it->Code == Code ? &*it : nullptr;
}

bool PortServes(TServerPort Port, uint16_t Code) {
  const TRequestInfo* info = FindRequest(Code);
  if (info == nullptr) return false;
  // A known code can still be refused: 840 is served on the database port only, 911 on the
  // administration port only, 900 on both.
  return Port == TServerPort::Database ? info->Database : info->Admin;
}

// A code without an entry counts as not nestable.
bool MayRunNested(uint16_t Code) {
  const TRequestInfo* info = FindRequest(Code);
  return info != nullptr && info->Nestable;
}

bool IsRepeatable(uint16_t Code) {
  const TRequestInfo* info = FindRequest(Code);
  return info != nullptr && info->Repeatable;
}

}  // namespace nimbra
