// The statistics' rows from the application database: a canned query of
// its own ("Hammerlook"), opened per computation, never live, so the window
// changes nothing.
#pragma once

#include "app/control/statistics_controller.h"
#include "engine/components/nimbra_query.h"

namespace hammerlook {

class DbStatisticsSource final : public StatisticsSource {
 public:
  DbStatisticsSource();
  ~DbStatisticsSource() override;

  std::vector<std::string> Currencies() override;
  std::vector<StatRow> Rows(const StatQuery& query) override;

 private:
  nimbra::TNIMBRAQuery QryWatcherStat;
};

}  // namespace hammerlook
