// The statistics window without widgets: the query for the chosen folder,
// end-date range and currency, the date rules of the two editors, the
// currency list, the recomputation and the window's settings.
//
// Recomputing is suppressed until Create has loaded the settings; the first
// computation comes from the folder the window selects. The window reads
// the database through its own canned query and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/stat_figures.h"
#include "app/core/vlm_ini_file.h"
#include "platform/rtl/clock.h"
#include "platform/ui/ui.h"

namespace hammerlook {

// The query's text and parameters. DateTo is always bound; DateFrom and
// Currency only when the text names them.
struct StatQuery {
  std::string sql;
  plat::TDateTime DateTo = 0;
  std::optional<plat::TDateTime> DateFrom;
  std::optional<std::string> Currency;
};

struct StatQueryOptions {
  std::optional<plat::TDateTime> date_from;  // "Von": a day, or empty
  std::optional<plat::TDateTime> date_to;    // "Bis": a day, or empty
  std::string folder_condition;              // the watch filter's, "" for "Alle"
  std::optional<std::string> currency;
  plat::TDateTime now = 0;
};

StatQuery BuildStatQuery(const StatQueryOptions& options);

// The stored currency when offered, else "EUR" when offered, else the first
// entry; -1 for an empty list.
int ChooseCurrency(const std::vector<std::string>& currencies, const std::string& stored);

// Where the statistics read their rows: the distinct currencies of the
// watch list and the rows of one query.
class StatisticsSource {
 public:
  virtual ~StatisticsSource() = default;
  // Every distinct non-NULL currency, sorted.
  virtual std::vector<std::string> Currencies() = 0;
  virtual std::vector<StatRow> Rows(const StatQuery& query) = 0;
};

struct StatisticsPorts {
  StatisticsSource& source;
  plat::Ui& ui;
  plat::Clock& clock;
  char decimal_separator = ',';
};

struct StatisticsResult {
  std::vector<StatLine> lines;
  StatChart chart;
  std::string note;  // the red status text, "" for none
};

inline constexpr const char* kStatisticsSection = "FrmStatistik";

class StatisticsController {
 public:
  explicit StatisticsController(StatisticsPorts ports);

  // FormCreate: fills the currency list and loads the settings; then
  // recomputing is allowed.
  void Create(const TvlmIniFile& ini);
  // FormClose: panel width, currency text and the shipping box.
  void SaveSettings(TvlmIniFile& ini) const;

  // The editors' events; each recomputes once allowed.
  void SetFolderCondition(std::string condition);
  void SetDateFrom(std::optional<plat::TDateTime> day);
  void SetDateTo(std::optional<plat::TDateTime> day);
  void SetCurrencyIndex(int index);
  void SetIncludeShipping(bool include);
  void Recompute();

  const std::vector<std::string>& Currencies() const { return currencies_; }
  int CurrencyIndex() const { return currency_index_; }
  std::optional<plat::TDateTime> DateFrom() const { return date_from_; }
  std::optional<plat::TDateTime> DateTo() const { return date_to_; }
  bool IncludeShipping() const { return include_shipping_; }
  int PanelWidth() const { return panel_width_; }
  void SetPanelWidth(int width) { panel_width_ = width; }
  const StatisticsResult& Result() const { return result_; }
  // The query of the last computation.
  const StatQuery& LastQuery() const { return last_query_; }

 private:
  std::optional<plat::TDateTime> NotAfterToday(std::optional<plat::TDateTime> day);
  StatQueryOptions QueryOptions();

  StatisticsPorts ports_;
  bool FAllowRefresh = false;
  std::vector<std::string> currencies_;
  int currency_index_ = -1;
  std::optional<plat::TDateTime> date_from_, date_to_;
  std::string folder_condition_;
  bool include_shipping_ = true;
  int panel_width_ = 0;
  StatisticsResult result_;
  StatQuery last_query_;
};

}  // namespace hammerlook
