/*
 * Turns the raw column texts of a template into what the grid shows, and builds the query for a
 * folder. TemplateCellText picks the rule by field name: list columns are parsed by Ordinal and
 * looked up by EntryText, check-box columns go to CheckText, and the rest pass through. Unreadable
 * ordinals end as empty text, not as errors. The query is assembled as text, with folder ids
 * passing through SqlQuoted.
 */
#include "app/core/template_rules.h"

#include <charconv>
#include <span>

#include "app/core/search_lists.h"
#include "platform/data/db_texts.h"

namespace hammerlook {
namespace {

// The position in these lists is the stored ordinal, so reordering or inserting entries changes
// what existing templates show.
constexpr const char* kItemLocationEntries[] = {"", "Standort", "Verfügbarkeit"};
// The list's own spelling: the template grid has always shown it so.
constexpr const char* kItemConditionEntries[] = {"Alle", "Neu", "Genbraucht"};
constexpr std::string_view kCheckFields[] = {"InDescription", "Tippfehler",      "FreeShipping",
                                             "PayPal",        "LocalPickUpOnly", "SellerTopRated"};

// NULL counts as 0 and so selects a list's first entry. The whole text must be a number: "", "3x"
// and " 3" all give nullopt.
std::optional<int> Ordinal(const std::optional<std::string>& raw) {
  if (!raw) return 0;
  int value = 0;
  const char* end = raw->data() + raw->size();
  auto [ptr, ec] = std::from_chars(raw->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string EntryText(std::span<const char* const> entries, const std::optional<std::string>& raw) {
  const std::optional<int> index = Ordinal(raw);
  // Ordinals run from 0 to size - 1; with three entries, 2 is the last one shown and 3 gives "".
  if (!index || *index < 0 || static_cast<size_t>(*index) >= entries.size()) return {};
  return entries[static_cast<size_t>(*index)];
}

// The end-date list without its last entry "Zeitbereich", which the grid
// never names.
std::span<const char* const> EndDateTexts() { return EndDateEntries().first(kEndDateTimeRange); }

bool IsCheckField(std::string_view field) {
  for (std::string_view f : kCheckFields) {
    if (f == field) return true;
  }
  return false;
}

// The comparison is exact, so an empty or unknown text shows "Nein" just as NULL does.
std::string CheckText(const std::optional<std::string>& raw) {
  if (!raw) return "Nein";
  const bool set = *raw == plat::db_texts::kTrue || *raw == "1" || *raw == "True";
  return set ? "Ja" : "Nein";
}

}  // namespace

std::string TemplateCellText(std::string_view field, const std::optional<std::string>& raw) {
  // The "-1" is compared as text, and a price is shown exactly as stored, with its own decimal
  // separator.
  if (field == "MinPrice" || field == "MaxPrice") return raw && *raw != "-1" ? *raw : std::string();
  if (field == "MaxDistance") return raw && *raw != "0" ? *raw : std::string();
  if (field == "ItemLocation") return EntryText(kItemLocationEntries, raw);
  if (field == "ItemCondition") return EntryText(kItemConditionEntries, raw);
  if (field == "ItemType") return EntryText(ItemTypeEntries(), raw);
  if (field == "SellerType") return EntryText(SellerTypeEntries(), raw);
  if (field == "BidRange") return EntryText(BidRangeEntries(), raw);
  if (field == "EndDate") return EntryText(EndDateTexts(), raw);
  if (IsCheckField(field)) return CheckText(raw);
  return raw.value_or(std::string());
}

std::string SqlQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string TemplatesFilterStatement(TemplateFolderKind kind, const std::vector<std::string>& folder_ids) {
  std::string sql = "SELECT * FROM Templates";
  if (kind == TemplateFolderKind::WithoutFolder) {
    sql += " WHERE (TemplatesCatId IS NULL) OR (TemplatesCatId = '-1')";
  } else if (kind == TemplateFolderKind::Folder) {
    std::string list;
    // The comma goes before each id but the first, so A and B become 'A','B'.
    for (const std::string& id : folder_ids) list += (list.empty() ? "" : ",") + SqlQuoted(id);
    sql += " WHERE TemplatesCatId IN (" + list + ")";
  }
  return sql;
}

}  // namespace hammerlook
